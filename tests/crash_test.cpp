// A controller that flushes schemes in a loop is killed at random moments: every scheme file stays old or new, whole.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Bounded.h"
#include "DeviceFixture.h"

namespace {

const int kDefaultKills = 30;
const u32 kEditedKeys[] = {KEY_BRIGHTNESS, KEY_CONTRAST, KEY_SATURATION, KEY_SHARPNESS};

int envNumber(const char* name, int fallback)
{
    const char* text = getenv(name);
    return text != nullptr && *text != '\0' ? atoi(text) : fallback;
}

std::string bytesOf(const std::vector<KeyVal>& pairs)
{
    return std::string(reinterpret_cast<const char*>(pairs.data()), pairs.size() * sizeof(KeyVal));
}

// The two contents that the flushing process alternates between for scheme s: the stored scheme with the
// edited keys at values that differ per scheme and per generation (and from every factory value of 50).
std::vector<KeyVal> generationContent(const std::vector<KeyVal>& stored, int scheme, int generation)
{
    std::vector<KeyVal> changes;
    int value = (generation % 2 == 0 ? 10 : 60) + scheme;
    for (u32 key : kEditedKeys) {
        changes.push_back(KeyVal{key, value});
        value += 7;
    }
    return withValues(stored, changes);
}

std::string generationText(const std::vector<KeyVal>& stored, int scheme, int generation)
{
    const std::vector<KeyVal> content = generationContent(stored, scheme, generation);
    std::string text;
    for (u32 key : kEditedKeys) text += "(" + std::to_string(key) + "," + std::to_string(valueOf(content, key)) + ")";
    return text;
}

// The child's whole life: start a controller on the shared root, tell the parent, then flush every scheme
// with alternating contents until killed. It never returns into the test framework.
[[noreturn]] void flushUntilKilled(const ModuleConfigure& module, const std::vector<std::vector<KeyVal>>& stored,
                                   int progressFd)
{
    ISensorController controller;
    if (!controller.init(module)) _exit(3);
    if (!controller.setParamMode(0)) _exit(4);  // manual: only this loop chooses the scheme
    const char ready = 'R';
    if (write(progressFd, &ready, 1) != 1) _exit(5);
    for (int generation = 0;; ++generation) {
        for (size_t s = 0; s < stored.size(); ++s) {
            if (!controller.setParamScheme((int)s)) _exit(6);
            if (controller.setParameters(generationText(stored[s], (int)s, generation), true) != SNS_SUCCESS) _exit(7);
            if (controller.flush() != SNS_SUCCESS) _exit(8);
            const char flushed = 'F';
            if (write(progressFd, &flushed, 1) != 1) _exit(9);
        }
    }
}

class CrashTest : public ControllerTest {};

TEST_F(CrashTest, KilledWhileFlushingEverySchemeFileIsOldOrNewAndTheNextStartAppliesIt)
{
    const int kills = envNumber("PRAXEL_CRASH_KILLS", kDefaultKills);
    const unsigned seed = (unsigned)envNumber("PRAXEL_CRASH_SEED", (int)std::random_device{}());
    std::mt19937 random(seed);
    std::printf("crash test: %d kills, seed %u (PRAXEL_CRASH_SEED repeats a run)\n", kills, seed);

    start();
    const ModuleConfigure module = m_module;
    const u32 schemes = schemeSum();
    const size_t fileSize = m_probe.keyValSum() * sizeof(KeyVal);
    stop();
    const std::string version = m_root.readFile(kVersionFilePath);
    ASSERT_EQ(4u, version.size());

    // What each file may hold at any moment: what the first start stored, or either generation.
    std::vector<std::vector<KeyVal>> stored;
    std::vector<std::vector<std::string>> allowed;
    for (u32 s = 0; s < schemes; ++s) {
        stored.push_back(readSchemeFile(m_root, (int)s));
        ASSERT_EQ(fileSize, bytesOf(stored.back()).size());
        allowed.push_back({bytesOf(stored.back()), bytesOf(generationContent(stored.back(), (int)s, 0)),
                           bytesOf(generationContent(stored.back(), (int)s, 1))});
    }

    int flushes = 0, killedMidWrite = 0, killedBeforeReady = 0, changedFiles = 0;
    std::vector<std::string> previous;
    for (u32 s = 0; s < schemes; ++s) previous.push_back(allowed[s][0]);
    std::uniform_int_distribution<int> delayMicros(0, 30000);
    std::bernoulli_distribution waitForReady(0.75);

    for (int kill = 0; kill < kills; ++kill) {
        int progress[2];
        ASSERT_EQ(0, pipe2(progress, O_CLOEXEC));
        fflush(stdout);
        const pid_t child = fork();
        ASSERT_GE(child, 0) << "fork failed: " << errno;
        if (child == 0) {
            close(progress[0]);
            flushUntilKilled(module, stored, progress[1]);
        }
        close(progress[1]);

        // Most kills come once the child flushes; some land in its start-up.
        if (waitForReady(random)) {
            struct pollfd ready = {progress[0], POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(kProgramSeconds * 1000)) != 1) {
                ::kill(child, SIGKILL);
                waitForChild(child, "the flushing child");
                FAIL() << "the child did not report ready within " << kProgramSeconds << " s";
            }
            char first = 0;
            ASSERT_EQ(1, read(progress[0], &first, 1)) << "the child died before it was ready";
            ASSERT_EQ('R', first);
        } else {
            ++killedBeforeReady;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
        ASSERT_EQ(0, ::kill(child, SIGKILL));
        const int status = waitForChild(child, "the killed child");
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child ended by itself, status " << status << " (exit code " << WEXITSTATUS(status) << ")";
        char buffer[4096];
        for (ssize_t n; (n = read(progress[0], buffer, sizeof buffer)) > 0;)
            for (ssize_t i = 0; i < n; ++i) flushes += buffer[i] == 'F';
        close(progress[0]);

        for (u32 s = 0; s < schemes; ++s) {
            const std::string now = m_root.readFile(schemeFilePath((int)s));
            ASSERT_TRUE(now == allowed[s][0] || now == allowed[s][1] || now == allowed[s][2])
                << "kill " << kill << ": scheme file " << s << " is neither old nor new (" << now.size() << " of "
                << fileSize << " bytes)";
            changedFiles += now != previous[s];
            previous[s] = now;
            killedMidWrite += !m_root.temporariesOf(schemeFilePath((int)s)).empty();
        }
        ASSERT_EQ(version, m_root.readFile(kVersionFilePath)) << "kill " << kill << ": the version file";
        ASSERT_FALSE(m_root.exists(schemeFilePath((int)schemes)));

        // A new start takes every file as it stands and applies scheme 0.
        simisp::clearCalls();
        start(module);
        ASSERT_EQ(0, currentScheme());
        for (u32 s = 0; s < schemes; ++s)
            ASSERT_TRUE(samePairs(readSchemeFile(m_root, (int)s), m_probe.schemeCopy((int)s))) << "scheme " << s;
        ASSERT_EQ(valueOf(readSchemeFile(m_root, 0), KEY_BRIGHTNESS), simisp::value(KEY_BRIGHTNESS));
        stop();  // back to one thread before the next fork
    }

    std::printf("crash test: %d kills (%d during start-up), %d flushes completed, %d file changes seen, "
                "%d kills left a half-written copy behind\n",
                kills, killedBeforeReady, flushes, changedFiles, killedMidWrite);
    EXPECT_GT(changedFiles, 0) << "no kill came after a flush: the test did not exercise the writes";
}

}  // namespace
