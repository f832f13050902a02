// The sensor thread on a running controller: time windows, busy bits, host choices and the plate-camera rules.
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "DeviceFixture.h"

namespace {

std::vector<KeyVal> window(int startHour, int startMinute, int endHour, int endMinute)
{
    return {{KEY_SCHEME_ENABLE, 1},
            {KEY_SCHEME_START_HOUR, startHour},
            {KEY_SCHEME_START_MIN, startMinute},
            {KEY_SCHEME_END_HOUR, endHour},
            {KEY_SCHEME_END_MIN, endMinute}};
}

std::vector<KeyVal> plus(std::vector<KeyVal> pairs, const std::vector<KeyVal>& more)
{
    pairs.insert(pairs.end(), more.begin(), more.end());
    return pairs;
}

// Scheme 0 as the camera starts it is a timed scheme for the whole day, which would hide every other window.
const std::vector<KeyVal> kSchemeZeroUntimed = {{KEY_SCHEME_ENABLE, 0}};

class SensorThreadTest : public ControllerTest {
protected:
    explicit SensorThreadTest(const std::string& machine = "camera") : ControllerTest(machine) {}

    // Pins the clock and waits until the thread made the scheme current.
    void expectSchemeAt(int hour, int minute, int scheme)
    {
        simhost::pinClock(hour, minute);
        EXPECT_TRUE(waitFor([&] { return m_probe.current() == scheme; }))
            << hour << ":" << minute << " runs scheme " << m_probe.current() << ", not " << scheme;
        settle(10);
        EXPECT_EQ(scheme, m_probe.current()) << "at " << hour << ":" << minute;
    }
};

TEST_F(SensorThreadTest, SwitchesAtTheEdgesOfAWindowSendingOnlyTheDifferences)
{
    simhost::pinClock(7, 59);
    restartWithSchemes({{0, kSchemeZeroUntimed}, {2, plus(window(8, 0, 18, 0), {{KEY_BRIGHTNESS, 70}})}});
    settle();
    EXPECT_EQ(0, m_probe.current());
    simisp::clearCalls();

    expectSchemeAt(8, 0, 2);
    EXPECT_TRUE(samePairs({{KEY_BRIGHTNESS, 70}}, ispSets())) << pairsText(ispSets());
    simisp::clearCalls();

    expectSchemeAt(17, 59, 2);
    EXPECT_TRUE(ispSets().empty()) << pairsText(ispSets());

    expectSchemeAt(18, 0, 0);
    EXPECT_TRUE(samePairs({{KEY_BRIGHTNESS, 50}}, ispSets())) << pairsText(ispSets());
}

TEST_F(SensorThreadTest, OverlappingWindowsGoToTheLowerSchemeAndNoWindowWrapsPastMidnight)
{
    restartWithSchemes({{0, kSchemeZeroUntimed},
                        {1, window(9, 0, 17, 0)},
                        {2, window(8, 0, 18, 0)},
                        {3, window(22, 0, 6, 0)}});
    struct Step {
        int hour, minute, scheme;
    };
    const Step steps[] = {{8, 30, 2}, {12, 0, 1}, {16, 59, 1}, {17, 0, 2}, {18, 0, 0}, {23, 0, 0}, {3, 0, 0}, {9, 0, 1}};
    for (const Step& step : steps) expectSchemeAt(step.hour, step.minute, step.scheme);
}

TEST_F(SensorThreadTest, FollowsAHostEditOfTheCurrentSchedulesWindowAtTheNextIteration)
{
    restartWithSchemes({{0, kSchemeZeroUntimed}, {1, window(11, 0, 13, 0)}});
    ASSERT_EQ(1, currentScheme());
    // Unflushed edits of the schedule keys count at once: the thread reads the arrays, not the files.
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_SCHEME_END_HOUR, 12, true));
    expectSchemeAt(12, 0, 0);
    expectSchemeAt(11, 30, 1);
    EXPECT_EQ(13, valueOf(readSchemeFile(m_root, 1), KEY_SCHEME_END_HOUR)) << "nothing was flushed";
}

struct HostChoiceCase {
    const char* name;
    int mode;
    int kept;  // the scheme that stays current after the host chose scheme 3
};
// Cases print by name; gtest would otherwise dump their bytes, padding included.
void PrintTo(const HostChoiceCase& c, std::ostream* os) { *os << c.name; }

class HostChoiceTest : public SensorThreadTest, public ::testing::WithParamInterface<HostChoiceCase> {};

TEST_P(HostChoiceTest, AutomaticModeUndoesTheChoiceManualModeKeepsIt)
{
    start();
    ASSERT_TRUE(m_controller.setParamMode(GetParam().mode));
    ASSERT_TRUE(m_controller.setParamScheme(3));
    const unsigned long chosen = simhost::threadIterations("SensorThread");
    if (GetParam().kept == 0) {
        ASSERT_TRUE(waitFor([&] { return m_probe.current() == 0; })) << "still in scheme " << m_probe.current();
        // Undone by the iteration under way at the choice or the one after it: within a second or two.
        EXPECT_LE(simhost::threadIterations("SensorThread"), chosen + 2);
    }
    settle(20);
    EXPECT_EQ(GetParam().kept, currentScheme());
}

INSTANTIATE_TEST_SUITE_P(Modes, HostChoiceTest,
                         ::testing::Values(HostChoiceCase{"Automatic", 1, 0}, HostChoiceCase{"Manual", 0, 3}),
                         CaseName());

struct BusyCase {
    const char* name;
    u32 bit;
};
void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

class BusyThreadTest : public SensorThreadTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyThreadTest, MakesNoSwitchWhileABusyBitIsSet)
{
    start();
    m_root.setDebug(6);
    m_probe.raiseFlags(GetParam().bit);
    m_probe.setCurrent(3);  // a scheme the schedule does not ask for
    simisp::clearCalls();
    {
        StdoutCapture output;
        settle(20);
        const std::string printed = output.text();
        EXPECT_EQ(std::string::npos, printed.find("SCHEME: auto switch_to")) << printed.substr(0, 2000);
    }
    EXPECT_EQ(3, m_probe.current());
    EXPECT_TRUE(ispSets().empty()) << pairsText(ispSets());

    StdoutCapture output;
    m_probe.dropFlags(GetParam().bit);
    EXPECT_TRUE(waitFor([&] { return m_probe.current() == 0; }));
    const std::string printed = output.text();
    m_root.clearDebug();
    EXPECT_NE(std::string::npos, printed.find("SCHEME: auto switch_to(0)\n")) << printed.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Bits, BusyThreadTest,
                         ::testing::Values(BusyCase{"Switching", SensorControllerProbe::kSwitching},
                                           BusyCase{"Restoring", SensorControllerProbe::kRestoring},
                                           BusyCase{"Resetting", SensorControllerProbe::kResetting}),
                         CaseName());

// --- Plate-recognition cameras.

class LprThreadTest : public SensorThreadTest {
protected:
    LprThreadTest() : SensorThreadTest("lpr") {}

    // Every iteration outside a window asks the ISP for its day/night state once: a count of iterations.
    void waitDayNightQueries(size_t more)
    {
        const size_t target = countIspCalls(IA_CMD_DN_STATE, IA_CMD_OPT_GET) + more;
        EXPECT_TRUE(waitFor([&] { return countIspCalls(IA_CMD_DN_STATE, IA_CMD_OPT_GET) >= target; }));
    }
    size_t dayNightModeSets() { return countIspCalls(KEY_DN_MODE, IA_CMD_OPT_SET); }
};

TEST_F(LprThreadTest, FollowsTheDayNightStateWithOneWholeSwitchPerChange)
{
    restartWithSchemes({{1, {{KEY_BRIGHTNESS, 61}}}});
    ASSERT_TRUE(m_probe.lprMode());
    EXPECT_EQ(0, currentScheme());
    simisp::clearCalls();

    simisp::setDayNight(1);
    ASSERT_TRUE(waitFor([&] { return m_probe.current() == 1; }));
    waitDayNightQueries(20);
    EXPECT_EQ(1u, dayNightModeSets()) << "one LPR_switch_to(1), then nothing while the state stays";
    EXPECT_EQ(1u, countIspCalls(KEY_BRIGHTNESS, IA_CMD_OPT_SET));
    EXPECT_EQ(0, valueOf(ispSets(), KEY_DN_MODE));
    EXPECT_EQ(61, valueOf(ispSets(), KEY_BRIGHTNESS));
    EXPECT_EQ(busyCommandsFor(m_probe.schemeCopy(1)).size(), ispSets().size()) << "every pair is sent";

    simisp::setDayNight(0);
    ASSERT_TRUE(waitFor([&] { return m_probe.current() == 0; }));
    waitDayNightQueries(5);
    EXPECT_EQ(2u, dayNightModeSets());
    stop();  // the thread alone touches the schedule state while it runs
    EXPECT_EQ(0, m_probe.lastSchedule());
}

TEST_F(LprThreadTest, EnteringAWindowSendsTheTimedSchemeWholeEvenWhenItIsCurrent)
{
    simhost::pinClock(7, 0);
    simisp::setDayNight(1);
    restartWithSchemes({{1, plus(window(8, 0, 18, 0), {{KEY_DN_MODE, 2}})}});
    ASSERT_EQ(1, currentScheme()) << "the night scheme runs before the window";
    waitDayNightQueries(3);
    simisp::clearCalls();

    m_root.setDebug(6);
    StdoutCapture output;
    simhost::pinClock(8, 0);
    const size_t whole = busyCommandsFor(m_probe.schemeCopy(1)).size();
    ASSERT_TRUE(waitFor([&] { return ispSets().size() >= whole; }));
    // An iteration under way at the pin may still have asked for the day/night state: only the queries
    // after the window's scheme was sent count.
    const size_t queriesBefore = countIspCalls(IA_CMD_DN_STATE, IA_CMD_OPT_GET);
    const std::string printed = output.text();
    m_root.clearDebug();
    EXPECT_NE(std::string::npos, printed.find("SCHEME: auto switch_to(1)\n")) << printed.substr(0, 2000);
    EXPECT_EQ(1, m_probe.current());
    const std::vector<KeyVal> sets = ispSets();
    EXPECT_EQ(whole, sets.size()) << pairsText(sets);
    EXPECT_EQ(1u, dayNightModeSets());
    EXPECT_EQ(2, valueOf(sets, KEY_DN_MODE)) << "switch_to keeps the scheme's own day/night mode";

    settle(20);
    EXPECT_EQ(sets.size(), ispSets().size()) << "nothing more inside the window";
    EXPECT_EQ(queriesBefore, countIspCalls(IA_CMD_DN_STATE, IA_CMD_OPT_GET)) << "no day/night query inside a window";

    // Leaving the window sends the day/night scheme whole again, with the mode forced to 0.
    simhost::pinClock(18, 0);
    ASSERT_TRUE(waitFor([&] { return ispSets().size() >= 2 * whole; }));
    const std::vector<KeyVal> all = ispSets();
    const std::vector<KeyVal> leaving(all.begin() + (long)sets.size(), all.end());
    EXPECT_EQ(whole, leaving.size()) << pairsText(leaving);
    EXPECT_EQ(0, valueOf(leaving, KEY_DN_MODE));
    EXPECT_EQ(1, m_probe.current());
    stop();
    EXPECT_EQ(0, m_probe.lastSchedule());
}

TEST_F(LprThreadTest, IteratesWhileAHostOperationHoldsTheLock)
{
    start();
    // setParamScheme holds the controller's mutex while it waits for the busy bit to clear.
    m_probe.raiseFlags(SensorControllerProbe::kRestoring);
    std::future<bool> waiting = std::async(std::launch::async, [&] { return m_controller.setParamScheme(2); });
    ASSERT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(50)));
    waitDayNightQueries(10);  // each iteration still asks the ISP: none waits for the mutex
    EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(0)));
    m_probe.dropFlags(SensorControllerProbe::kRestoring);
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(5)));
    EXPECT_TRUE(waiting.get());
}

TEST_F(LprThreadTest, ManualModeMakesNoIspRequests)
{
    start();
    waitDayNightQueries(5);
    ASSERT_TRUE(m_controller.setParamMode(0));
    settle(2);  // an iteration that read the mode before the change may still be under way
    simisp::clearCalls();
    simisp::setDayNight(1);
    settle(20);
    EXPECT_TRUE(simisp::calls().empty()) << simisp::calls().size() << " calls, the first "
                                         << simisp::formatCall(simisp::calls().front());
    EXPECT_EQ(0, m_probe.current());
}

}  // namespace
