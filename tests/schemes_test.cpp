// Scheme switching, the scheme and mode choices of the host, and writing the current scheme back.
#include <limits.h>

#include <algorithm>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "Bounded.h"
#include "DeviceFixture.h"

namespace {

std::vector<u32> sortedCommands(const std::vector<KeyVal>& sets)
{
    std::vector<u32> commands;
    for (const KeyVal& set : sets) commands.push_back(set.key);
    std::sort(commands.begin(), commands.end());
    return commands;
}

// Every plain key went out with the value given.
void expectPlainValuesSent(const std::vector<KeyVal>& sets, const std::vector<KeyVal>& expected)
{
    for (const KeyVal& pair : expected) {
        if (!isPlainKey(pair.key)) continue;
        const u32 command = commandOfKey(pair.key);
        auto sent = std::find_if(sets.begin(), sets.end(), [&](const KeyVal& s) { return s.key == command; });
        if (sent == sets.end()) continue;  // missing commands are caught by the command comparison
        EXPECT_EQ(pair.value, sent->value) << "key " << pair.key;
    }
}

class SchemesTest : public ControllerTest {
protected:
    explicit SchemesTest(const std::string& machine = "camera") : ControllerTest(machine) {}

    // Brightness, contrast and sharpness, in the order the scheme holds them.
    std::vector<u32> threeKeysInSchemeOrder()
    {
        std::vector<u32> keys;
        for (const KeyVal& pair : m_probe.schemeCopy(0))
            if (pair.key == KEY_BRIGHTNESS || pair.key == KEY_CONTRAST || pair.key == KEY_SHARPNESS) keys.push_back(pair.key);
        return keys;
    }

    // Started, in manual mode, so that only the test switches.
    void startManual(const std::map<int, std::vector<KeyVal>>& changes = {})
    {
        restartWithSchemes(changes);
        ASSERT_TRUE(m_controller.setParamMode(0));
        simisp::clearCalls();
    }
};

TEST_F(SchemesTest, AHostSwitchSendsOnlyThePairsInWhichTheSchemesDiffer)
{
    startManual({{1, {{KEY_BRIGHTNESS, 60}, {KEY_CONTRAST, 61}, {KEY_SHARPNESS, 62}, {KEY_MIRROR, 1}}}});
    ASSERT_EQ(0, currentScheme());
    // Scheme 1 also differs in KEY_SCHEME_ENABLE; the schedule keys never reach the ISP.
    ASSERT_NE(m_probe.scheme(0)[0].value, m_probe.scheme(1)[0].value);

    EXPECT_TRUE(m_controller.setParamScheme(1));
    const std::vector<KeyVal> toOne = {{KEY_BRIGHTNESS, 60}, {KEY_CONTRAST, 61}, {KEY_SHARPNESS, 62}, {KEY_MIRROR, 1}};
    EXPECT_TRUE(samePairs(toOne, ispSets())) << pairsText(ispSets());
    EXPECT_EQ(1, currentScheme());
    EXPECT_EQ(0, m_probe.last());

    simisp::clearCalls();
    EXPECT_TRUE(m_controller.setParamScheme(0));
    const std::vector<KeyVal> back = {{KEY_BRIGHTNESS, 50}, {KEY_CONTRAST, 50}, {KEY_SHARPNESS, 50}, {KEY_MIRROR, 0}};
    EXPECT_TRUE(samePairs(back, ispSets())) << pairsText(ispSets());
    EXPECT_EQ(1, m_probe.last());
    EXPECT_EQ(0u, m_probe.flags() & SensorControllerProbe::kBusy);
}

// A switch that the ISP refused part of: setParamScheme says so, the scheme is current all the same, and what
// the ISP never took is not taken for its state. Three keys in scheme order: the first goes out, the ISP
// refuses the second, the third is never reached. Then, by case, the same values are set again, the switch
// goes back, or it goes on to a scheme with scheme 1's values: each time the ISP ends holding what the
// current scheme says, and the switches send exactly what differs from what the ISP really holds.
struct FailedSwitchCase {
    const char* name;
    int next;                      // -1: set the three values of scheme 1 again instead of switching
    std::vector<int> expectedSent;  // of the three keys, by order: which the follow-up sends
};
void PrintTo(const FailedSwitchCase& c, std::ostream* os) { *os << c.name; }

class FailedSwitchTest : public SchemesTest, public ::testing::WithParamInterface<FailedSwitchCase> {};

TEST_P(FailedSwitchTest, IsReportedAndWhatTheIspDidNotTakeIsSentAgain)
{
    start();
    const std::vector<u32> keys = threeKeysInSchemeOrder();
    ASSERT_EQ(3u, keys.size());
    const std::vector<KeyVal> one = {{keys[0], 60}, {keys[1], 61}, {keys[2], 62}};
    startManual({{1, one}, {2, one}});
    for (u32 key : keys) ASSERT_EQ(50, simisp::value(commandOfKey(key)));

    simisp::failCommand(commandOfKey(keys[1]), IA_CMD_OPT_SET, -1);
    EXPECT_FALSE(m_controller.setParamScheme(1)) << "the ISP refused part of the scheme";
    EXPECT_EQ(1, currentScheme());
    EXPECT_EQ(60, simisp::value(commandOfKey(keys[0])));
    EXPECT_EQ(50, simisp::value(commandOfKey(keys[2])));
    simisp::clearFailures();
    simisp::clearCalls();

    const int target = GetParam().next < 0 ? 1 : GetParam().next;
    if (GetParam().next < 0) {
        for (const KeyVal& pair : one) EXPECT_EQ(SNS_SUCCESS, m_controller.setParameter((int)pair.key, pair.value, true));
    } else {
        EXPECT_TRUE(m_controller.setParamScheme(GetParam().next));
    }
    std::vector<KeyVal> expected;
    for (int index : GetParam().expectedSent)
        expected.push_back({commandOfKey(keys[index]), valueOf(m_probe.schemeCopy(target), keys[index])});
    std::vector<KeyVal> sent;
    for (const KeyVal& set : ispSets())
        if (std::find(keys.begin(), keys.end(), set.key) != keys.end()) sent.push_back(set);
    EXPECT_TRUE(samePairs(expected, sent)) << pairsText(sent);
    EXPECT_EQ(target, currentScheme());
    for (u32 key : keys) EXPECT_EQ(valueOf(m_probe.schemeCopy(target), key), simisp::value(commandOfKey(key))) << key;

    // From here on the cache is the ISP's state again: the same values once more send nothing.
    simisp::clearCalls();
    for (u32 key : keys) m_controller.setParameter((int)key, valueOf(m_probe.schemeCopy(target), key), true);
    EXPECT_TRUE(ispSets().empty()) << pairsText(ispSets());
}

INSTANTIATE_TEST_SUITE_P(Refused, FailedSwitchTest,
                         ::testing::Values(FailedSwitchCase{"SetAgain", -1, {1, 2}},
                                           FailedSwitchCase{"SwitchBack", 0, {0, 1}},
                                           FailedSwitchCase{"SwitchOnToTheSameValues", 2, {1, 2}}),
                         CaseName());

// After a switch the ISP refused part of, the ISP still holds the previous scheme's value of a key it never
// got. Setting that key of the new scheme to the value the ISP holds (by set, by text, by going back to the
// stored scheme) sends nothing, and records it: the scheme, its readings and its file say what the ISP holds.
struct HeldValueCase {
    const char* name;
    std::function<bool(ISensorController&, u32 key, s32 value)> edit;
};
void PrintTo(const HeldValueCase& c, std::ostream* os) { *os << c.name; }

class HeldValueTest : public SchemesTest, public ::testing::WithParamInterface<HeldValueCase> {};

TEST_P(HeldValueTest, IsRecordedThoughNothingIsSent)
{
    start();
    const std::vector<u32> keys = threeKeysInSchemeOrder();
    ASSERT_EQ(3u, keys.size());
    startManual({{1, {{keys[0], 60}, {keys[1], 61}, {keys[2], 62}}}});
    const u32 key = keys[2];  // scheme 0 (current) and the ISP hold 50; scheme 1 and its file 62
    if (std::string(GetParam().name) == "Discard") {
        // The file says 50 and memory holds the unsaved 63: the file's value is the ISP's.
        writeSchemeFile(m_root, 1, withValues(readSchemeFile(m_root, 1), {{key, 50}}));
        ASSERT_TRUE(m_controller.setParamScheme(1));
        ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter((int)key, 63, true));
        ASSERT_TRUE(m_controller.setParamScheme(0));
    }
    ASSERT_EQ(50, simisp::value(commandOfKey(key)));
    simisp::failCommand(commandOfKey(keys[1]), IA_CMD_OPT_SET, -1);
    EXPECT_FALSE(m_controller.setParamScheme(1));
    simisp::clearFailures();
    ASSERT_EQ(50, simisp::value(commandOfKey(key))) << "the key after the refused one was never sent";
    ASSERT_NE(50, valueOf(m_probe.schemeCopy(1), key));
    simisp::clearCalls();

    EXPECT_TRUE(GetParam().edit(m_controller, key, 50));
    EXPECT_EQ(0u, countIspCalls(commandOfKey(key), IA_CMD_OPT_SET)) << "the ISP holds it already";
    EXPECT_EQ(50, valueOf(m_probe.schemeCopy(1), key));
    int value = -1;
    EXPECT_TRUE(m_controller.getParameter((int)key, value));
    EXPECT_EQ(50, value);
    std::string all;
    ASSERT_TRUE(m_controller.getAllParameters(all));
    EXPECT_TRUE(contains(all, "(" + std::to_string(key) + ",50)")) << all;
    ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
    EXPECT_EQ(50, valueOf(readSchemeFile(m_root, 1), key));
    EXPECT_EQ(50, simisp::value(commandOfKey(key)));
}

INSTANTIATE_TEST_SUITE_P(
    Edits, HeldValueTest,
    ::testing::Values(HeldValueCase{"Set", [](ISensorController& c, u32 key,
                                              s32 value) { return c.setParameter((int)key, value, true) == SNS_SUCCESS; }},
                      HeldValueCase{"Text",
                                    [](ISensorController& c, u32 key, s32 value) {
                                        return c.setParameters("(" + std::to_string(key) + "," + std::to_string(value) + ")",
                                                               true) == SNS_SUCCESS;
                                    }},
                      HeldValueCase{"Discard", [](ISensorController& c, u32, s32) { return c.resetToLastParameters(); }}),
    CaseName());

TEST_F(SchemesTest, ChoosingTheCurrentSchemeSendsNothing)
{
    startManual({{2, {{KEY_BRIGHTNESS, 60}}}});
    ASSERT_TRUE(m_controller.setParamScheme(2));
    simisp::clearCalls();
    EXPECT_TRUE(m_controller.setParamScheme(2));
    EXPECT_TRUE(ispSets().empty()) << pairsText(ispSets());
    EXPECT_EQ(2, currentScheme());
}

TEST_F(SchemesTest, AForcedSwitchSendsEveryPairEvenWhereTheSchemesAgree)
{
    startManual();
    const std::vector<KeyVal> scheme1 = m_probe.schemeCopy(1);
    EXPECT_EQ(SNS_SUCCESS, m_controller.switch_to(1, true));
    const std::vector<KeyVal> sets = ispSets();
    EXPECT_EQ(busyCommandsFor(scheme1), sortedCommands(sets)) << pairsText(sets);
    expectPlainValuesSent(sets, scheme1);
    EXPECT_EQ(1, m_probe.current());
    EXPECT_EQ(0, m_probe.last());
    EXPECT_EQ(0u, m_probe.flags() & SensorControllerProbe::kSwitching);
}

class LprSchemesTest : public SchemesTest {
protected:
    LprSchemesTest() : SchemesTest("lpr") {}
};

TEST_F(LprSchemesTest, ThePlateSwitchSendsEveryPairWithDayNightModeZeroAndKeepsTheStoredValue)
{
    startManual({{1, {{KEY_DN_MODE, 2}}}});
    ASSERT_TRUE(m_probe.lprMode());
    ASSERT_EQ(0, m_probe.current());
    const std::vector<KeyVal> scheme1 = m_probe.schemeCopy(1);

    EXPECT_EQ(SNS_SUCCESS, m_controller.LPR_switch_to(1));
    const std::vector<KeyVal> sets = ispSets();
    EXPECT_EQ(busyCommandsFor(scheme1), sortedCommands(sets)) << pairsText(sets);
    EXPECT_EQ(0, valueOf(sets, KEY_DN_MODE));
    expectPlainValuesSent(sets, withValues(scheme1, {{KEY_DN_MODE, 0}}));
    EXPECT_EQ(2, valueOf(m_probe.schemeCopy(1), KEY_DN_MODE)) << "the stored scheme keeps its own mode";
    EXPECT_EQ(1, m_probe.current());
    EXPECT_EQ(0, m_probe.last());
    EXPECT_EQ(0u, m_probe.flags() & SensorControllerProbe::kSwitching);
}

// --- Out of range choices.

class SchemeRangeTest : public SchemesTest, public ::testing::WithParamInterface<int> {};

TEST_P(SchemeRangeTest, IsReportedAndSwitchesNothing)
{
    startManual();
    const int rejected = GetParam() == INT_MAX ? (int)schemeSum() + 1 : GetParam();
    StdoutCapture output;
    EXPECT_FALSE(m_controller.setParamScheme(rejected));
    const std::string printed = output.text();
    EXPECT_NE(std::string::npos,
              printed.find("p_nScheme >= 0 && (u32)p_nScheme <= g_stSysConf.nSchemeSum   ~~~Assertion failed."))
        << printed;
    EXPECT_NE(std::string::npos, printed.find("p_nScheme(" + std::to_string(rejected) + ")")) << printed;
    EXPECT_NE(std::string::npos, m_root.errorLog().find("p_nScheme(" + std::to_string(rejected) + ")"));
    EXPECT_TRUE(simisp::calls().empty());
    EXPECT_EQ(0, currentScheme());
    EXPECT_EQ(0u, m_probe.flags() & SensorControllerProbe::kBusy);
}

// INT_MAX stands for nSchemeSum + 1, which is known only once the controller runs.
INSTANTIATE_TEST_SUITE_P(Schemes, SchemeRangeTest, ::testing::Values(-1, INT_MAX, INT_MIN));

TEST_F(SchemesTest, TheFactorySchemeCanBeChosenButIsNeverWrittenBack)
{
    startManual({{0, {{KEY_BRIGHTNESS, 60}}}});
    std::vector<std::string> filesBefore;
    for (u32 s = 0; s < schemeSum(); ++s) filesBefore.push_back(m_root.readFile(schemeFilePath((int)s)));

    EXPECT_TRUE(m_controller.setParamScheme((int)schemeSum()));
    EXPECT_EQ((int)schemeSum(), currentScheme());
    EXPECT_TRUE(samePairs({{KEY_BRIGHTNESS, 50}}, ispSets())) << pairsText(ispSets());

    EXPECT_EQ(SNS_SUCCESS, m_controller.flush());
    for (u32 s = 0; s < schemeSum(); ++s)
        EXPECT_EQ(filesBefore[s], m_root.readFile(schemeFilePath((int)s))) << "scheme file " << s;
    EXPECT_FALSE(m_root.exists(schemeFilePath((int)schemeSum())));
}

// --- The window check of flush.

struct WindowCase {
    const char* name;
    int startHour, startMinute, endHour, endMinute;
    int result;
    const char* trace;  // printed at debug level 6 when the check fails
};
// Cases print by name; gtest would otherwise dump their bytes, padding included.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class FlushWindowTest : public SchemesTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(FlushWindowTest, StoresOnlyAValidWindow)
{
    const WindowCase& c = GetParam();
    startManual();
    ASSERT_TRUE(m_controller.setParamScheme(1));
    const std::string fileBefore = m_root.readFile(schemeFilePath(1));
    const std::vector<KeyVal> edits = {{KEY_SCHEME_START_HOUR, c.startHour},
                                       {KEY_SCHEME_START_MIN, c.startMinute},
                                       {KEY_SCHEME_END_HOUR, c.endHour},
                                       {KEY_SCHEME_END_MIN, c.endMinute},
                                       {KEY_BRIGHTNESS, 66}};
    for (const KeyVal& edit : edits)
        ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter((int)edit.key, edit.value, true));

    m_root.setDebug(6);
    StdoutCapture output;
    EXPECT_EQ(c.result, m_controller.flush());
    const std::string printed = output.text();
    m_root.clearDebug();

    if (c.result == SNS_SUCCESS) {
        const std::vector<KeyVal> file = readSchemeFile(m_root, 1);
        EXPECT_TRUE(samePairs(m_probe.schemeCopy(1), file)) << pairsText(file);
        for (const KeyVal& edit : edits) EXPECT_EQ(edit.value, valueOf(file, edit.key)) << "key " << edit.key;
        EXPECT_EQ(std::string::npos, printed.find("failed!!!!")) << printed;
    } else {
        EXPECT_EQ(fileBefore, m_root.readFile(schemeFilePath(1))) << "a refused window leaves the file";
        EXPECT_NE(std::string::npos, printed.find(c.trace)) << printed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, FlushWindowTest,
    ::testing::Values(WindowCase{"UpToMidnight", 23, 0, 24, 0, SNS_SUCCESS, ""},
                      WindowCase{"MinutesAreNotLimited", 12, 99, 13, 0, SNS_SUCCESS, ""},
                      WindowCase{"EmptyAtMidnight", 24, 0, 24, 0, 507,
                                 "failed!!!! nParamSchemeStartTime(2400) nParamSchemeEndTime(2400)\n"},
                      WindowCase{"AcrossMidnight", 23, 30, 0, 30, 507,
                                 "failed!!!! nParamSchemeStartTime(2330) nParamSchemeEndTime(30)\n"},
                      WindowCase{"StartHour25", 25, 0, 26, 0, 505, "failed!!!! nParamSchemeStartTime(2500)\n"},
                      WindowCase{"EndAfterMidnight", 23, 0, 24, 1, 506, "failed!!!! nParamSchemeEndTime(2401)\n"}),
    CaseName());

// --- The scheme mode.

class ModeRangeTest : public SchemesTest, public ::testing::WithParamInterface<int> {};

TEST_P(ModeRangeTest, IsReportedStoredAndActsAsAutomatic)
{
    startManual();
    StdoutCapture output;
    EXPECT_TRUE(m_controller.setParamMode(GetParam()));
    const std::string printed = output.text();
    EXPECT_NE(std::string::npos, printed.find("0 == p_nMode || 1 == p_nMode   ~~~Assertion failed.")) << printed;
    EXPECT_NE(std::string::npos, printed.find("p_nMode(" + std::to_string(GetParam()) + ")")) << printed;
    int mode = 7;
    EXPECT_TRUE(m_controller.getParamMode(mode));
    EXPECT_EQ(GetParam(), mode);

    // As in automatic mode, the thread takes back a choice the schedule does not ask for.
    ASSERT_TRUE(m_controller.setParamScheme(3));
    EXPECT_TRUE(waitUntil("the sensor thread's switch back to scheme 0", [&] { return m_probe.current() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeRangeTest, ::testing::Values(2, -1));

// --- Choices made while the controller is busy wait until it is idle again.

struct BusyChoice {
    const char* name;
    bool scheme;  // setParamScheme(2), else setParamMode(1)
};
void PrintTo(const BusyChoice& c, std::ostream* os) { *os << c.name; }

class BusyChoiceTest : public SchemesTest, public ::testing::WithParamInterface<BusyChoice> {};

TEST_P(BusyChoiceTest, WaitsForTheBusyBitToClear)
{
    startManual();
    m_probe.raiseFlags(SensorControllerProbe::kRestoring);
    std::future<bool> done = std::async(std::launch::async, [&] {
        return GetParam().scheme ? m_controller.setParamScheme(2) : m_controller.setParamMode(1);
    });
    EXPECT_EQ(std::future_status::timeout, done.wait_for(std::chrono::milliseconds(150)));
    EXPECT_EQ(0, m_probe.current());
    EXPECT_EQ(0, m_probe.paramMode());

    m_probe.dropFlags(SensorControllerProbe::kRestoring);
    ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(5)));
    EXPECT_TRUE(done.get());
    if (GetParam().scheme)
        EXPECT_EQ(2, m_probe.current());
    else
        EXPECT_EQ(1, m_probe.paramMode());
}

INSTANTIATE_TEST_SUITE_P(Choices, BusyChoiceTest,
                         ::testing::Values(BusyChoice{"Scheme", true}, BusyChoice{"Mode", false}),
                         CaseName());

}  // namespace
