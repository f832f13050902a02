// Host threads and the sensor thread switching schemes at once: no deadlock, a valid scheme throughout,
// and an ISP that ends holding the current scheme.
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DeviceFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

const double kRunSeconds = 3.0;

// Watches every switch from inside: the mirror notification comes on the switching thread, after the pairs
// that precede the mirror in the scheme were sent. Without an overlapping switch, the scheme current then is
// the one being sent, and the ISP already holds its values for those earlier keys. Notifying slowly
// stretches every switch, so that an overlap would have time to show.
class SwitchWatchingModule : public simhost::RecordingVideoModule {
public:
    explicit SwitchWatchingModule(SensorControllerProbe& probe) : m_probe(probe) {}

    int notifySensorParam(int key, int value) override
    {
        if (key == KEY_MIRROR) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            const int current = m_probe.current();
            const std::vector<KeyVal> scheme = m_probe.schemeCopy(current);
            std::string fault;
            if (scheme.empty() || valueOf(scheme, KEY_MIRROR) != value)
                fault = "mirror " + std::to_string(value) + " sent while scheme " + std::to_string(current) +
                        " was current";
            for (u32 earlier : {KEY_BRIGHTNESS, KEY_SATURATION, KEY_CONTRAST, KEY_SHARPNESS})
                if (fault.empty() && simisp::value(earlier) != valueOf(scheme, earlier))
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
    EXPECT_EQ(0u, m_probe.flags() & SensorControllerProbe::kBusy);
    // Nothing edited the schemes: a switch that recorded its pairs into another switch's scheme would show.
    for (int s = 0; s <= highest; ++s)
        EXPECT_TRUE(samePairs(schemesBefore[s], m_probe.schemeCopy(s))) << "scheme " << s << " changed";

    // Left alone in automatic mode, the thread settles on the timed scheme, and the ISP holds what the
    // current scheme holds: no two switches ever interleaved their pairs.
    ASSERT_TRUE(m_controller.setParamMode(1));
    simhost::pinClock(12, 0);
    ASSERT_TRUE(waitFor([&] { return m_probe.current() == 2; }));
    settle(5);
    ASSERT_EQ(2, currentScheme());
    for (const KeyVal& pair : m_probe.schemeCopy(2)) {
        if (isPlainKey(pair.key)) {
            EXPECT_EQ(pair.value, simisp::value(commandOfKey(pair.key))) << "key " << pair.key;
        }
    }
}

}  // namespace
