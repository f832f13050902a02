// Applying key/value pairs: dispatch order, stop on failure, the value cache, the fallback row, user actions.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ControllerProbe.h"
#include "DeviceFixture.h"
#include "DyingChild.h"
#include "ISensorController.h"
#include "simhost.h"
#include "simisp.h"

namespace {

// Flattens the recorded ISP calls into command numbers in call order, so one vector comparison
// covers which commands went out, how many and in what sequence.
std::vector<u32> sentCommands()
{
    std::vector<u32> commands;
    for (const simisp::Call& call : simisp::calls()) commands.push_back(call.command);
    return commands;
}

// Tells the parent, from the dying child, how many ISP calls the child made.
void reportIspCalls()
{
    // The counter belongs to the child's memory, where the parent can't read it, so the number
    // travels as text that the death test's pattern matches.
    dyingWrite("\nisp calls: ");
    dyingWriteNumber(simisp::callCount());
    dyingWrite("\n");
}

// A hand-made scheme store (two user schemes and the factory scheme) behind a controller without init.
class DispatchTest : public ProbeControllerTest {
protected:
    void SetUp() override
    {
        // In this style gtest runs the test binary again for the child instead of carrying on from
        // a plain fork, so SetUp also runs in the child and builds the same schemes there.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ProbeControllerTest::SetUp();
        // Keys 34 and 2337 differ between schemes (10/11/12 and 20/21/22), so a stored value shows
        // which scheme was read or written. The other keys start at 0. Tests begin with scheme 0
        // current and the last scheme at -1.
        install({schemeOf({{34, 10}, {2337, 20}, {2353, 0}, {2321, 0}, {96, 0}, {1539, 0}, {2464, 0}, {83, 0}}),
                 schemeOf({{34, 11}, {2337, 21}, {2353, 0}, {2321, 0}, {96, 0}, {1539, 0}, {2464, 0}, {83, 0}}),
                 schemeOf({{34, 12}, {2337, 22}, {2353, 0}, {2321, 0}, {96, 0}, {1539, 0}, {2464, 0}, {83, 0}})},
                0);
    }
};

// One ISP result for the third of five pairs. Positive 7 is among them because anything but 0
// counts as a failure.
struct FailureCase {
    int result;
    bool traced;  // only -1, -4 and -5 earn the error trace
};

// gtest finds this by argument-dependent lookup and prints the text in place of the raw bytes of
// the parameter.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << "result " << c.result; }

class DispatchFailureTest : public DispatchTest, public ::testing::WithParamInterface<FailureCase> {};

// Pairs go out one at a time and each is recorded only after its own send succeeds. With 2353
// refused, 34 and 2337 stay sent and recorded, nothing is rolled back, and 2321 and 96 are never
// tried.
TEST_P(DispatchFailureTest, StopsAtTheFailingPairWithItsNegatedKey)
{
    m_root.setDebug(6);
    simisp::failCommand(2353, IA_CMD_OPT_SET, GetParam().result);
    KeyVal pairs[] = {{34, 1}, {2337, 2}, {2353, 3}, {2321, 4}, {96, 5}};

    int nRet = 0;
    const std::string out = stdoutOf([&] { nRet = m_controller.setParameters(pairs, 5, true); });

    // The return value names the failing key and not the ISP result: -1 and 7 both end in -2353.
    // The ISP result itself shows up only in the trace.
    EXPECT_EQ(-2353, nRet);
    EXPECT_EQ((std::vector<u32>{34, 2337, 2353}), sentCommands());
    EXPECT_EQ(1, stored(0, 34));
    EXPECT_EQ(2, stored(0, 2337));
    EXPECT_EQ(0, stored(0, 2353));
    EXPECT_EQ(0, stored(0, 2321));
    const std::string trace = "set KEY_CONTRAST (2353,3) func:&ISensorController::doIaCmd ia_cmd:2353 ~~~failed ia_ret=" +
                              std::to_string(GetParam().result) + "\n";
    if (GetParam().traced) {
        EXPECT_NE(std::string::npos, out.find("[sensor err] file:ISensorController.cpp fun:setParameters line:"));
        EXPECT_NE(std::string::npos, out.find(trace)) << out;
    } else {
        // An untraced result still stops the loop and still returns the negated key; just the
        // error text is missing.
        EXPECT_EQ(std::string::npos, out.find("~~~failed")) << out;
        EXPECT_EQ(std::string::npos, out.find("[sensor err]")) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Results, DispatchFailureTest,
                         ::testing::Values(FailureCase{-1, true}, FailureCase{-4, true}, FailureCase{-5, true},
                                           FailureCase{-2, false}, FailureCase{7, false}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             // gtest accepts only letters, digits and underscores in a parameter
                             // name, so the minus sign of -1 can't be pasted in as it is.
                             return numberName("Result", info.param.result);
                         });

TEST_F(DispatchTest, FailureReturnsTheKeyOfTheRowNotItsCommand)
{
    // Key 83 is carried by command 85; command 83 belongs to key 17.
    simisp::failCommand(85, IA_CMD_OPT_SET, -1);
    KeyVal pair = {83, 4};
    // The table turns key 83 into command 85 for the ISP, but the caller gets back -83, the key it
    // passed in, and not -85.
    EXPECT_EQ(-83, m_controller.setParameters(&pair, 1, true));
    EXPECT_EQ((std::vector<u32>{85}), sentCommands());
}

// A refused key of 2^31 or more (a UI text may name one) comes back negated with the same bits, without a
// signed overflow on the way.
TEST_F(DispatchTest, RefusedKeysBeyondTheIntRangeComeBackNegatedWithTheSameBits)
{
    // The keys below serve as their own command numbers, so a single catch-all failure covers the
    // three of them.
    simisp::failCommand(simisp::kAnyCommand, IA_CMD_OPT_SET, -1);
    const struct {
        u32 key;
        // Negation modulo 2^32: 0x80000000 gives itself, read as INT_MIN; 0x80000001 gives
        // 0x7FFFFFFF, INT_MAX; 0xFFFFFFFF gives 1. A refused key can therefore come back as a
        // positive number.
        int result;
    } cases[] = {{0x80000000u, INT_MIN}, {0x80000001u, INT_MAX}, {0xFFFFFFFFu, 1}};
    for (const auto& c : cases) {
        KeyVal pair = {c.key, 1};
        std::string out;
        EXPECT_EQ(c.result, captured(out, [&] { return m_controller.setParameters(&pair, 1, false); })) << c.key;
    }
}

// The negated key 0 is 0, the same value as success, so the result alone can't show that the loop
// stopped. The list of sent commands does.
TEST_F(DispatchTest, FailingPairWithKeyZeroLooksLikeSuccess)
{
    simisp::failCommand(0, IA_CMD_OPT_SET, -1);
    KeyVal pairs[] = {{0, 5}, {34, 7}};
    int nRet = -1;
    const std::string out = stdoutOf([&] { nRet = m_controller.setParameters(pairs, 2, false); });
    EXPECT_EQ(0, nRet);
    EXPECT_EQ((std::vector<u32>{0}), sentCommands());  // stopped: 34 never went out
    EXPECT_NE(std::string::npos, out.find("p_pKeyval[0].key(0)")) << out;
}

TEST_F(DispatchTest, CountZeroSendsNothing)
{
    KeyVal pair = {34, 99};
    EXPECT_EQ(SNS_SUCCESS, m_controller.setParameters(&pair, 0, true));
    // With a count of 0 the pair pointer isn't read, so null is accepted.
    EXPECT_EQ(SNS_SUCCESS, m_controller.setParameters(nullptr, 0, false));
    EXPECT_TRUE(simisp::calls().empty());
    EXPECT_EQ(10, stored(0, 34));
}

TEST_F(DispatchTest, PairEqualToTheCacheProducesOnlyTheIgnoreTrace)
{
    m_root.setDebug(6);
    KeyVal pair = {34, 10};
    const std::string out = stdoutOf([&] { EXPECT_EQ(SNS_SUCCESS, m_controller.setParameters(&pair, 1, true)); });
    // The whole output is compared, not searched, so one extra line, such as a send trace, would
    // fail the test.
    EXPECT_EQ("\033[0m\033[0mignore, (34,10) is newest, m_nFlags.switching_flag(0), m_nLastScheme(-1), "
              "m_nCurScheme(0)!!!\n\033[0m",
              out);
    EXPECT_TRUE(simisp::calls().empty());
}

// The cache switch governs both halves of the work: whether an equal pair is skipped, and whether
// a sent value is recorded.
struct CacheCase {
    const char* name;
    s32 value;
    bool cache;
    bool sent;
    s32 recorded;
};

void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

class DispatchCacheTest : public DispatchTest, public ::testing::WithParamInterface<CacheCase> {};

// Value 10 equals the stored one and is dropped with the cache on but sent with it off. Value 51
// is sent either way, yet the scheme keeps 10 unless the cache is on.
TEST_P(DispatchCacheTest, SendsAndRecordsAsTheCacheSwitchSays)
{
    KeyVal pair = {34, GetParam().value};  // scheme 0 holds 10
    EXPECT_EQ(SNS_SUCCESS, m_controller.setParameters(&pair, 1, GetParam().cache));
    EXPECT_EQ(GetParam().sent ? std::vector<u32>{34} : std::vector<u32>{}, sentCommands());
    EXPECT_EQ(GetParam().recorded, stored(0, 34));
}

INSTANTIATE_TEST_SUITE_P(Cases, DispatchCacheTest,
                         ::testing::Values(CacheCase{"EqualCached", 10, true, false, 10},
                                           CacheCase{"EqualUncached", 10, false, true, 10},
                                           CacheCase{"NewUncached", 51, false, true, 10},
                                           CacheCase{"NewCached", 51, true, true, 51}),
                         CaseName());

struct SwitchCase {
    const char* name;
    bool switching;
    int last;
    std::vector<u32> sent;
    s32 recorded34;  // what scheme 1 holds for key 34 afterwards: a pair the ISP holds is recorded unsent
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class DispatchSwitchTest : public DispatchTest, public ::testing::WithParamInterface<SwitchCase> {};

// While switching, pairs are compared with the last scheme but recorded in the current one. So
// 34=10 matches scheme 0, isn't sent, and still replaces the 11 in scheme 1, while 2337=21 differs
// from 20 and goes out. Without the flag the comparison is with scheme 1, and the outcome for
// sending is reversed.
TEST_P(DispatchSwitchTest, ComparesWithTheSchemeTheIspHolds)
{
    // Scheme 0 holds 34=10, 2337=20; scheme 1 (current) holds 34=11, 2337=21.
    m_root.setDebug(6);
    m_probe.setCurrent(1);
    m_probe.setLast(GetParam().last);
    if (GetParam().switching) m_probe.setFlags(SensorControllerProbe::kSwitching);
    KeyVal pairs[] = {{34, 10}, {2337, 21}};

    const std::string out = stdoutOf([&] { EXPECT_EQ(SNS_SUCCESS, m_controller.setParameters(pairs, 2, true)); });

    EXPECT_EQ(GetParam().sent, sentCommands());
    EXPECT_EQ(GetParam().recorded34, stored(1, 34));
    EXPECT_EQ(21, stored(1, 2337));
    EXPECT_EQ(10, stored(0, 34));  // the scheme compared with is left alone
    EXPECT_EQ(20, stored(0, 2337));
    // This equality holds because the one row with last -1 is also switching. Without the flag the
    // last scheme isn't looked up, so a row with -1 and no switching would give no such trace and
    // break the check.
    EXPECT_EQ(GetParam().last == -1, out.find("can not find val, invalid sheme(-1) \n") != std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchSwitchTest,
    ::testing::Values(SwitchCase{"SwitchingComparesWithLast", true, 0, {2337}, 10},
                      SwitchCase{"OtherwiseWithCurrent", false, 0, {34}, 10},
                      SwitchCase{"LastUnknownSendsAll", true, -1, {34, 2337}, 10}),
    CaseName());

// The factory scheme refuses the record, so 34 stays at 12 although 77 was sent. That refusal is
// silent, unlike a key missing from the scheme, which is traced.
TEST_F(DispatchTest, FactorySchemeCurrentSendsButDoesNotRecord)
{
    m_root.setDebug(6);
    m_probe.setCurrent(2);  // nSchemeSum is 2: scheme 2 is the factory scheme
    KeyVal pair = {34, 77};
    const std::string out = stdoutOf([&] { EXPECT_EQ(SNS_SUCCESS, m_controller.setParameters(&pair, 1, true)); });
    ASSERT_EQ(1u, simisp::calls().size());
    EXPECT_EQ((std::vector<s32>{77}), simisp::calls()[0].words);
    EXPECT_EQ(12, stored(2, 34));
    EXPECT_EQ(std::string::npos, out.find("SET_KEY_VAL FAILED")) << out;
}

// A key the scheme lacks has no cached value to match, so it is sent. The failed record afterwards
// is only reported, and the next pair is handled as usual.
TEST_F(DispatchTest, RecordingAKeyTheSchemeLacksIsTracedButDoesNotStop)
{
    m_root.setDebug(6);
    KeyVal pairs[] = {{770, 5}, {34, 6}};  // 770 (KEY_R_GAIN) is in the table, not in the scheme
    std::string out = stdoutOf([&] { EXPECT_EQ(SNS_SUCCESS, m_controller.setParameters(pairs, 2, true)); });
    EXPECT_EQ((std::vector<u32>{770, 34}), sentCommands());
    EXPECT_EQ(6, stored(0, 34));
    EXPECT_NE(std::string::npos, out.find("[sensor dbg] file:ISensorController.cpp fun:setParameters line:")) << out;
    EXPECT_NE(std::string::npos, out.find("SET_KEY_VAL FAILED, m_nCurScheme(0), p_pKeyval[0].key(770), "
                                          "p_pKeyval[0].value(5),  maybe jixin\n"))
        << out;

    // Before the first switch no scheme is current: everything is sent, nothing recorded, nothing traced.
    simisp::clearCalls();
    m_probe.setCurrent(-1);
    // Scheme 0 now holds 6 for key 34. Sending 6 again couldn't show whether it was recorded, so
    // the value changes to 10 and the stored 6 must survive.
    pairs[1].value = 10;
    out = stdoutOf([&] { EXPECT_EQ(SNS_SUCCESS, m_controller.setParameters(pairs, 2, true)); });
    EXPECT_EQ((std::vector<u32>{770, 34}), sentCommands());
    EXPECT_EQ(6, stored(0, 34));
    EXPECT_EQ(std::string::npos, out.find("SET_KEY_VAL FAILED")) << out;
}

// The result is -1 for a key the scheme lacks and -2 for a scheme that may not be written.
// Non-negative results fit a position in the scheme: 8003 gives 3, while 34 and 2337, the first
// two pairs listed in SetUp, give 5 and 6.
struct RecordCase {
    const char* name;
    u32 scheme;
    u32 key;
    bool force;
    int result;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class CacheRecordTest : public DispatchTest, public ::testing::WithParamInterface<RecordCase> {};

// Force lifts the refusal for the factory scheme: the same write to scheme 2 gives -2 without it
// and 5 with it.
TEST_P(CacheRecordTest, RecordsOnlyWhereAllowed)
{
    const RecordCase& c = GetParam();
    EXPECT_EQ(c.result, m_controller.setKeyValToCache(c.scheme, c.key, 555, c.force));
    if (c.result >= 0) {
        EXPECT_EQ(555, stored((int)c.scheme, c.key));
        // Starts at a value other than 555, so the read must really fill it in. Reading returns
        // the same number as writing did.
        u32 value = 0;
        EXPECT_EQ(c.result, m_controller.getKeyValFromCache(c.scheme, c.key, value));
        EXPECT_EQ(555u, value);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CacheRecordTest,
                         ::testing::Values(RecordCase{"UserScheme", 0, 34, false, 5},
                                           RecordCase{"OtherUserScheme", 1, 2337, false, 6},
                                           RecordCase{"FactoryRefused", 2, 34, false, -2},
                                           RecordCase{"NoSchemeRefused", (u32)-1, 34, false, -2},
                                           RecordCase{"FactoryForced", 2, 34, true, 5},
                                           RecordCase{"KeyMissing", 0, 4242, false, -1},
                                           RecordCase{"ScheduleKey", 0, 8003, false, 3}),
                         CaseName());

// A missing key and a scheme out of range both return -1 and leave the caller's variable
// untouched, so a default set beforehand survives. Schemes 0 to 2 exist, which makes 3 the first
// invalid number.
TEST_F(DispatchTest, ReadingTheCacheLeavesTheVariableAloneWhenNothingIsFound)
{
    m_root.setDebug(6);
    u32 value = 777;
    EXPECT_EQ(-1, m_controller.getKeyValFromCache(0, 4242, value));
    EXPECT_EQ(777u, value);
    const std::string out = stdoutOf([&] { EXPECT_EQ(-1, m_controller.getKeyValFromCache(3, 34, value)); });
    EXPECT_EQ(777u, value);
    EXPECT_EQ("\033[0m\033[0mcan not find val, invalid sheme(3) \n\033[0m", out);
    EXPECT_EQ(5, m_controller.getKeyValFromCache(2, 34, value));  // the factory scheme is readable
    EXPECT_EQ(12u, value);
}

// Key 2464 is in the schemes but not in the command table. The failed lookup is reported, then the
// key itself is used as the command, and the pair is sent and recorded like a known one.
TEST_F(DispatchTest, UnknownKeyIsReportedAndSentAsItsOwnCommand)
{
    m_root.setDebug(6);
    KeyVal pairs[] = {{34, 1}, {2464, 9}};
    int nRet = -1;
    const std::string out = stdoutOf([&] { nRet = m_controller.setParameters(pairs, 2, true); });

    EXPECT_EQ(SNS_SUCCESS, nRet);
    const std::vector<simisp::Call> calls = simisp::calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(2464u, calls[1].command);
    EXPECT_EQ(IA_CMD_OPT_SET, calls[1].direction);
    EXPECT_EQ((std::vector<s32>{9}), calls[1].words);
    EXPECT_EQ(9, stored(0, 2464));

    const size_t head = out.find("\033[0m\033[31m[sensor assert] file:ISensorController.cpp fun:setParameters line:");
    const size_t expr =
        out.find("\n-1 != findFromKeyCmdMap(m_pKeyCmdMap, p_pKeyval[i].key, stKeyCmdTmp)   ~~~Assertion failed.\n\033[0m");
    const size_t detail = out.find("\033[0m\033[31mp_pKeyval[1].key(2464)\033[0m");
    const size_t notFound = out.find("\033[0m\033[32mnot find (2464) \n\033[0m");
    const size_t set = out.find("\033[0m\033[31m====================== set unknow key (2464,9) func:ISensorController::doIaCmd "
                                "ia_cmd:2464 =====================\n\033[0m");
    // These must come before the order checks: npos is the largest size_t, so a missing last text
    // would still satisfy EXPECT_LT.
    ASSERT_NE(std::string::npos, head) << out;
    ASSERT_NE(std::string::npos, expr) << out;
    ASSERT_NE(std::string::npos, detail) << out;
    ASSERT_NE(std::string::npos, notFound) << out;
    ASSERT_NE(std::string::npos, set) << out;
    EXPECT_LT(head, expr);
    EXPECT_LT(expr, detail);
    EXPECT_LT(detail, notFound);
    EXPECT_LT(notFound, set);
}

TEST_F(DispatchTest, UnknownKeyStopsTheProcessWhenTheAbortSwitchIsOn)
{
    // The second argument turns on the abort switch, which makes the failed lookup end the process
    // instead of falling back to the key as command.
    m_root.setDebug(1, 1);
    KeyVal pair = {2464, 9};
    // The statement runs in the child and its stderr is matched as a regular expression, hence the
    // escaped brackets and star. The count of 0 shows that the process ends before the pair is
    // sent.
    EXPECT_DEATH(
        {
            prepareToDie(m_root.root(), reportIspCalls);
            m_controller.setParameters(&pair, 1, true);
        },
        "int ISensorController::setParameters\\(KeyVal\\*, u32, bool\\): Assertion `bRet' failed\\.\n"
        "\nisp calls: 0\n");
}

class ScheduleKeyTest : public DispatchTest, public ::testing::WithParamInterface<u32> {};

// The uncached call has to come first: it must leave the stored 0 alone, which couldn't be seen
// once the cached call had written 7.
TEST_P(ScheduleKeyTest, IsRecordedButNeverSentNorLookedUp)
{
    m_root.setDebug(6);
    const u32 key = GetParam();
    KeyVal pair = {key, 7};
    std::string out = stdoutOf([&] { EXPECT_EQ(SNS_SUCCESS, m_controller.setParameters(&pair, 1, false)); });
    EXPECT_EQ(0, stored(0, key));
    out += stdoutOf([&] { EXPECT_EQ(SNS_SUCCESS, m_controller.setParameters(&pair, 1, true)); });
    EXPECT_EQ(7, stored(0, key));
    EXPECT_TRUE(simisp::calls().empty());
    EXPECT_EQ("", out);  // no lookup, no report, no send trace
}

INSTANTIATE_TEST_SUITE_P(Keys, ScheduleKeyTest, ::testing::Values(8000u, 8001u, 8002u, 8003u, 8004u));

// Silenced means that the action is skipped with a trace and no command reaches the ISP.
struct UserCase {
    u32 flags;
    bool silenced;
};

void PrintTo(const UserCase& c, std::ostream* os) { *os << "flags " << c.flags; }

class UserActionTest : public DispatchTest, public ::testing::WithParamInterface<UserCase> {};

TEST_P(UserActionTest, BusyOrStartingControllerSkipsTheActionButRecordsIt)
{
    m_root.setDebug(6);
    m_probe.setFlags(GetParam().flags);
    // Scheme 0 stores 0 for this key. A pair with value 0 would be dropped as equal to the cache
    // when not switching, and the action would never be reached.
    KeyVal pair = {1539, 1};  // KEY_AUTO_FOCUS_ONCE, handled by doIaCmd_User
    int nRet = -1;
    const std::string out = stdoutOf([&] { nRet = m_controller.setParameters(&pair, 1, true); });
    // A skipped action counts as success, which is why the pair is still recorded.
    EXPECT_EQ(SNS_SUCCESS, nRet);
    EXPECT_EQ(1, stored(0, 1539));
    const bool traced = out.find("[sensor dbg] file:ISensorController.cpp fun:doIaCmd_User line:") != std::string::npos &&
                        out.find("ignored auto focus once !!!\n") != std::string::npos;
    EXPECT_EQ(GetParam().silenced, traced) << out;
    EXPECT_EQ(GetParam().silenced ? std::vector<u32>{} : std::vector<u32>{1539}, sentCommands());
}

INSTANTIATE_TEST_SUITE_P(Flags, UserActionTest,
                         ::testing::Values(UserCase{SensorControllerProbe::kInitializing, true},
                                           UserCase{SensorControllerProbe::kResetting, true},
                                           UserCase{SensorControllerProbe::kRestoring, true},
                                           UserCase{SensorControllerProbe::kSwitching, true},
                                           UserCase{0x04, false},  // initialized: not in the mask 0x39
                                           UserCase{0, false}),
                         [](const ::testing::TestParamInfo<UserCase>& info) {
                             return "Flags" + std::to_string(info.param.flags);
                         });

// The trace reads the caller's buffer on both sides of the call, so a get shows the old -1 at the
// beginning and the fetched 20000 at the end.
TEST_F(DispatchTest, IaCmdTracesTheFirstWordBeforeAndAfterAndPassesTheResultOn)
{
    m_root.setDebug(6);
    simisp::setValue(1568, 20000);
    int value = -1;
    // Neither 0 nor -7, so a result left unset can't pass for either expected one.
    int nRet = -9;
    std::string out = stdoutOf([&] { nRet = m_controller.doIaCmd(1568, IA_CMD_OPT_GET, &value); });
    EXPECT_EQ(0, nRet);
    EXPECT_EQ(20000, value);
    const size_t begin = out.find("====================== cmd:1568 dir:1 val:-1 =====================begin\n");
    const size_t end = out.find("====================== cmd:1568 dir:1 val:20000 =====================end\n");
    ASSERT_NE(std::string::npos, begin) << out;
    ASSERT_NE(std::string::npos, end) << out;
    EXPECT_LT(begin, end);

    simisp::failCommand(34, IA_CMD_OPT_SET, -7);
    value = 3;
    out = stdoutOf([&] { nRet = m_controller.doIaCmd(34, IA_CMD_OPT_SET, &value); });
    // The ISP result comes back unchanged here. It is setParameters that replaces it with the
    // negated key.
    EXPECT_EQ(-7, nRet);
}

}  // namespace
