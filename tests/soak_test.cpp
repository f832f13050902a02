// Soak: host threads call every host operation at random while the sensor thread switches by a fast clock.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DeviceFixture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PRAXEL_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PRAXEL_SANITIZED_ALLOCATOR 1
#endif
#endif

namespace {

using Clock = std::chrono::steady_clock;

const int kHostThreads = 4;
// No single operation may take this long; the longest are a reset and a wait for the sensor thread's switch.
const double kStallSeconds = 60.0;
// Heap in use may differ this much between the start and the end of the soak (the record of the simulated
// ISP and the recording video module are emptied at every check, so nothing else should stay behind).
const long kHeapGrowthBound = 512 * 1024;

double soakSeconds()
{
    const char* text = getenv("PRAXEL_SOAK_SECONDS");
    const double total = text != nullptr && *text != '\0' ? atof(text) : 10.0;
    return total / 2;  // two machines share the time
}

long heapInUse()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    return (long)mallinfo2().uordblks;
#else
    return (long)mallinfo().uordblks;
#endif
}

long residentBytes()
{
    FILE* statm = fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (statm != nullptr) {
        if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// The host operations, so that a stalled thread can say what it was doing.
enum Op {
    OP_SET_TEXT, OP_SET_ONE, OP_GET_ONE, OP_GET_LIST, OP_GET_ALL, OP_RESTORE, OP_RESTORE_AE, OP_RESET_TO_LAST,
    OP_FLUSH, OP_SET_SCHEME, OP_GET_SCHEME, OP_SET_MODE, OP_GET_MODE, OP_STYLE, OP_RANGE, OP_VERSION,
    OP_SENSOR_CHECK, OP_LENS, OP_LANGUAGE, OP_STATUS, OP_RESET, OP_COUNT
};
const char* const kOpNames[OP_COUNT] = {
    "setParameters(text)", "setParameter", "getParameter", "getParameters", "getAllParameters", "restore",
    "restoreAeMode", "resetToLastParameters", "flush", "setParamScheme", "getParamScheme", "setParamMode",
    "getParamMode", "getUIStyleFile", "getSensorParamRange", "getCameraVerInf", "SensorCheck", "lens commands",
    "getUILanguageFile", "getSensorType", "resetParameters"};
// Relative frequencies; the reset rebuilds the whole controller and is rare on a camera too.
const int kOpWeights[OP_COUNT] = {12, 12, 12, 6, 4, 4, 2, 3, 6, 6, 4, 3, 2, 2, 2, 2, 2, 4, 1, 2, 0};
const int kResetOneIn = 400;

struct Stats {
    std::atomic<long> ops[OP_COUNT] = {};
    std::atomic<long> checked{0};
    std::atomic<long> skipped{0};
    std::atomic<long> flips{0};
    std::atomic<long> schemeChanges{0};  // changes of the current scheme seen between two flips
};

// Host threads pass the gate side by side; a check closes it, waits until every host thread is out, and runs
// alone. A closing check is served before new host operations, so checks come at a steady pace.
class Gate {
public:
    void enter()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return !m_closed; });
        ++m_inside;
    }
    void leave()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        --m_inside;
        m_changed.notify_all();
    }
    void close()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return !m_closed; });
        m_closed = true;
        m_changed.wait(lock, [this] { return m_inside == 0; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_closed = false;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_inside = 0;
    bool m_closed = false;
};

struct Inside {
    explicit Inside(Gate& gate) : m_gate(gate) { m_gate.enter(); }
    ~Inside() { m_gate.leave(); }
    Gate& m_gate;
};

struct Alone {
    explicit Alone(Gate& gate) : m_gate(gate) { m_gate.close(); }
    ~Alone() { m_gate.open(); }
    Gate& m_gate;
};

class SoakTest : public ControllerTest, public ::testing::WithParamInterface<const char*> {
protected:
    SoakTest() : ControllerTest(GetParam()) {}

    // No host operation edits a scheme while a check compares a flushed file with memory.
    Gate m_gate;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_resetsBegun{0};
    std::atomic<int> m_resetsEnded{0};
    std::vector<u32> m_keys;  // the factory keys, schedule keys left out: random edits keep every window valid
    u32 m_schemes = 0;
    Stats m_stats;

    struct Progress {
        std::atomic<int64_t> at{0};
        std::atomic<int> op{-1};
    };
    Progress m_progress[kHostThreads + 1];

    static int64_t now() { return Clock::now().time_since_epoch().count(); }

    void fail(const std::string& what)
    {
        if (!m_failed.exchange(true)) ADD_FAILURE() << what;
        m_stop = true;
    }

    // Scheme 2 is a timed scheme from 13:00 to 14:00 and scheme 0 is not timed, so the clock decides between
    // them (on the plate camera the day/night state decides outside the window). Run alone, under the gate.
    void arrangeSchedule()
    {
        ASSERT_TRUE(m_controller.setParamMode(0));
        storeInScheme(0, "(8000,0)(8001,0)(8002,0)(8003,24)(8004,0)");
        storeInScheme(2, "(8000,1)(8001,13)(8002,0)(8003,14)(8004,0)");
        ASSERT_TRUE(m_controller.setParamMode(1));
    }

    // In manual mode: a sensor iteration that read the automatic mode just before may still switch once,
    // so the edit is made only once the chosen scheme has stayed current over a few iterations.
    void storeInScheme(int scheme, const std::string& text)
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            ASSERT_TRUE(m_controller.setParamScheme(scheme));
            settle(3);
            if (currentScheme() != scheme) continue;
            ASSERT_EQ(SNS_SUCCESS, m_controller.setParameters(text, true));
            ASSERT_EQ(scheme, currentScheme());
            ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
            return;
        }
        FAIL() << "scheme " << scheme << " never stayed current in manual mode";
    }

    int pick(std::mt19937& random)
    {
        std::discrete_distribution<int> weights(kOpWeights, kOpWeights + OP_COUNT);
        if (std::uniform_int_distribution<int>(0, kResetOneIn - 1)(random) == 0) return OP_RESET;
        return weights(random);
    }

    void runOp(int op, std::mt19937& random)
    {
        auto anyKey = [&] { return m_keys[std::uniform_int_distribution<size_t>(0, m_keys.size() - 1)(random)]; };
        auto anyValue = [&] { return std::uniform_int_distribution<int>(0, 100)(random); };
        auto coin = [&] { return std::bernoulli_distribution(0.5)(random); };
        switch (op) {
        case OP_SET_TEXT: {
            std::string text;
            for (int n = std::uniform_int_distribution<int>(1, 4)(random); n > 0; --n)
                text += "(" + std::to_string(anyKey()) + "," + std::to_string(anyValue()) + ")";
            m_controller.setParameters(text, coin());
            break;
        }
        case OP_SET_ONE: m_controller.setParameter((int)anyKey(), anyValue(), coin()); break;
        case OP_GET_ONE: {
            int value = 0;
            // Keys of the scheme, an infrared key the scheme may lack, and one that only the ISP knows.
            const int choice = std::uniform_int_distribution<int>(0, 9)(random);
            const int key = choice < 8 ? (int)anyKey() : (choice == 8 ? KEY_IR_MODE : 4000);
            if (!m_controller.getParameter(key, value)) fail("getParameter(" + std::to_string(key) + ") failed");
            break;
        }
        case OP_GET_LIST: {
            std::string out;
            const std::string ids = "(" + std::to_string(anyKey()) + "," + std::to_string(anyKey()) + ")";
            if (!m_controller.getParameters(ids, out)) fail("getParameters" + ids + " failed");
            break;
        }
        case OP_GET_ALL: {
            std::string out;
            if (!m_controller.getAllParameters(out) || out.empty()) fail("getAllParameters gave nothing");
            break;
        }
        case OP_RESTORE: m_controller.restore((int)anyKey()); break;
        case OP_RESTORE_AE: m_controller.restoreAeMode(); break;
        case OP_RESET_TO_LAST: m_controller.resetToLastParameters(); break;
        case OP_FLUSH: {
            const int result = m_controller.flush();
            if (result != SNS_SUCCESS) fail("flush returned " + std::to_string(result) + " with every window valid");
            break;
        }
        case OP_SET_SCHEME:
            if (!m_controller.setParamScheme(std::uniform_int_distribution<int>(0, (int)m_schemes)(random)))
                fail("setParamScheme refused a valid scheme");
            break;
        case OP_GET_SCHEME: {
            int scheme = -5;
            m_controller.getParamScheme(scheme);
            if (scheme < 0 || scheme > (int)m_schemes) fail("current scheme out of range: " + std::to_string(scheme));
            break;
        }
        case OP_SET_MODE: m_controller.setParamMode(std::bernoulli_distribution(0.8)(random) ? 1 : 0); break;
        case OP_GET_MODE: {
            int mode = -1;
            m_controller.getParamMode(mode);
            if (mode != 0 && mode != 1) fail("scheme mode " + std::to_string(mode));
            break;
        }
        case OP_STYLE:
            if (m_controller.getUIStyleFile().find("<ImageSetting") == std::string::npos) fail("style lost its root");
            break;
        case OP_RANGE: {
            int defaultValue = 0;
            std::string range;
            m_controller.getSensorParamRange(coin() ? KEY_MAX_SHUTTER : KEY_IRIS_POSITION, defaultValue, range);
            break;
        }
        case OP_VERSION: {
            std::string version;
            if (!m_controller.getCameraVerInf(version) || version.empty()) fail("no camera version");
            break;
        }
        case OP_SENSOR_CHECK: {
            std::string text = "(1,2,3)";
            m_controller.SensorCheck(text);
            break;
        }
        case OP_LENS: {
            int position = 0, ratio = 0, state = 0;
            m_controller.zoomIn();
            m_controller.focusFar();
            m_controller.getZoomValue(position, ratio);
            m_controller.getDNMode(state);
            break;
        }
        case OP_LANGUAGE: m_controller.getUILanguageFile(0); break;
        case OP_STATUS: {
            if (m_controller.getSensorType() != m_module.getModuleId())
                fail("getSensorType gave " + std::to_string(m_controller.getSensorType()));
            // A reset on another thread stops and starts the controller: status 0 is its truth meanwhile. Every
            // reset begun before the status was read and not ended before the read began may overlap it.
            const int endedBefore = m_resetsEnded;
            const int status = m_controller.getSensorStatus();
            if (status != 1 && m_resetsBegun == endedBefore) fail("the started controller reports status 0");
            break;
        }
        case OP_RESET:
            ++m_resetsBegun;
            m_controller.resetParameters();
            ++m_resetsEnded;
            break;
        }
    }

    void hostThread(int index)
    {
        std::mt19937 random((unsigned)(index * 7919 + 17));
        while (!m_stop) {
            const int op = pick(random);
            m_progress[index].op = op;
            {
                Inside inside(m_gate);
                runOp(op, random);
            }
            if (op == OP_RESET) {
                // The reset brought the factory schedule back; arrange the test's own again, alone.
                Alone alone(m_gate);
                arrangeSchedule();
            }
            ++m_stats.ops[op];
            m_progress[index].at = now();
        }
        m_progress[index].op = -1;
    }

    // With every host thread held at the gate and the sensor thread kept from switching (a claimed busy bit:
    // a switch under way ends first), the flushed file must equal the scheme in memory. A switch records
    // the values its handlers rewrite, so one landing between the flush and the reading would change the
    // scheme after it was stored.
    void checkFlushedScheme()
    {
        Alone alone(m_gate);
        m_probe.claimFlag(SensorControllerProbe::kRestoring);
        int before = -5, after = -5;
        m_controller.getParamScheme(before);
        const int result = m_controller.flush();
        m_controller.getParamScheme(after);
        if (before != after) fail("the scheme changed while no switch could start");
        if (before < 0 || before > (int)m_schemes) fail("current scheme out of range: " + std::to_string(before));
        if (result != SNS_SUCCESS) fail("flush returned " + std::to_string(result));
        if (before == after && before < (int)m_schemes) {
            const std::vector<KeyVal> file = readSchemeFile(m_root, before);
            const std::vector<KeyVal> memory = m_probe.schemeCopy(before);
            if (!samePairs(file, memory))
                fail("scheme " + std::to_string(before) + " flushed as " + pairsText(file) + "\n  but memory holds " +
                     pairsText(memory));
            ++m_stats.checked;
        } else {
            ++m_stats.skipped;
        }
        m_probe.dropFlags(SensorControllerProbe::kRestoring);
        simisp::clearCalls();
        m_video.clearNotifications();
    }

    void checkerThread()
    {
        const int index = kHostThreads;
        while (!m_stop) {
            m_progress[index].op = OP_FLUSH;
            checkFlushedScheme();
            m_progress[index].at = now();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_progress[index].op = -1;
    }

    // Flips the pinned clock in and out of scheme 2's window and the ISP between day and night.
    void weatherThread()
    {
        std::mt19937 random(4242);
        bool inWindow = false;
        int seen = m_probe.current();
        while (!m_stop) {
            inWindow = !inWindow;
            if (inWindow) simhost::pinClock(13, 30);
            else simhost::pinClock(12, 0);
            simisp::setDayNight(std::bernoulli_distribution(0.5)(random) ? 1 : 0);
            ++m_stats.flips;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 40)(random)));
            const int current = m_probe.current();
            if (current != seen) ++m_stats.schemeChanges;
            seen = current;
        }
    }

    // Nothing hangs: every thread finishes an operation within the bound. A hung library cannot be recovered
    // from inside the process, so the watchdog names the operations and stops it.
    void watchdogThread()
    {
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int64_t limit = std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(kStallSeconds)).count();
            for (int i = 0; i <= kHostThreads; ++i) {
                const int op = m_progress[i].op;
                if (op >= 0 && now() - m_progress[i].at > limit) {
                    fprintf(stderr, "soak: thread %d stalled for %.0f s in %s; every thread now:\n", i, kStallSeconds,
                            kOpNames[op]);
                    for (int j = 0; j <= kHostThreads; ++j)
                        fprintf(stderr, "  thread %d: %s\n", j, m_progress[j].op >= 0 ? kOpNames[m_progress[j].op] : "-");
                    fflush(stderr);
                    abort();
                }
            }
        }
    }
};

TEST_P(SoakTest, HostThreadsAndTheSensorThreadNeitherHangNorLoseAFlushNorGrowTheHeap)
{
    start();
    m_schemes = schemeSum();
    ASSERT_GE(m_schemes, 3u);
    for (const KeyVal& pair : m_probe.schemeCopy(0))
        if (!isScheduleKey(pair.key)) m_keys.push_back(pair.key);
    ASSERT_FALSE(m_keys.empty());
    arrangeSchedule();

    for (Progress& p : m_progress) p.at = now();
    std::vector<std::thread> threads;
    std::thread watchdog([this] { watchdogThread(); });
    std::thread weather([this] { weatherThread(); });
    for (int i = 0; i < kHostThreads; ++i) threads.emplace_back([this, i] { hostThread(i); });
    threads.emplace_back([this] { checkerThread(); });

    // The first tenth warms every cache and static text up; the heap is measured from then on.
    const double seconds = soakSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 10));
    long heapStart = 0, residentStart = 0;
    {
        Alone alone(m_gate);
        simisp::clearCalls();
        m_video.clearNotifications();
        heapStart = heapInUse();
        residentStart = residentBytes();
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds * 9 / 10));
    m_stop = true;
    for (std::thread& t : threads) t.join();
    weather.join();
    watchdog.join();

    simisp::clearCalls();
    m_video.clearNotifications();
    const long heapEnd = heapInUse();
    const long residentEnd = residentBytes();

    // At rest, in manual mode: every user scheme flushes to exactly what memory holds.
    ASSERT_TRUE(m_controller.setParamMode(0));
    for (u32 s = 0; s < m_schemes; ++s) {
        ASSERT_TRUE(m_controller.setParamScheme((int)s));
        ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
        EXPECT_TRUE(samePairs(readSchemeFile(m_root, (int)s), m_probe.schemeCopy((int)s))) << "scheme " << s;
    }

    long total = 0;
    std::string counts;
    for (int op = 0; op < OP_COUNT; ++op) {
        total += m_stats.ops[op];
        counts += std::string(op ? ", " : "") + kOpNames[op] + " " + std::to_string(m_stats.ops[op].load());
    }
    printf("soak on %s, %.1f s: %ld host operations (%s); %ld flush checks against memory (%ld skipped for a "
           "switch), %ld clock and day/night flips, %ld changes of the current scheme seen; heap in use %ld -> %ld "
           "bytes, resident %ld -> %ld kB\n",
           GetParam(), seconds, total, counts.c_str(), m_stats.checked.load(), m_stats.skipped.load(),
           m_stats.flips.load(), m_stats.schemeChanges.load(), heapStart, heapEnd, residentStart / 1024,
           residentEnd / 1024);
    EXPECT_GT(m_stats.checked.load(), 0);
    for (int op = 0; op < OP_COUNT; ++op) {
        if (kOpWeights[op] > 0) {
            EXPECT_GT(m_stats.ops[op].load(), 0) << kOpNames[op] << " never ran";
        }
    }
#ifndef PRAXEL_SANITIZED_ALLOCATOR
    // The sanitizers keep freed blocks in quarantine and bypass the C library's counters; LeakSanitizer
    // covers leaks in those runs instead.
    EXPECT_LT(heapEnd - heapStart, kHeapGrowthBound) << "the heap grew over the soak";
#endif
}

INSTANTIATE_TEST_SUITE_P(Machines, SoakTest, ::testing::Values("camera", "lpr"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// One walk through every host operation, then uinit, init again and the walk once more: the small test that
// memcheck runs over the whole lifecycle.
class LifecycleWalk : public ControllerTest {
protected:
    void walk()
    {
        std::string text;
        int value = 0, position = 0, ratio = 0;
        EXPECT_EQ(SNS_SUCCESS, m_controller.setParameters("(34,40)(2337,41)", true));
        EXPECT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_CONTRAST, 42, true));
        EXPECT_TRUE(m_controller.getParameter(KEY_BRIGHTNESS, value));
        EXPECT_EQ(40, value);
        EXPECT_TRUE(m_controller.getParameters("(34,2337,2353)", text));
        EXPECT_EQ("(34,40)(2337,41)(2353,42)", text);
        text.clear();
        EXPECT_TRUE(m_controller.getAllParameters(text));
        EXPECT_NE(std::string::npos, text.find("(2353,42)"));
        EXPECT_EQ(SNS_SUCCESS, m_controller.flush());
        EXPECT_EQ(42, valueOf(readSchemeFile(m_root, 0), KEY_CONTRAST));
        EXPECT_EQ(SNS_SUCCESS, m_controller.restore(KEY_CONTRAST));
        EXPECT_TRUE(m_controller.restoreAeMode());
        EXPECT_TRUE(m_controller.resetToLastParameters());
        EXPECT_TRUE(m_controller.setParamMode(0));
        EXPECT_TRUE(m_controller.setParamScheme(1));
        EXPECT_TRUE(m_controller.getParamScheme(value));
        EXPECT_EQ(1, value);
        EXPECT_TRUE(m_controller.getParamMode(value));
        EXPECT_EQ(0, value);
        EXPECT_NE(std::string::npos, m_controller.getUIStyleFile().find("<ImageSetting"));
        std::string range;
        EXPECT_TRUE(m_controller.getSensorParamRange(KEY_MAX_SHUTTER, value, range));
        EXPECT_FALSE(range.empty());
        EXPECT_TRUE(m_controller.getCameraVerInf(text));
        text = "(5,2,7)";
        EXPECT_EQ(0, m_controller.SensorCheck(text));
        EXPECT_TRUE(m_controller.zoomIn());
        EXPECT_TRUE(m_controller.getZoomValue(position, ratio));
        EXPECT_TRUE(m_controller.getDNMode(value));
        EXPECT_EQ("", m_controller.getUILanguageFile(0));
        EXPECT_TRUE(m_controller.setParamMode(1));
    }
};

TEST_F(LifecycleWalk, EveryHostOperationBeforeAndAfterARestartAndAReset)
{
    start();
    walk();
    stop();
    start(m_module);
    EXPECT_EQ(42, valueOf(m_probe.schemeCopy(0), KEY_CONTRAST)) << "the flushed edit came back";
    walk();
    EXPECT_TRUE(m_controller.resetParameters());
    EXPECT_EQ(0, currentScheme());
    walk();
}

}  // namespace
