// Handlers that couple settings to the video stream, and the grouped day/night records.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ControllerProbe.h"
#include "DeviceFixture.h"
#include "ISensorController.h"
#include "simhost.h"
#include "simisp.h"

namespace {

typedef std::vector<std::pair<int, int>> Notifications;

// Records, with every notification, how many ISP calls had been made by then.
class InterleavingModule : public simhost::RecordingVideoModule {
public:
    int notifySensorParam(int key, int value) override
    {
        // The count is taken before the base class runs, so a refused notification gets an entry
        // too. clearNotifications does not empty this list, so compare it before the other one is
        // cleared.
        ispCallsBefore.push_back(simisp::calls().size());
        return RecordingVideoModule::notifySensorParam(key, value);
    }
    std::vector<size_t> ispCallsBefore;
};

class HandlerTest : public ProbeControllerTest {
protected:
    void SetUp() override
    {
        ProbeControllerTest::SetUp();
        // Both schemes hold the same keys in the same order, and scheme 0 is current. Its
        // day/night values are nonzero and differ within each group, so a word in a group record
        // shows which key it came from.
        install({schemeOf({{2368, 0}, {2384, 0}, {2385, 0}, {2432, 0}, {2436, 0}, {2416, 0}, {145, 30}, {146, 60},
                           {154, 2}, {149, 18}, {150, 30}, {151, 6}, {152, 15}, {34, 0}}),
                 schemeOf({{2368, 0}, {2384, 0}, {2385, 0}, {2432, 0}, {2436, 0}, {2416, 0}, {145, 0}, {146, 0},
                           {154, 0}, {149, 0}, {150, 0}, {151, 0}, {152, 0}, {34, 0}})},
                0);
        m_controller.setVideoStreamModule(&m_video);
    }
    void TearDown() override
    {
        // The flags are globals that outlive the controller. Left false by a hiding test, they
        // would force values to zero in later tests of the same process.
        setshowWDRFalg(true);
        setshowBeawayFalg(true);
        ProbeControllerTest::TearDown();
    }
    int apply(u32 key, s32 value)
    {
        // The pair is a local copy, so a value that setParameters rewrites is lost here; a test
        // that needs it builds its own pair. With the cache on, a value equal to the stored one is
        // skipped, so tests ask for one that differs.
        KeyVal pair = {key, value};
        return m_controller.setParameters(&pair, 1, true);
    }

    InterleavingModule m_video;
};

TEST_F(HandlerTest, WdrChangeIsWrappedInStreamPauseWithTheIspCommandInside)
{
    EXPECT_EQ(SNS_SUCCESS, apply(2368, 2));
    // Key 2370 brackets the mode: 0 before it, 1 after it. Each count in the next check is the
    // number of ISP calls made before the notification at the same place.
    EXPECT_EQ((Notifications{{2370, 0}, {2368, 2}, {2370, 1}}), m_video.notifications());
    EXPECT_EQ((std::vector<size_t>{0, 0, 1}), m_video.ispCallsBefore);  // 2368 went out between 2nd and 3rd
    EXPECT_EQ((std::vector<std::pair<u32, s32>>{{2368, 2}}), ispCommandWords());
    EXPECT_EQ(2, stored(0, 2368));
}

TEST_F(HandlerTest, WdrResultIsTheModulesNotTheIsps)
{
    // ISP refuses: only an assertion report, the module's 0 wins and the value is recorded.
    simisp::failCommand(2368, IA_CMD_OPT_SET, -1);
    std::string out = stdoutOf([&] { EXPECT_EQ(SNS_SUCCESS, apply(2368, 1)); });
    EXPECT_NE(std::string::npos, out.find("fun:doHwdr line:")) << out;
    EXPECT_NE(std::string::npos, out.find("SNS_SUCCESS == doIaCmd(p_nKey, p_nDir, p_pVal)   ~~~Assertion failed.\n"));
    EXPECT_EQ(1, stored(0, 2368));

    // The pause and resume notifications are not examined.
    simisp::clearFailures();
    m_video.failNotification(2370);
    // The value 3 differs from the 1 stored above; asking for 1 again would be skipped and would
    // prove nothing.
    EXPECT_EQ(SNS_SUCCESS, apply(2368, 3));
    EXPECT_EQ(3, stored(0, 2368));
    m_video.clearNotificationFailures();

    // The module refuses the mode: that is the handler's result, and the dispatch stops.
    m_video.failNotification(2368);
    // A failing handler comes back as the negated key. The cache keeps the 3 from the step before,
    // because a value is recorded only after its handler succeeded.
    EXPECT_EQ(-2368, apply(2368, 2));
    EXPECT_EQ(3, stored(0, 2368));
}

struct HiddenCase {
    const char* name;
    void (ISensorController::*hide)(bool);
    u32 key;
};

void PrintTo(const HiddenCase& c, std::ostream* os) { *os << c.name; }

class HiddenFeatureTest : public HandlerTest, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(HiddenFeatureTest, ValueIsForcedToZeroAndNothingIsSent)
{
    const u32 key = GetParam().key;
    // The stored 2 differs from the requested 1 and from the forced 0. The zero found afterwards
    // must therefore have been written, and the silence cannot come from the skip for equal
    // values.
    stored(0, key) = 2;
    (m_controller.*GetParam().hide)(false);
    KeyVal pair = {key, 1};
    EXPECT_EQ(SNS_SUCCESS, m_controller.setParameters(&pair, 1, true));
    EXPECT_EQ(0, pair.value);  // the rewritten value is what the caller and the cache keep
    EXPECT_EQ(0, stored(0, key));
    EXPECT_TRUE(simisp::calls().empty());
    EXPECT_TRUE(m_video.notifications().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Features, HiddenFeatureTest,
    ::testing::Values(HiddenCase{"Wdr", &ISensorController::setShowWDRFalg, 2368},
                      HiddenCase{"Beaway", &ISensorController::setShowBeawayFalg, 2385}),
    CaseName());

// With beaway 1 the value sent is 3 - mirror for mirror 1 and 2; the other cases go out as
// requested.
struct MirrorCase {
    s32 beaway;
    s32 mirror;
    s32 sent;
};

void PrintTo(const MirrorCase& c, std::ostream* os) { *os << "beaway " << c.beaway << " mirror " << c.mirror; }

class MirrorTest : public HandlerTest, public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(MirrorTest, BeawayTradesModesOneAndTwoOnTheWayOut)
{
    const MirrorCase& c = GetParam();
    m_root.setDebug(6);
    stored(0, 2385) = c.beaway;
    stored(0, 2384) = 7;  // differs from every requested value, so the pair is not skipped
    const std::string out = stdoutOf([&] { EXPECT_EQ(SNS_SUCCESS, apply(2384, c.mirror)); });
    EXPECT_EQ((Notifications{{2384, c.sent}}), m_video.notifications());
    EXPECT_EQ((std::vector<std::pair<u32, s32>>{{2384, c.sent}}), ispCommandWords());
    // The cache keeps the requested mode, not the traded one: with beaway 1 and mirror 1 the
    // outputs get 2 while 1 is stored. Storing 2 would trade it a second time when the mirror is
    // resent.
    EXPECT_EQ(c.mirror, stored(0, 2384));
    const std::string trace = "nMirror(" + std::to_string(c.mirror) + " --> " + std::to_string(c.sent) +
                              "), nBeaway:" + std::to_string(c.beaway) + "\n";
    EXPECT_NE(std::string::npos, out.find(trace)) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, MirrorTest,
                         ::testing::Values(MirrorCase{1, 1, 2}, MirrorCase{1, 2, 1}, MirrorCase{1, 0, 0},
                                           MirrorCase{1, 3, 3}, MirrorCase{0, 1, 1}, MirrorCase{0, 2, 2}),
                         [](const ::testing::TestParamInfo<MirrorCase>& info) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // so the blanks printed by PrintTo cannot be used.
                             return "Beaway" + std::to_string(info.param.beaway) + "Mirror" +
                                    std::to_string(info.param.mirror);
                         });

TEST_F(HandlerTest, BeawayResendsTheAdjustedMirrorToTheModuleOnly)
{
    // Stored mirror 2 goes out as 1 when beaway turns on and as 2 when it turns off. Both are
    // worked out from the stored 2, which stays untouched.
    stored(0, 2384) = 2;
    EXPECT_EQ(SNS_SUCCESS, apply(2385, 1));
    EXPECT_EQ((Notifications{{2384, 1}, {2385, 1}}), m_video.notifications());
    EXPECT_EQ((std::vector<std::pair<u32, s32>>{{2385, 1}}), ispCommandWords());
    EXPECT_EQ(1, stored(0, 2385));
    EXPECT_EQ(2, stored(0, 2384));

    m_video.clearNotifications();
    simisp::clearCalls();
    EXPECT_EQ(SNS_SUCCESS, apply(2385, 0));
    EXPECT_EQ((Notifications{{2384, 2}, {2385, 0}}), m_video.notifications());
    EXPECT_EQ((std::vector<std::pair<u32, s32>>{{2385, 0}}), ispCommandWords());
}

TEST_F(HandlerTest, BeawayWithoutAMirrorKeyNotifiesMirrorZero)
{
    // The schemes from SetUp are released before the smaller ones go in. Without key 2384 the
    // mirror counts as 0, a mode that beaway does not trade, so 0 is sent.
    m_probe.release();
    install({schemeOf({{2385, 0}}), schemeOf({{2385, 0}})}, 0);
    EXPECT_EQ(SNS_SUCCESS, apply(2385, 1));
    EXPECT_EQ((Notifications{{2384, 0}, {2385, 1}}), m_video.notifications());
}

TEST_F(HandlerTest, ImageAdjustSurvivesAnIspFailureWhenTheModuleAgrees)
{
    // The ISP's failure is only reported and the module decides the result, so 5 is recorded
    // although the ISP refused it.
    simisp::failCommand(2436, IA_CMD_OPT_SET, -1);
    int nRet = -1;
    const std::string out = stdoutOf([&] { nRet = apply(2436, 5); });
    EXPECT_EQ(SNS_SUCCESS, nRet);
    EXPECT_EQ(5, stored(0, 2436));
    EXPECT_EQ((Notifications{{2436, 5}}), m_video.notifications());
    EXPECT_EQ((std::vector<size_t>{1}), m_video.ispCallsBefore);  // the ISP first, then the module
    EXPECT_NE(std::string::npos,
              out.find("[sensor assert] file:ISensorController.cpp fun:doImageAdjust line:"))
        << out;
    EXPECT_NE(std::string::npos, out.find("\nSNS_SUCCESS == doIaCmd(p_nKey, p_nDir, p_pVal)   ~~~Assertion failed.\n"));

    // A module that refuses makes the handler fail even though the ISP took it.
    simisp::clearFailures();
    m_video.failNotification(2432);
    EXPECT_EQ(-2432, apply(2432, 1));
    EXPECT_EQ(0, stored(0, 2432));
}

TEST_F(HandlerTest, StabilisationNotifiesFirstAndReturnsTheIspResult)
{
    // The roles are the reverse of image adjust: a refusal by the module is only reported, and the
    // ISP's answer decides the result and whether the value is recorded.
    m_video.failNotification(2416);
    std::string out = stdoutOf([&] { EXPECT_EQ(SNS_SUCCESS, apply(2416, 1)); });
    EXPECT_NE(std::string::npos, out.find("SNS_SUCCESS == notifyToVideo(p_nKey, *(u32*)p_pVal)   ~~~Assertion failed.\n"))
        << out;
    EXPECT_EQ((std::vector<std::pair<u32, s32>>{{2416, 1}}), ispCommandWords());

    m_video.clearNotificationFailures();
    simisp::failCommand(2416, IA_CMD_OPT_SET, -1);
    EXPECT_EQ(-2416, apply(2416, 0));
    EXPECT_EQ((Notifications{{2416, 0}}), m_video.notifications());
    EXPECT_EQ(1, stored(0, 2416));
}

TEST_F(HandlerTest, WithoutAModuleEveryNotificationSucceeds)
{
    m_controller.setVideoStreamModule(nullptr);
    m_video.failNotification(2384);
    EXPECT_EQ(SNS_SUCCESS, m_controller.notifyToVideo(2384, 1));
    EXPECT_EQ(SNS_SUCCESS, apply(2384, 1));
    EXPECT_TRUE(m_video.notifications().empty());
    EXPECT_EQ((std::vector<std::pair<u32, s32>>{{2384, 1}}), ispCommandWords());
}

TEST_F(HandlerTest, ShowFlagGettersReportTheFlagAndAlwaysSucceed)
{
    // Ways to reach one flag: member setter, member getter, free getter and the global itself.
    // They must agree after every set.
    struct Flag {
        void (ISensorController::*set)(bool);
        bool (ISensorController::*get)(bool&);
        bool (*freeGet)();
        const bool* global;
    };
    const Flag flags[] = {
        {&ISensorController::setShowWDRFalg, &ISensorController::getShowWDRFalg, &getshowWDRFalg, &g_bShowWDRFalg},
        {&ISensorController::setShowBeawayFalg, &ISensorController::getShowBeawayFalg, &getshowBeawayFalg,
         &g_bShoWBeawayFalg}};
    for (const Flag& flag : flags) {
        for (bool want : {false, true}) {
            (m_controller.*flag.set)(want);
            // Starting from the opposite value shows that the getter wrote its argument, since its
            // return value only reports success.
            bool seen = !want;
            EXPECT_TRUE((m_controller.*flag.get)(seen));
            EXPECT_EQ(want, seen);
            EXPECT_EQ(want, flag.freeGet());
            EXPECT_EQ(want, *flag.global);
        }
    }
}

// ----- Day/night groups

struct GroupCase {
    u32 key;
    s32 value;
    std::vector<s32> record;
};

void PrintTo(const GroupCase& c, std::ostream* os) { *os << "key " << c.key << " value " << c.value; }

class DayNightTest : public HandlerTest, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(DayNightTest, SendsTheWholeGroupUnderTheCommandOfTheKey)
{
    // Scheme 0: 145=30 146=60 154=2, 149=18 150=30 151=6 152=15.
    const GroupCase& c = GetParam();
    // For key 145 and value 40 the record is 40, 60, 2: the new value in its own place, the other
    // two from the cache. The new value is stored only after the send, so the handler has to put
    // it into the record itself.
    EXPECT_EQ(SNS_SUCCESS, apply(c.key, c.value));
    const std::vector<simisp::Call> calls = simisp::calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(c.key, calls[0].command);
    EXPECT_EQ(c.record, calls[0].words);
    EXPECT_EQ(c.record, simisp::record(c.key));
    EXPECT_EQ(c.value, stored(0, c.key));
}

INSTANTIATE_TEST_SUITE_P(Fields, DayNightTest,
                         ::testing::Values(GroupCase{145, 40, {40, 60, 2}}, GroupCase{146, 70, {30, 70, 2}},
                                           GroupCase{154, 3, {30, 60, 3}}, GroupCase{149, 19, {19, 30, 6, 15}},
                                           GroupCase{150, 45, {18, 45, 6, 15}}, GroupCase{151, 7, {18, 30, 7, 15}},
                                           GroupCase{152, 30, {18, 30, 6, 30}}),
                         [](const ::testing::TestParamInfo<GroupCase>& info) {
                             return "Key" + std::to_string(info.param.key);
                         });

TEST_F(HandlerTest, DayNightFieldsWithoutACachedValueCountAsZero)
{
    m_probe.release();
    // Key 146 is missing, and so are 149, 150 and 151. Their words are 0 but keep their place: 145
    // gives 40, 0, 5 and 152 gives 0, 0, 0, 20.
    install({schemeOf({{145, 0}, {154, 5}, {152, 0}}), schemeOf({{145, 0}, {154, 0}, {152, 0}})}, 0);
    m_root.setDebug(6);
    const std::string out = stdoutOf([&] {
        EXPECT_EQ(SNS_SUCCESS, apply(145, 40));
        EXPECT_EQ(SNS_SUCCESS, apply(152, 20));
    });
    EXPECT_EQ((std::vector<s32>{40, 0, 5}), simisp::record(145));
    EXPECT_EQ((std::vector<s32>{0, 0, 0, 20}), simisp::record(152));
    EXPECT_NE(std::string::npos, out.find("m_nCurScheme(0) dn_thr_st.d2n_thr(40) dn_thr_st.n2d_thr(0)  "
                                          "dn_thr_st.dn_sensitivity(5)\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("m_nCurScheme(0) dn_time_st.d2n_hour(0) dn_time_st.d2n_min(0) "
                                          "dn_time_st.n2d_hour(0) dn_time_st.n2d_min(20) \n"))
        << out;

    // Before the first switch no scheme is current: every other field is 0.
    simisp::clearCalls();
    // Scheme 0 still holds 40 for key 145, but with no current scheme the handler does not read
    // it; only the value passed in reaches the record.
    m_probe.setCurrent(-1);
    s32 value = 9;
    EXPECT_EQ(SNS_SUCCESS, m_controller.doDNThr(154, IA_CMD_OPT_SET, &value));
    EXPECT_EQ((std::vector<s32>{0, 0, 9}), simisp::record(154));
}

struct RestoreCase {
    const char* name;
    u32 failing;
    bool restoring;
    int result;
    bool continued;
};

void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class DayNightFailureTest : public HandlerTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(DayNightFailureTest, OnlyThresholdsDuringARestoreAreForgiven)
{
    const RestoreCase& c = GetParam();
    simisp::failCommand(c.failing, IA_CMD_OPT_SET, -1);
    // A refused threshold group counts as success while this flag is set, so the loop goes on and
    // 44 is recorded. In the other cases the negated key ends the loop and scheme 0 keeps its 30
    // or 18.
    if (c.restoring) m_probe.setFlags(SensorControllerProbe::kRestoring);
    // Key 34 holds 0, so 9 is not skipped, and a second ISP call shows that the loop went on.
    KeyVal pairs[] = {{c.failing, 44}, {34, 9}};
    EXPECT_EQ(c.result, m_controller.setParameters(pairs, 2, true));
    ASSERT_FALSE(simisp::calls().empty());
    EXPECT_EQ(c.failing, simisp::calls()[0].command);
    EXPECT_EQ(c.continued ? 2u : 1u, simisp::calls().size());
    EXPECT_EQ(c.continued ? 44 : (c.failing == 145 ? 30 : 18), stored(0, c.failing));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DayNightFailureTest,
    ::testing::Values(RestoreCase{"ThresholdWhileRestoring", 145, true, 0, true},
                      RestoreCase{"ThresholdOtherwise", 145, false, -145, false},
                      RestoreCase{"TimeWhileRestoring", 149, true, -149, false}),
    CaseName());

}  // namespace
