// Stored files against what a camera meets in the field: a style update, FIFOs and folders at the paths the
// library reads, links planted in the scheme folders, and a second writer of the same device root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Bounded.h"
#include "DeviceFixture.h"
#include "ProgramRun.h"
#include "SensorFile.h"
#include "SensorTypes.h"

namespace fs = std::filesystem;

namespace {

const char* const kStyle = "/hd1/moduleConfig/sensorConfig/style/Style.xml";
const char* const kDiversity = "/hd1/moduleConfig/sensorConfig/styleDiversity/StyleDiversity.xml";
const char* const kLayoutReport = fileReport::kSchemeLayout;
const u32 kSharpness = 2321;

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

size_t lineOfKey(const std::vector<std::string>& lines, u32 key)
{
    const std::string mark = "<param id=\"" + std::to_string(key) + "\" ";
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(mark) != std::string::npos) return i;
    ADD_FAILURE() << "the sample style has no parameter " << key;
    return 0;
}

// Edits of the sample style, as a firmware update brings them.
std::string withoutKey(const std::string& style, u32 key)
{
    std::vector<std::string> lines = linesOf(style);
    lines.erase(lines.begin() + (long)lineOfKey(lines, key));
    return joinLines(lines);
}

std::string withKeysSwapped(const std::string& style, u32 a, u32 b)
{
    std::vector<std::string> lines = linesOf(style);
    std::swap(lines[lineOfKey(lines, a)], lines[lineOfKey(lines, b)]);
    return joinLines(lines);
}

class FieldFilesTest : public ControllerTest {
protected:
    // Runs work and says whether it returns in time. Should it block in an open of one of the FIFOs, a writer
    // end that comes and goes beside it lets every such open go, and the test fails instead of hanging.
    static ::testing::AssertionResult returnsReleasingFifos(const char* what, const std::vector<std::string>& fifos,
                                                            const std::function<void()>& work)
    {
        std::atomic<bool> done{false};
        return returnsWithin(
            what,
            [&] {
                work();
                done = true;
            },
            [&] {
                const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kStateSeconds);
                while (!done && std::chrono::steady_clock::now() < until) {
                    for (const std::string& fifo : fifos) {
                        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                        if (fd >= 0) ::close(fd);
                    }
                    std::this_thread::yield();
                }
            });
    }
    std::string startCaptured()
    {
        StdoutCapture output;
        start(m_module);
        return output.text();
    }
    std::vector<u32> factoryKeys() const
    {
        std::vector<u32> keys;
        for (u32 i = 0; i < m_probe.keyValSum(); ++i) keys.push_back(m_probe.factory()[i].key);
        return keys;
    }
    static std::vector<u32> keysOf(const std::vector<KeyVal>& pairs)
    {
        std::vector<u32> keys;
        for (const KeyVal& pair : pairs) keys.push_back(pair.key);
        return keys;
    }
};

// --- A style update: stored user settings survive keys that were added, removed or moved.

struct UpdateCase {
    const char* name;
    std::function<std::string(const std::string&)> before;  // the style the settings were stored under
    std::function<std::string(const std::string&)> after;   // the style of the update
    std::vector<KeyVal> kept;                                // the settings that must survive
    std::vector<u32> gone;                                   // keys the update removed
    std::vector<KeyVal> fromFactory;                         // keys the update added, with the style's value
};

class StyleUpdateTest : public FieldFilesTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(StyleUpdateTest, EveryUserSettingSurvivesAndTheNextFlushStoresTheNewLayout)
{
    const std::string sample = m_root.readFile(kStyle);
    const UpdateCase& c = GetParam();
    m_root.writeFile(kStyle, c.before(sample));
    start();
    ASSERT_EQ(0, currentScheme());
    const std::vector<KeyVal> edits = {{KEY_BRIGHTNESS, 77}, {KEY_SATURATION, 33}, {KEY_CONTRAST, 44}, {kSharpness, 22}};
    for (const KeyVal& edit : edits) {
        if (hasKey(m_probe.schemeCopy(0), edit.key)) {
            ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(edit.key, edit.value, true)) << edit.key;
        }
    }
    ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
    stop();

    m_root.writeFile(kStyle, c.after(sample));
    const std::string printed = startCaptured();
    // One report per stored file of the old layout (all four user schemes).
    EXPECT_EQ((int)schemeSum(), occurrences(printed, kLayoutReport)) << printed;
    const std::vector<KeyVal> scheme = m_probe.schemeCopy(0);
    EXPECT_EQ(factoryKeys(), keysOf(scheme)) << "the scheme lost the style's layout";
    for (const KeyVal& kept : c.kept) EXPECT_EQ(kept.value, valueOf(scheme, kept.key)) << "key " << kept.key;
    for (u32 key : c.gone) EXPECT_FALSE(hasKey(scheme, key)) << "key " << key;
    for (const KeyVal& added : c.fromFactory) EXPECT_EQ(added.value, valueOf(scheme, added.key)) << "key " << added.key;
    for (const KeyVal& kept : c.kept) EXPECT_EQ(kept.value, simisp::value(kept.key)) << "the ISP, key " << kept.key;

    // The next flush stores the new layout: scheme 0 is then read by position, the others still by key.
    ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
    EXPECT_EQ(factoryKeys(), keysOf(readSchemeFile(m_root, 0)));
    stop();
    const std::string again = startCaptured();
    EXPECT_EQ((int)schemeSum() - 1, occurrences(again, kLayoutReport)) << again;
    EXPECT_FALSE(contains(again, "file_name(/mnt/mtd/code/config_file/sensor0.cfg) holds")) << again;
    for (const KeyVal& kept : c.kept) EXPECT_EQ(kept.value, valueOf(m_probe.schemeCopy(0), kept.key));
}

INSTANTIATE_TEST_SUITE_P(
    Updates, StyleUpdateTest,
    ::testing::Values(
        UpdateCase{"KeyAdded", [](const std::string& s) { return withoutKey(s, kSharpness); },
                   [](const std::string& s) { return s; },
                   {{KEY_BRIGHTNESS, 77}, {KEY_SATURATION, 33}, {KEY_CONTRAST, 44}}, {}, {{kSharpness, 50}}},
        UpdateCase{"KeyRemoved", [](const std::string& s) { return s; },
                   [](const std::string& s) { return withoutKey(s, KEY_SATURATION); },
                   {{KEY_BRIGHTNESS, 77}, {KEY_CONTRAST, 44}, {kSharpness, 22}}, {KEY_SATURATION}, {}},
        UpdateCase{"KeysMoved", [](const std::string& s) { return s; },
                   [](const std::string& s) { return withKeysSwapped(s, KEY_BRIGHTNESS, kSharpness); },
                   {{KEY_BRIGHTNESS, 77}, {KEY_SATURATION, 33}, {KEY_CONTRAST, 44}, {kSharpness, 22}}, {}, {}}),
    CaseName());

// Without an update the stored files are read by position and left byte for byte, without a report.
TEST_F(FieldFilesTest, StoredFilesOfTheStylesLayoutAreKeptByteForByte)
{
    start();
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_BRIGHTNESS, 77, true));
    ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
    stop();
    std::vector<std::string> stored;
    for (u32 s = 0; s < schemeSum(); ++s) stored.push_back(m_root.readFile(schemeFilePath((int)s)));
    const std::string printed = startCaptured();
    EXPECT_FALSE(contains(printed, "[sensor assert]")) << printed;
    EXPECT_EQ(77, valueOf(m_probe.schemeCopy(0), KEY_BRIGHTNESS));
    stop();
    for (u32 s = 0; s < schemeSum(); ++s) EXPECT_EQ(stored[s], m_root.readFile(schemeFilePath((int)s))) << s;
}

// --- What stands at a path the library reads: a FIFO or device counts as absent (no read blocks), and at the
// version file it is no sign of a foreign format.

struct PlantCase;

class PlantedPathTest : public FieldFilesTest, public ::testing::WithParamInterface<PlantCase> {
public:
    using ControllerTest::m_controller;
    using ControllerTest::m_module;
    using ControllerTest::m_probe;
    using ControllerTest::m_root;
    using ControllerTest::start;
    using ControllerTest::stop;
};

struct PlantCase {
    const char* name;
    const char* path;
    enum { kFifo, kFolder, kDanglingLink } plant;
    std::function<void(PlantedPathTest&, const std::string& printed)> check;
};

TEST_P(PlantedPathTest, StartUpNeverBlocksAndTreatsItAsAbsent)
{
    const PlantCase& c = GetParam();
    start();
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_BRIGHTNESS, 77, true));
    ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
    stop();
    const std::string host = m_root.hostPath(c.path);
    fs::remove(host);
    if (c.plant == PlantCase::kFolder)
        fs::create_directories(host + "/inside");
    else if (c.plant == PlantCase::kDanglingLink)
        fs::create_symlink(host + ".gone", host);
    else
        ASSERT_EQ(0, mkfifo(host.c_str(), 0644));

    std::string printed;
    const ::testing::AssertionResult returned =
        returnsReleasingFifos("start-up", {host}, [&] { printed = startCaptured(); });
    ASSERT_TRUE(returned) << "start-up blocked on what stands at " << c.path;
    c.check(*this, printed);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PlantedPathTest,
    ::testing::Values(
        PlantCase{"FifoAtTheStyle", kStyle, PlantCase::kFifo,
                  [](PlantedPathTest&, const std::string& printed) {
                      EXPECT_TRUE(contains(printed, "loadFromFile(strStyleFileName.c_str()")) << printed;
                  }},
        PlantCase{"FifoAtTheDiversity", kDiversity, PlantCase::kFifo,
                  [](PlantedPathTest& p, const std::string& printed) {
                      EXPECT_TRUE(contains(printed, "loadFromFile(strStyleDivFileName.c_str()")) << printed;
                      EXPECT_GT(p.m_probe.keyValSum(), 5u);
                  }},
        PlantCase{"FifoAtASchemeFile", "/mnt/mtd/code/config_file/sensor1.cfg", PlantCase::kFifo,
                  [](PlantedPathTest& p, const std::string&) {
                      // Absent, so made afresh from the factory set; the stored scheme 0 is untouched.
                      EXPECT_TRUE(fs::is_regular_file(p.m_root.hostPath("/mnt/mtd/code/config_file/sensor1.cfg")));
                      EXPECT_EQ(p.m_probe.keyValSum(), readSchemeFile(p.m_root, 1).size());
                      EXPECT_EQ(77, valueOf(p.m_probe.schemeCopy(0), KEY_BRIGHTNESS));
                  }},
        PlantCase{"FifoAtTheMachineInfo", SNS_MACHINE_INFO_FILE, PlantCase::kFifo,
                  [](PlantedPathTest& p, const std::string& printed) {
                      // As without the file: no device kind, so no style; the stored scheme stays.
                      EXPECT_TRUE(contains(printed, "SystemInfoParser::parseMachineInfo(")) << printed;
                      EXPECT_EQ(77, valueOf(readSchemeFile(p.m_root, 0), KEY_BRIGHTNESS));
                  }},
        PlantCase{"FifoAtTheVersionFile", kVersionFilePath, PlantCase::kFifo,
                  [](PlantedPathTest& p, const std::string& printed) {
                      EXPECT_TRUE(contains(printed, "is no regular file: the stored schemes are kept")) << printed;
                      EXPECT_EQ(77, valueOf(p.m_probe.schemeCopy(0), KEY_BRIGHTNESS));
                      EXPECT_EQ(77, valueOf(readSchemeFile(p.m_root, 0), KEY_BRIGHTNESS));
                  }},
        PlantCase{"DanglingLinkAtTheVersionFile", kVersionFilePath, PlantCase::kDanglingLink,
                  [](PlantedPathTest& p, const std::string& printed) {
                      EXPECT_TRUE(contains(printed, "is no regular file: the stored schemes are kept")) << printed;
                      EXPECT_EQ(77, valueOf(p.m_probe.schemeCopy(0), KEY_BRIGHTNESS));
                      EXPECT_EQ(77, valueOf(readSchemeFile(p.m_root, 0), KEY_BRIGHTNESS));
                  }},
        PlantCase{"FolderAtTheVersionFile", kVersionFilePath, PlantCase::kFolder,
                  [](PlantedPathTest& p, const std::string& printed) {
                      EXPECT_TRUE(contains(printed, "is no regular file: the stored schemes are kept")) << printed;
                      EXPECT_EQ(77, valueOf(p.m_probe.schemeCopy(0), KEY_BRIGHTNESS));
                      // A flush meanwhile stores and says so; the start after it keeps what it stored.
                      ASSERT_EQ(SNS_SUCCESS, p.m_controller.setParameter(KEY_BRIGHTNESS, 78, true));
                      EXPECT_EQ(SNS_SUCCESS, p.m_controller.flush());
                      p.stop();
                      p.start(p.m_module);
                      EXPECT_EQ(78, valueOf(p.m_probe.schemeCopy(0), KEY_BRIGHTNESS));
                  }}),
    CaseName());

// A reset at a debug level above 5 reads the module list again: a FIFO there counts as absent too, and the
// module configuration in hand stays.
TEST_F(FieldFilesTest, AResetThatReadsTheModulesAgainNeverBlocksOnAFifo)
{
    m_root.writeFile("/mnt/mtd/sign/Debug.sign", "6\n0\n");
    start();
    const std::string fifo = m_root.hostPath(SNS_MODULE_CONFIG_FILE);
    fs::remove(fifo);
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    bool reset = false;
    const ::testing::AssertionResult returned = returnsReleasingFifos("the reset", {fifo}, [&] {
        StdoutCapture output;
        reset = m_controller.resetParameters();
    });
    ASSERT_TRUE(returned) << "the reset blocked on a FIFO";
    EXPECT_TRUE(reset);
    EXPECT_GT(m_probe.keyValSum(), 5u);
}

// --- The reset deletes the scheme files it made, and nothing through a link planted beside them.

TEST_F(FieldFilesTest, ResetDeletesOnlyTheSchemeFilesNeverThroughALink)
{
    start();
    const std::string outside = m_root.root() + "-outside";
    fs::create_directories(outside + "/kept");
    std::ofstream(outside + "/sensor0.cfg") << "outside scheme";
    std::ofstream(outside + "/target") << "target";
    const std::string code = m_root.hostPath("/mnt/mtd/code");
    ASSERT_EQ(0, symlink(outside.c_str(), (code + "/config_link").c_str()));
    ASSERT_EQ(0, symlink((outside + "/target").c_str(), (code + "/config_file/sensor9.cfg").c_str()));
    fs::create_directories(code + "/config_file/sensor_notes");
    std::ofstream(code + "/config_file/sensor_notes/note") << "a folder of the user's";
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_BRIGHTNESS, 77, true));
    ASSERT_EQ(SNS_SUCCESS, m_controller.flush());

    EXPECT_TRUE(m_controller.resetParameters());
    EXPECT_EQ("outside scheme", programs::readFile(outside + "/sensor0.cfg")) << "deleted through a link";
    EXPECT_EQ("target", programs::readFile(outside + "/target"));
    EXPECT_TRUE(fs::is_directory(outside + "/kept"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(code + "/config_file/sensor9.cfg"))) << "the link itself goes";
    EXPECT_TRUE(fs::exists(code + "/config_file/sensor_notes/note")) << "a folder is no scheme file";
    const std::vector<KeyVal> factory(m_probe.factory(), m_probe.factory() + m_probe.keyValSum());
    EXPECT_EQ(valueOf(factory, KEY_BRIGHTNESS), valueOf(readSchemeFile(m_root, 0), KEY_BRIGHTNESS));
    fs::remove_all(outside);
}

// A reset that cannot reach the scheme files' folders (a link planted on the way) removes nothing through
// it, and keeps the failed step for the tools: which step, where, and the kernel's errno.
TEST_F(FieldFilesTest, AResetThatMeetsALinkOnTheWayKeepsTheFailedStepForTheTools)
{
    start();
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_BRIGHTNESS, 77, true));
    ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
    const std::string code = m_root.hostPath("/mnt/mtd/code");
    fs::rename(code, code + ".real");
    fs::create_directory_symlink(code + ".real", code);
    takeFileFailure(nullptr);
    std::string out;
    captured(out, [&] { return m_controller.resetParameters() ? 0 : 1; });
    SensorFileFailure failure;
    ASSERT_TRUE(takeFileFailure(&failure)) << out;
    EXPECT_STREQ("folder open", failure.szStep);
    EXPECT_EQ(ENOTDIR, failure.nError);  // a link opened as a folder of its own
    EXPECT_STREQ("/mnt/mtd/code", failure.szPath);
    EXPECT_EQ(77, valueOf(readSchemeFile(m_root, 0), KEY_BRIGHTNESS)) << "nothing removed through the link";
    fs::remove(code);
    fs::rename(code + ".real", code);
}

// --- Two processes flushing the same scheme at once: each flush stores a whole file and says so, a reader
// never sees a short or empty file, and the last flush to complete stands whole.

TEST_F(FieldFilesTest, TwoWritersOfOneSchemeNeverTearIt)
{
    start();
    std::vector<KeyVal> a = m_probe.schemeCopy(0);
    std::vector<KeyVal> b = withValues(a, {{KEY_BRIGHTNESS, 11}, {KEY_CONTRAST, 12}});
    a = withValues(a, {{KEY_BRIGHTNESS, 21}, {KEY_CONTRAST, 22}});
    stop();
    const size_t bytes = a.size() * sizeof(KeyVal);
    const std::string textA(reinterpret_cast<const char*>(a.data()), bytes);
    const std::string textB(reinterpret_cast<const char*>(b.data()), bytes);
    const std::string initial = m_root.readFile(schemeFilePath(0));
    const int kFlushes = 400;

    std::vector<pid_t> writers;
    for (std::vector<KeyVal>* pairs : {&a, &b}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            char path[64] = "/mnt/mtd/code/config_file/sensor0.cfg";
            int failed = 0;
            for (int i = 0; i < kFlushes; ++i) failed += keyValToFile(path, pairs->data(), (u32)pairs->size()) != 0;
            _exit(failed == 0 ? 0 : 1);
        }
        writers.push_back(child);
    }
    int reads = 0;
    int torn = 0;
    std::string tornSample;
    auto running = [&] {
        for (pid_t w : writers) {
            siginfo_t info{};
            if (waitid(P_PID, (id_t)w, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) return true;
        }
        return false;
    };
    // The writers end by themselves; one that does not is killed at the bound and the test fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kProgramSeconds);
    while (running() && std::chrono::steady_clock::now() < deadline) {
        const std::string now = m_root.readFile(schemeFilePath(0));
        ++reads;
        if (now != textA && now != textB && now != initial) {
            ++torn;
            tornSample = std::to_string(now.size()) + " bytes";
        }
    }
    for (pid_t w : writers) {
        const int status = waitForChild(w, "a flushing writer", 1.0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a flush of writer " << w << " failed";
    }
    EXPECT_EQ(0, torn) << torn << " of " << reads << " reads saw a torn file, e.g. " << tornSample;
    const std::string last = m_root.readFile(schemeFilePath(0));
    EXPECT_TRUE(last == textA || last == textB) << last.size() << " bytes";
    EXPECT_TRUE(m_root.temporariesOf(schemeFilePath(0)).empty());
}

}  // namespace
