// Host threads and the sensor thread switching schemes at once: no deadlock, a valid scheme throughout,
// and an ISP that ends holding the current scheme.
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DeviceFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

const double kRunSeconds = 3.0;

class StressTest : public ControllerTest {};

TEST_F(StressTest, HostChoicesAndTimedSwitchesNeverOverlapOrDeadlock)
{
    simhost::pinClock(7, 0);
    // Every scheme differs from the others in plain keys, so that every switch has something to send.
    restartWithSchemes({{0, {{KEY_SCHEME_ENABLE, 0}}},
                        {1, {{KEY_BRIGHTNESS, 61}, {KEY_SATURATION, 71}}},
                        {2,
                         {{KEY_SCHEME_ENABLE, 1},
                          {KEY_SCHEME_START_HOUR, 8},
                          {KEY_SCHEME_END_HOUR, 18},
                          {KEY_BRIGHTNESS, 62},
                          {KEY_CONTRAST, 72}}},
                        {3, {{KEY_BRIGHTNESS, 63}, {KEY_SHARPNESS, 73}}}});
    const int highest = (int)schemeSum();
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
    EXPECT_EQ(0u, m_probe.flags() & SensorControllerProbe::kBusy);
    EXPECT_GT(countIspCalls(KEY_BRIGHTNESS, IA_CMD_OPT_SET), 50u) << "the run made few switches";

    // Left alone in automatic mode, the thread settles on the timed scheme, and the ISP holds what the
    // current scheme holds: no two switches ever interleaved their pairs.
    ASSERT_TRUE(m_controller.setParamMode(1));
    simhost::pinClock(12, 0);
    ASSERT_TRUE(waitFor([&] { return m_probe.current() == 2; }));
    settle(5);
    ASSERT_EQ(2, currentScheme());
    for (const KeyVal& pair : m_probe.schemeCopy(2))
        if (isPlainKey(pair.key))
            EXPECT_EQ(pair.value, simisp::value(commandOfKey(pair.key))) << "key " << pair.key;
}

}  // namespace
