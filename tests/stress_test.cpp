// Host threads and the sensor thread switching schemes at once: no deadlock, a valid scheme throughout,
// and an ISP that ends holding the current scheme.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CallbackModule.h"
#include "DeviceFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

const double kRunSeconds = 3.0;

// Watches every switch from inside: the mirror notification comes on the switching thread, after the pairs
// that precede the mirror in the scheme were sent. Without an overlapping switch, the scheme current then is
// the one being sent, and the ISP already holds its values for those earlier keys. Notifying slowly
// stretches every switch, so that an overlap would have time to show. A discard of unsaved edits runs beside
// a switch, key by key: a key the discard holds when the switch passes it gets the current scheme's value
// when the discard lets it go, so while a discard runs the earlier keys may still be on their way.
class SwitchWatchingModule : public simhost::RecordingVideoModule {
public:
    explicit SwitchWatchingModule(SensorControllerProbe& probe) : m_probe(probe) {}

    int notifySensorParam(int key, int value) override
    {
        if (key == KEY_MIRROR) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            const bool discarding = (m_probe.flags() & SensorControllerProbe::kRestoring) != 0;
            const int current = m_probe.current();
            const std::vector<KeyVal> scheme = m_probe.schemeCopy(current);
            std::string fault;
            if (scheme.empty() || valueOf(scheme, KEY_MIRROR) != value)
                fault = "mirror " + std::to_string(value) + " sent while scheme " + std::to_string(current) +
                        " was current";
            for (u32 earlier : {KEY_BRIGHTNESS, KEY_SATURATION, KEY_CONTRAST, KEY_SHARPNESS})
                if (fault.empty() && !discarding && simisp::value(earlier) != valueOf(scheme, earlier))
                    fault = "key " + std::to_string(earlier) + " holds " + std::to_string(simisp::value(earlier)) +
                            " while scheme " + std::to_string(current) + " is being sent";
            if (!fault.empty()) {
                std::lock_guard<std::mutex> guard(m_lock);
                if (m_fault.empty()) m_fault = fault;
            }
            ++m_mirrors;
        }
        return RecordingVideoModule::notifySensorParam(key, value);
    }

    std::string fault()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_fault;
    }
    long mirrors() const { return m_mirrors.load(); }

private:
    SensorControllerProbe& m_probe;
    std::mutex m_lock;
    std::string m_fault;  // the first overlap seen
    std::atomic<long> m_mirrors{0};
};

class StressTest : public ControllerTest {
protected:
    SwitchWatchingModule m_watcher{m_probe};  // outlives the TearDown that stops the thread
};

TEST_F(StressTest, HostChoicesAndTimedSwitchesNeverOverlapOrDeadlock)
{
    simhost::pinClock(7, 0);
    // Every scheme differs from the others in plain keys, so that every switch has something to send.
    restartWithSchemes({{0, {{KEY_SCHEME_ENABLE, 0}}},
                        {1, {{KEY_BRIGHTNESS, 61}, {KEY_SATURATION, 71}, {KEY_MIRROR, 1}}},
                        {2,
                         {{KEY_SCHEME_ENABLE, 1},
                          {KEY_SCHEME_START_HOUR, 8},
                          {KEY_SCHEME_END_HOUR, 18},
                          {KEY_BRIGHTNESS, 62},
                          {KEY_CONTRAST, 72},
                          {KEY_MIRROR, 2}}},
                        {3, {{KEY_BRIGHTNESS, 63}, {KEY_SHARPNESS, 73}, {KEY_MIRROR, 3}}}});
    m_controller.setVideoStreamModule(&m_watcher);
    const int highest = (int)schemeSum();
    simhost::setWaitScale(0.001);  // the thread iterates every millisecond here, to meet the host more often
    std::vector<std::vector<KeyVal>> schemesBefore;
    for (int s = 0; s <= highest; ++s) schemesBefore.push_back(m_probe.schemeCopy(s));
    std::atomic<bool> done{false};
    std::atomic<int> badScheme{0};  // 0 while every scheme seen was valid, else the first bad one + 1000
    auto checkScheme = [&](int scheme) {
        if (scheme < 0 || scheme > highest) {
            int none = 0;
            badScheme.compare_exchange_strong(none, scheme + 1000);
        }
    };

    auto chooser = [&](unsigned seed) {
        std::mt19937 random(seed);
        long rounds = 0;
        while (!done.load()) {
            m_controller.setParamScheme((int)(random() % (unsigned)(highest + 1)));
            ++rounds;
        }
        return rounds;
    };
    auto moder = [&] {
        std::mt19937 random(7);
        long rounds = 0;
        while (!done.load()) {
            m_controller.setParamMode((int)(random() % 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            ++rounds;
        }
        return rounds;
    };
    auto clockFlipper = [&] {
        long rounds = 0;
        while (!done.load()) {
            simhost::pinClock(rounds % 2 == 0 ? 12 : 7, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            ++rounds;
        }
        return rounds;
    };
    auto reader = [&] {
        long rounds = 0;
        while (!done.load()) {
            int scheme = -1;
            m_controller.getParamScheme(scheme);
            checkScheme(scheme);
            std::string out;
            m_controller.getParameters("(34,2337,2353)", out);
            std::string check = "(1,2,3)";
            m_controller.SensorCheck(check);
            m_controller.flush();
            m_controller.resetToLastParameters();
            ++rounds;
        }
        return rounds;
    };
    auto watcher = [&] {
        long rounds = 0;
        while (!done.load()) {
            checkScheme(m_probe.current());
            std::this_thread::yield();
            ++rounds;
        }
        return rounds;
    };

    std::vector<std::future<long>> workers;
    workers.push_back(std::async(std::launch::async, chooser, 1u));
    workers.push_back(std::async(std::launch::async, chooser, 2u));
    workers.push_back(std::async(std::launch::async, moder));
    workers.push_back(std::async(std::launch::async, clockFlipper));
    workers.push_back(std::async(std::launch::async, reader));
    workers.push_back(std::async(std::launch::async, watcher));
    std::this_thread::sleep_for(std::chrono::duration<double>(kRunSeconds));
    done = true;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    for (std::future<long>& worker : workers) {
        if (worker.wait_until(deadline) != std::future_status::ready) {
            // A hung worker cannot be joined; end the run here rather than hang the suite.
            fprintf(stderr, "stress: a worker did not finish: deadlock between the host and the sensor thread\n");
            fflush(stderr);
            abort();
        }
        EXPECT_GT(worker.get(), 0) << "every worker made progress";
    }
    EXPECT_EQ(0, badScheme.load()) << "an invalid scheme " << badScheme.load() - 1000 << " was current";
    EXPECT_EQ("", m_watcher.fault()) << "two switches overlapped";
    EXPECT_GT(m_watcher.mirrors(), 50) << "the run made few switches";
    // No busy bit stays set: once a switch the thread was making when the workers stopped has ended.
    EXPECT_TRUE(waitFor([&] { return (m_probe.flags() & SensorControllerProbe::kBusy) == 0; }))
        << "busy bits left set: " << (m_probe.flags() & SensorControllerProbe::kBusy);
    // Nothing edited the schemes: a switch that recorded its pairs into another switch's scheme would show.
    for (int s = 0; s <= highest; ++s)
        EXPECT_TRUE(samePairs(schemesBefore[s], m_probe.schemeCopy(s))) << "scheme " << s << " changed";

    // Left alone in automatic mode, the thread settles on the timed scheme, and the ISP holds what the
    // current scheme holds: no two switches ever interleaved their pairs.
    ASSERT_TRUE(m_controller.setParamMode(1));
    simhost::pinClock(12, 0);
    // At noon nothing but scheme 2 is due: once it is current and its switch has ended, nothing moves.
    ASSERT_TRUE(waitFor([&] {
        return m_probe.current() == 2 && (m_probe.flags() & SensorControllerProbe::kBusy) == 0;
    }));
    settle(2);
    ASSERT_EQ(2, currentScheme());
    for (const KeyVal& pair : m_probe.schemeCopy(2)) {
        if (isPlainKey(pair.key)) {
            EXPECT_EQ(pair.value, simisp::value(commandOfKey(pair.key))) << "key " << pair.key;
        }
    }
}

// A host set meeting a switch of the sensor thread that is under way: the thread is held inside the mirror
// notification of its switch (after it read the scheme's mirror, before it sent it) while the host sets the
// mirror. The set returns at once, without polling: the switch holds the key, so the set is left to it and
// applied right after the switch's own mirror. It is recorded in the scheme the switch makes current, and the
// ISP ends holding it, also after a switch away and back.
class HostSetDuringSwitchTest : public ControllerTest {
protected:
    explicit HostSetDuringSwitchTest(const std::string& machine = "camera") : ControllerTest(machine) {}

    void startAtSeven(const std::vector<KeyVal>& moreInSchemeOne = {})
    {
        simhost::pinClock(7, 0);
        restartWithSchemes(timedMirrorSchemes(moreInSchemeOne));
        ASSERT_EQ(0, currentScheme());
        m_controller.setVideoStreamModule(&m_holder);
    }

    // In manual mode the test makes the scheme current: the ISP holds its mirror, which a flush stores.
    void expectMirrorOnceCurrent(int scheme, s32 mirror)
    {
        ASSERT_TRUE(m_controller.setParamMode(0));
        ASSERT_TRUE(m_controller.setParamScheme(scheme));
        EXPECT_EQ(mirror, simisp::value(KEY_MIRROR)) << "scheme " << scheme;
        ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
        EXPECT_EQ(mirror, valueOf(readSchemeFile(m_root, scheme), KEY_MIRROR)) << "scheme " << scheme;
    }

    CallbackModule m_holder;  // outlives the TearDown that stops the thread
};

// The switches of the sensor thread: a timed window opening on an ordinary camera (the differences), on a
// plate-recognition camera (the timed scheme whole), and the plate-recognition camera's ISP turning to night
// (the night scheme whole, from a copy with the day/night mode at 0).
struct DueSwitch {
    const char* name;
    const char* machine;
    std::function<void()> makeDue;
};
void PrintTo(const DueSwitch& c, std::ostream* os) { *os << c.name; }

const DueSwitch kDueSwitches[] = {
    {"TimedWindow", "camera", [] { simhost::pinClock(12, 0); }},
    {"PlateCameraWindow", "lpr", [] { simhost::pinClock(12, 0); }},
    {"PlateCameraNight", "lpr", [] { simisp::setDayNight(1); }},
};

// The first key after the mirror in the schemes' order that is sent as it is (not the day/night mode, which
// the night switch sends as 0): a switch held at the mirror has not reached it yet.
u32 plainKeyAfterMirror(const std::vector<KeyVal>& order)
{
    auto mirror = std::find_if(order.begin(), order.end(), [](const KeyVal& p) { return p.key == KEY_MIRROR; });
    auto later = std::find_if(mirror, order.end(),
                              [](const KeyVal& p) { return p.key != KEY_DN_MODE && isPlainKey(p.key); });
    return later != order.end() ? later->key : 0;
}

// A host set made while a switch is held in its mirror notification: of the mirror itself (the key under way,
// left to the switch), or of a key the switch reaches later (and would send from the scheme as it read it).
struct HeldSwitchCase {
    DueSwitch due;
    bool keyUnderWay;
    std::string name;
};
void PrintTo(const HeldSwitchCase& c, std::ostream* os) { *os << c.name; }

std::vector<HeldSwitchCase> heldSwitchCases()
{
    std::vector<HeldSwitchCase> cases;
    for (const DueSwitch& due : kDueSwitches)
        for (bool underWay : {true, false})
            cases.push_back({due, underWay, std::string(due.name) + (underWay ? "_TheKeyUnderWay" : "_AKeyNotYetReached")});
    return cases;
}

class HeldSwitchTest : public HostSetDuringSwitchTest, public ::testing::WithParamInterface<HeldSwitchCase> {
protected:
    HeldSwitchTest() : HostSetDuringSwitchTest(GetParam().due.machine) {}
};

TEST_P(HeldSwitchTest, ASetThatSucceededIsNeverLostToTheSwitch)
{
    const HeldSwitchCase& c = GetParam();
    simhost::pinClock(7, 0);
    start();
    const u32 later = plainKeyAfterMirror(m_probe.schemeCopy(0));
    ASSERT_NE(0u, later) << "no plain key after the mirror";
    const u32 key = c.keyUnderWay ? (u32)KEY_MIRROR : later;
    const s32 value = c.keyUnderWay ? 3 : 77;
    // Scheme 1 holds its own value of the later key, so that the switch sends it.
    startAtSeven({{later, 61}});
    const s32 inZero = valueOf(m_probe.schemeCopy(0), key);
    m_holder.holdAt(KEY_MIRROR, CallbackModule::kSensorThread);
    c.due.makeDue();
    ASSERT_TRUE(m_holder.waitEntered());  // the thread is switching to scheme 1, its mirror read but not yet sent
    ASSERT_EQ(1, m_probe.current());

    const unsigned long waitsBefore = simhost::waitCalls();
    std::future<int> set = std::async(std::launch::async, [&] { return m_controller.setParameter((int)key, value, true); });
    ASSERT_EQ(std::future_status::ready, set.wait_for(std::chrono::seconds(30))) << "the set waited for the switch";
    EXPECT_EQ(SNS_SUCCESS, set.get());
    EXPECT_EQ(waitsBefore, simhost::waitCalls()) << "the set polled";
    m_holder.release();
    ASSERT_TRUE(waitFor([&] { return (m_probe.flags() & SensorControllerProbe::kBusy) == 0; }));

    EXPECT_EQ(1, currentScheme());
    EXPECT_EQ(value, valueOf(m_probe.schemeCopy(1), key)) << "the set was not recorded in the current scheme";
    EXPECT_EQ(inZero, valueOf(m_probe.schemeCopy(0), key)) << "the scheme that was left keeps its own";
    EXPECT_EQ(value, simisp::value(commandOfKey(key))) << "the ISP does not hold what the set applied";
    ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
    EXPECT_EQ(value, valueOf(readSchemeFile(m_root, 1), key)) << "the file does not hold what the set applied";
    if (c.keyUnderWay) {
        std::vector<s32> mirrors;
        for (const KeyVal& sent : ispSets())
            if (sent.key == KEY_MIRROR) mirrors.push_back(sent.value);
        ASSERT_LE(2u, mirrors.size());
        EXPECT_EQ(1, mirrors[mirrors.size() - 2]) << "the switch's own mirror went first";
    }

    // Away and back: the scheme's value is sent again.
    if (c.keyUnderWay) {
        expectMirrorOnceCurrent(0, 0);
        expectMirrorOnceCurrent(1, 3);
    }
    m_controller.setVideoStreamModule(&m_video);
}

INSTANTIATE_TEST_SUITE_P(Switches, HeldSwitchTest, ::testing::ValuesIn(heldSwitchCases()), CaseName());

// A parameter reset meeting a switch of the sensor thread held inside its mirror notification: the reset waits
// only for that pair, without the lock (the module may call the controller meanwhile), and the switch sends
// nothing after it, since the reset applies the factory scheme next.
TEST_F(HostSetDuringSwitchTest, AResetWaitsForThePairUnderWayOnlyAndWithoutTheLock)
{
    simhost::pinClock(7, 0);
    start();
    const std::vector<KeyVal> order = m_probe.schemeCopy(0);
    auto mirror = std::find_if(order.begin(), order.end(), [](const KeyVal& p) { return p.key == KEY_MIRROR; });
    auto later = std::find_if(mirror, order.end(), [](const KeyVal& p) { return p.key != KEY_MIRROR && isPlainKey(p.key); });
    ASSERT_TRUE(later != order.end()) << "no plain key after the mirror";
    const u32 laterKey = later->key;
    startAtSeven({{laterKey, 77}});
    m_holder.holdAt(KEY_MIRROR, CallbackModule::kSensorThread);
    simhost::pinClock(12, 0);
    ASSERT_TRUE(m_holder.waitEntered());

    std::future<bool> reset = std::async(std::launch::async, [&] { return m_controller.resetParameters(); });
    ASSERT_TRUE(waitFor([&] { return (m_probe.flags() & SensorControllerProbe::kResetting) != 0; }));
    std::future<bool> reading = std::async(std::launch::async, [&] {
        int value = -1;
        return m_controller.getParameter(KEY_BRIGHTNESS, value);
    });
    if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        fprintf(stderr, "HostSetDuringSwitchTest: the reset holds the lock while it waits for the switch\n");
        abort();  // the reading cannot end while the held switch waits: nothing can stop either
    }
    EXPECT_TRUE(reading.get());
    EXPECT_EQ(std::future_status::timeout, reset.wait_for(std::chrono::seconds(0))) << "the pair is still under way";
    m_holder.release();
    ASSERT_EQ(std::future_status::ready, reset.wait_for(std::chrono::seconds(60)));
    EXPECT_TRUE(reset.get());
    for (const KeyVal& set : ispSets())
        EXPECT_FALSE(set.key == commandOfKey(laterKey) && set.value == 77) << "the switch went on after the reset began";
    EXPECT_EQ(0, currentScheme());
    m_controller.setVideoStreamModule(&m_video);
}

// The other way round: the host set is under way, held inside its own mirror notification (after it read the
// current scheme, before it sent the mirror), while a switch falls due: the clock moves into scheme 1's window
// (on an ordinary camera, and on a plate-recognition camera, which then sends the timed scheme whole), or the
// plate-recognition camera's ISP turns to night. The sensor thread starts no switch while a host set runs;
// once the set has ended it switches. The value belongs to scheme 0, where the set was made; scheme 1 keeps
// its own, and the ISP holds scheme 1's once it is current.
class SwitchDueDuringHostSetTest : public HostSetDuringSwitchTest, public ::testing::WithParamInterface<DueSwitch> {
protected:
    SwitchDueDuringHostSetTest() : HostSetDuringSwitchTest(GetParam().machine) {}
};

TEST_P(SwitchDueDuringHostSetTest, ComesAfterItAndKeepsBothSchemes)
{
    startAtSeven();
    m_holder.holdAt(KEY_MIRROR, CallbackModule::kHostThread);
    std::future<int> set = std::async(std::launch::async, [&] { return m_controller.setParameter(KEY_MIRROR, 3, true); });
    ASSERT_TRUE(m_holder.waitEntered());
    GetParam().makeDue();
    settle(2);
    EXPECT_EQ(0, m_probe.current()) << "a switch started during the host set";
    m_holder.release();
    ASSERT_EQ(std::future_status::ready, set.wait_for(std::chrono::seconds(30)));
    EXPECT_EQ(SNS_SUCCESS, set.get());
    ASSERT_TRUE(waitFor([&] {
        return m_probe.current() == 1 && (m_probe.flags() & SensorControllerProbe::kBusy) == 0;
    })) << "no switch after the set";

    EXPECT_EQ(3, valueOf(m_probe.schemeCopy(0), KEY_MIRROR)) << "the set belongs to the scheme it was made in";
    EXPECT_EQ(1, valueOf(m_probe.schemeCopy(1), KEY_MIRROR)) << "the new scheme keeps its own";
    EXPECT_EQ(1, simisp::value(KEY_MIRROR)) << "the ISP holds the current scheme's";
    expectMirrorOnceCurrent(1, 1);
    expectMirrorOnceCurrent(0, 3);
    m_controller.setVideoStreamModule(&m_video);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchDueDuringHostSetTest,
    ::testing::ValuesIn(kDueSwitches),
    CaseName());

// A switch that starts while the host set is held anyway (switch_to called directly, as the reset does): it
// passes the key the set holds, and the key is settled once the set ends. The set's value stays with scheme 0,
// where it was made, and the ISP ends holding scheme 1's mirror.
TEST_F(HostSetDuringSwitchTest, AKeyASwitchPassesWhileAHostSetHoldsItEndsAsTheCurrentSchemeSays)
{
    startAtSeven();
    ASSERT_TRUE(m_controller.setParamMode(0));
    m_holder.holdAt(KEY_MIRROR, CallbackModule::kHostThread);
    std::future<int> set = std::async(std::launch::async, [&] { return m_controller.setParameter(KEY_MIRROR, 3, true); });
    ASSERT_TRUE(m_holder.waitEntered());
    std::future<int> switching = std::async(std::launch::async, [&] { return m_controller.switch_to(1); });
    ASSERT_EQ(std::future_status::ready, switching.wait_for(std::chrono::seconds(30))) << "the switch waited for the set";
    EXPECT_EQ(SNS_SUCCESS, switching.get());
    EXPECT_EQ(0, simisp::value(KEY_MIRROR)) << "the switch sent the key the set holds";
    m_holder.release();
    ASSERT_EQ(std::future_status::ready, set.wait_for(std::chrono::seconds(30)));
    EXPECT_EQ(SNS_SUCCESS, set.get());

    EXPECT_EQ(3, valueOf(m_probe.schemeCopy(0), KEY_MIRROR));
    EXPECT_EQ(1, valueOf(m_probe.schemeCopy(1), KEY_MIRROR));
    EXPECT_EQ(1, simisp::value(KEY_MIRROR)) << "the ISP keeps the set's value while scheme 1 is current";
    m_controller.setVideoStreamModule(&m_video);
}

}  // namespace
