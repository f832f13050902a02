// Diagnostics: the debug control file, the gates of the report kinds, their output, the error log and the stop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Bounded.h"
#include "ControllerProbe.h"
#include "DeviceFixture.h"
#include "SensorFile.h"
#include "Facility.h"
#include "DyingChild.h"
#include "ISensorController.h"
#include "simhost.h"
#include "simisp.h"

namespace {

const char* const kControlFile = "/mnt/mtd/sign/Debug.sign";
const char* const kErrorLog = "/mnt/mtd/log/SensorError.log";
const std::string kFindExpr = "-1 != findFromKeyCmdMap(m_pKeyCmdMap, p_pKeyval[i].key, stKeyCmdTmp)";

// A short name: the expected reports below are long.
std::string literal(const std::string& text) { return regexLiteral(text); }

// Tells the parent, from the dying child, whether the child wrote an error log; the path is formed before.
std::string g_dyingLog;
void reportErrorLog()
{
    dyingWrite(access(g_dyingLog.c_str(), F_OK) == 0 ? "\nerror log: written\n" : "\nerror log: none\n");
}
void prepareToDieReportingTheLog(const std::string& root)
{
    g_dyingLog = root + kErrorLog;
    prepareToDie(root, reportErrorLog);
}

// A controller with a small scheme store; its reports come from real report sites of the library.
class DiagnosticsTest : public ProbeControllerTest {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ProbeControllerTest::SetUp();
        install({{{8000, 0}, {34, 0}}, {{8000, 0}, {34, 0}}}, 0);
    }
    void TearDown() override
    {
        g_stSysConf.szUIStyle = nullptr;
        ProbeControllerTest::TearDown();
    }
    void writeControl(const std::string& contents) { m_root.writeFile(kControlFile, contents); }

    // An assertion report with a detail: the dispatch meets a key outside the table.
    void unknownKey()
    {
        KeyVal pair = {2464, 1};
        m_controller.setParameters(&pair, 1, false);
    }
    // A debug trace, a bare debug trace and an error trace: a refused pair.
    void refusedPair()
    {
        simisp::failCommand(34, IA_CMD_OPT_SET, -1);
        KeyVal pair = {34, 1};
        m_controller.setParameters(&pair, 1, false);
        simisp::clearFailures();
    }
    // An info trace: the style query prints the style it hands out.
    void styleQuery()
    {
        static char style[] = "<style/>";
        g_stSysConf.szUIStyle = style;
        m_controller.getUIStyleFile();
        g_stSysConf.szUIStyle = nullptr;
    }
};

struct ControlCase {
    const char* name;
    const char* contents;  // null: no control file
    int level;
    bool abortSwitch;
};

void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class ControlFileTest : public DiagnosticsTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlFileTest, LevelAndAbortSwitchComeFromTheFirstTwoLines)
{
    const ControlCase& c = GetParam();
    if (c.contents != nullptr) writeControl(c.contents);
    g_nDebugLevel = 42;  // what an earlier report left
    g_bEnAssert = true;
    // The reader that tools ask gives what a report takes, and leaves the level in force alone.
    s32 level = 43;
    bool abortSwitch = false;
    EXPECT_EQ(c.contents != nullptr ? 0 : 1, readDebugLevel(&level, &abortSwitch));
    EXPECT_EQ(c.level, level);
    EXPECT_EQ(c.abortSwitch, abortSwitch);
    EXPECT_EQ(42, g_nDebugLevel);
    EXPECT_TRUE(g_bEnAssert);

    updateDebugLevel();
    EXPECT_EQ(c.level, g_nDebugLevel);
    EXPECT_EQ(c.abortSwitch, g_bEnAssert);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, ControlFileTest,
    ::testing::Values(ControlCase{"Absent", nullptr, 1, false}, ControlCase{"InfoAndAbort", "7\n1\n", 7, true},
                      ControlCase{"SilentButAbort", "-1\n1\n", -1, true}, ControlCase{"OneLine", "4\n", 4, false},
                      ControlCase{"EmptyFirstLine", "\n1\n", 1, true}, ControlCase{"Letters", "abc\n", 0, false},
                      ControlCase{"LettersOnSecondLine", "3\nyes\n", 3, false},
                      ControlCase{"EmptyFile", "", 1, false}, ControlCase{"BlanksSignAndTail", "  +6x\n 2 \n", 6, true},
                      ControlCase{"NoFinalNewline", "5\n1", 5, true},
                      ControlCase{"FurtherLinesIgnored", "6\n0\n1\n", 6, false},
                      ControlCase{"CarriageReturns", "7\r\n1\r\n", 7, true},
                      ControlCase{"CarriageReturnOnly", "\r\n1\r\n", 1, true},
                      // Outside the int range a level is clamped, as a 32-bit board reads it, on every target.
                      ControlCase{"TooBigForAnInt", "99999999999\n1\n", INT_MAX, true},
                      ControlCase{"TooSmallForAnInt", "-99999999999\n1\n", INT_MIN, true},
                      ControlCase{"IntMax", "2147483647\n", INT_MAX, false},
                      ControlCase{"OneAboveIntMax", "2147483648\n", INT_MAX, false},
                      ControlCase{"IntMin", "-2147483648\n", INT_MIN, false},
                      ControlCase{"OneBelowIntMin", "-2147483649\n", INT_MIN, false},
                      ControlCase{"FarBeyondLongLong", "-999999999999999999999999\n1\n", INT_MIN, true},
                      // 2^32 would wrap to 0 through a 64-bit long: the switch would read as off.
                      ControlCase{"AbortSwitchOfTwoToThe32", "1\n4294967296\n", 1, true}),
    CaseName());

TEST_F(DiagnosticsTest, EveryReportHonoursTheDeviceRootOfTheMoment)
{
    // Roots of the same length and a root too long for a path buffer, each with a control file of its own.
    const std::string base = m_root.hostPath("/tmp/roots");
    const std::string deep = "/" + std::string(100, 'c');
    const std::string roots[] = {base + "/a", base + "/b", base + deep + deep + deep};
    const int levels[] = {6, 7, 4};
    for (int i = 0; i < 3; ++i) {
        std::filesystem::create_directories(roots[i] + "/mnt/mtd/sign");
        std::ofstream(roots[i] + kControlFile) << levels[i] << "\n1\n";
    }
    const std::string own = m_root.root();
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3; ++i) {
            setenv("SENSOR_ROOT", roots[i].c_str(), 1);
            updateDebugLevel();
            EXPECT_EQ(levels[i], g_nDebugLevel) << "root " << i << ", round " << round;
            EXPECT_TRUE(g_bEnAssert);
        }
        setenv("SENSOR_ROOT", own.c_str(), 1);  // no control file here
        updateDebugLevel();
        EXPECT_EQ(1, g_nDebugLevel);
        EXPECT_FALSE(g_bEnAssert);
    }
}

// The reports look the root up only when the environment's entry for it has moved: every way a program
// changes its environment must move it, on every thread.
TEST_F(DiagnosticsTest, EveryWayOfChangingTheEnvironmentMovesTheRootOfTheReports)
{
    const std::string base = m_root.hostPath("/tmp/envroots");
    const std::string roots[] = {base + "/a", base + "/b", base + "/c"};
    const int levels[] = {6, 7, 4};
    for (int i = 0; i < 3; ++i) {
        std::filesystem::create_directories(roots[i] + "/mnt/mtd/sign");
        std::ofstream(roots[i] + kControlFile) << levels[i] << "\n0\n";
    }
    const std::string own = m_root.root();
    auto levelNow = [] {
        updateDebugLevel();
        return g_nDebugLevel;
    };
    auto levelOnAnotherThread = [] {
        s32 level = 0;
        std::thread([&level] {
            updateDebugLevel();
            level = g_nDebugLevel;
        }).join();
        return level;
    };

    setenv("SENSOR_ROOT", roots[0].c_str(), 1);
    EXPECT_EQ(6, levelNow());
    EXPECT_EQ(6, levelOnAnotherThread());

    // Another variable added: the array may move, the root stays.
    setenv("PRAXEL_TEST_OTHER_VARIABLE", std::string(200, 'x').c_str(), 1);
    EXPECT_EQ(6, levelNow());
    unsetenv("PRAXEL_TEST_OTHER_VARIABLE");
    EXPECT_EQ(6, levelNow());

    // putenv with a text of the program's own.
    static char variable[512];
    snprintf(variable, sizeof variable, "SENSOR_ROOT=%s", roots[1].c_str());
    putenv(variable);
    EXPECT_EQ(7, levelNow());
    EXPECT_EQ(7, levelOnAnotherThread());

    // Unset: device paths as written, where this machine has no control file.
    unsetenv("SENSOR_ROOT");
    EXPECT_EQ(1, levelNow());
    setenv("SENSOR_ROOT", roots[2].c_str(), 1);
    EXPECT_EQ(4, levelNow());
    setenv("SENSOR_ROOT", "", 1);  // empty counts as unset
    EXPECT_EQ(1, levelNow());

    // A whole new environment array, as a program may assign it.
    std::vector<std::string> copies;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (strncmp(*entry, "SENSOR_ROOT=", 12) != 0) copies.push_back(*entry);
    copies.push_back("SENSOR_ROOT=" + roots[0]);
    std::vector<char*> array;
    for (std::string& text : copies) array.push_back(&text[0]);
    array.push_back(nullptr);
    char** previous = environ;
    environ = array.data();
    EXPECT_EQ(6, levelNow());
    EXPECT_EQ(6, levelOnAnotherThread());
    // A shorter one, holding the root alone: nothing is read at the old entry's place beyond its end.
    std::string alone = "SENSOR_ROOT=" + roots[1];
    std::vector<char*> short_array = {&alone[0], nullptr};
    environ = short_array.data();
    EXPECT_EQ(7, levelNow());
    environ = previous;

    setenv("SENSOR_ROOT", own.c_str(), 1);  // no control file here
    EXPECT_EQ(1, levelNow());
    EXPECT_EQ(1, levelOnAnotherThread());
}

// Bytes this thread has read through system calls so far, or -1 where the kernel does not tell.
long long bytesReadByThisThread()
{
    std::ifstream in("/proc/thread-self/io");
    std::string name;
    long long value = -1;
    while (in >> name >> value)
        if (name == "rchar:") return value;
    return -1;
}

TEST_F(DiagnosticsTest, AReportReadsOnlyTheFirstBytesOfAHugeControlFile)
{
    struct Case {
        const char* name;
        std::string contents;
        int level;
        bool abortSwitch;
    };
    const Case cases[] = {
        // The second line lies beyond the bytes read, so the switch is off.
        {"1 MB of digits", std::string(1 << 20, '7') + "\n1\n", INT_MAX, false},
        {"a level, then 1 MB of text", "6\n1" + std::string(1 << 20, 'x') + "\n", 6, true},
        {"a long line of blanks hides the digits", std::string(100, ' ') + "5\n1\n", 0, false},
        // The bytes read are the first 64: a digit at byte 63 counts, one at byte 64 does not.
        {"level digit at byte 63", std::string(63, ' ') + "5\n1\n", 5, false},
        {"level digit at byte 64", std::string(64, ' ') + "5\n1\n", 0, false},
        {"switch digit at byte 63", "6\n" + std::string(61, ' ') + "1\n", 6, true},
        {"switch digit at byte 64", "6\n" + std::string(62, ' ') + "1\n", 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeControl(c.contents);
        g_nDebugLevel = 42;
        g_bEnAssert = !c.abortSwitch;
        const long long before = bytesReadByThisThread();
        if (before < 0) SKIP_WITHOUT_FACILITY("no per-thread read count in /proc");
        updateDebugLevel();
        const long long read = bytesReadByThisThread() - before;
        EXPECT_EQ(c.level, g_nDebugLevel);
        EXPECT_EQ(c.abortSwitch, g_bEnAssert);
        // Beside the report's few dozen bytes this counts the first look at the thread's own counter.
        EXPECT_LT(read, 1024) << "bytes read for one report";
    }
}

TEST_F(DiagnosticsTest, ControlFileThatIsNoRegularFileCountsAsAbsentAndIsNotRead)
{
    const std::string path = m_root.hostPath(kControlFile);
    const std::string fifo = m_root.hostPath("/tmp/control.fifo");
    const std::string elsewhere = m_root.hostPath("/tmp/control.txt");
    std::filesystem::create_directories(m_root.hostPath("/tmp"));
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    // A writer holds level 7 with the abort switch on in the FIFO, so that a reader would not block.
    int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(4, write(writer, "7\n1\n", 4));
    m_root.writeFile("/tmp/control.txt", "6\n1\n");

    struct Case {
        const char* name;
        const std::string target;  // the link's target, or the FIFO itself when empty
        int level;
        bool abortSwitch;
    };
    const Case cases[] = {{"FIFO", "", 1, false},
                          {"link to the FIFO", fifo, 1, false},
                          {"link to a regular file", elsewhere, 6, true},
                          {"dangling link", m_root.hostPath("/tmp/none"), 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::remove(path);
        if (c.target.empty()) {
            ASSERT_EQ(0, rename(fifo.c_str(), path.c_str()));
        } else {
            std::filesystem::create_symlink(c.target, path);
        }
        g_nDebugLevel = 42;
        g_bEnAssert = !c.abortSwitch;
        // A reader of the FIFO would wait for more from its writer for ever: its end (the writer's close, a
        // writer that comes and goes) ends that wait.
        EXPECT_TRUE(returnsWithin("updateDebugLevel", [] { updateDebugLevel(); }, [&] {
            if (writer >= 0) close(writer);
            writer = -1;
            const int passing = open((c.target.empty() ? path : fifo).c_str(), O_WRONLY | O_NONBLOCK);
            if (passing >= 0) close(passing);
        }));
        EXPECT_EQ(c.level, g_nDebugLevel);
        EXPECT_EQ(c.abortSwitch, g_bEnAssert);
        if (c.target.empty()) {
            ASSERT_EQ(0, rename(path.c_str(), fifo.c_str()));
        }
    }
    // Nothing was taken out of the FIFO.
    char left[8] = {};
    EXPECT_EQ(4, read(writer, left, sizeof left));
    EXPECT_STREQ("7\n1\n", left);
    if (writer >= 0) close(writer);
}

TEST_F(DiagnosticsTest, ControlFileThatWouldBlockOrNeverEndIsNotOpened)
{
    struct NonRegularCase {
        const char* name;
        std::function<void(const std::string& hostControlFile)> make;
    };
    const std::string path = m_root.hostPath(kControlFile);
    const NonRegularCase cases[] = {
        {"FIFO without a writer", [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0644)); }},
        {"link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
    };
    for (const NonRegularCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::remove(path);
        c.make(path);
        // In a child, with a watchdog: a reader that blocks or reads without end must fail, not hang the suite.
        EXPECT_EXIT(
            {
                prepareToDie(m_root.root());
                alarm(60);
                rlimit cpu;
                cpu.rlim_cur = cpu.rlim_max = 30;
                setrlimit(RLIMIT_CPU, &cpu);
                g_nDebugLevel = 42;
                g_bEnAssert = true;
                updateDebugLevel();
                _exit(g_nDebugLevel == 1 && !g_bEnAssert ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(DiagnosticsTest, ControlFileThatCannotBeOpenedKeepsThePreviousLevel)
{
    struct Way {
        const char* name;
        std::function<void()> block;
    };
    const Way ways[] = {
        {"folder", [&] { std::filesystem::create_directories(m_root.hostPath(kControlFile)); }},
        {"open fault",
         [&] {
             writeControl("7\n0\n");
             simhost::failOpens(kControlFile);
         }},
        {"no read permission", [&] {
             writeControl("7\n0\n");
             chmod(m_root.hostPath(kControlFile).c_str(), 0);
         }}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        if (std::string(way.name) == "no read permission" && geteuid() == 0) continue;  // root reads it anyway
        std::error_code ignored;
        std::filesystem::remove_all(m_root.hostPath(kControlFile), ignored);
        simhost::clearFileFaults();
        way.block();
        g_nDebugLevel = 3;
        g_bEnAssert = true;
        s32 level = 43;
        bool abortSwitch = false;
        EXPECT_EQ(-1, readDebugLevel(&level, &abortSwitch));
        EXPECT_EQ(43, level);
        EXPECT_FALSE(abortSwitch);
        updateDebugLevel();
        EXPECT_EQ(3, g_nDebugLevel);
        EXPECT_TRUE(g_bEnAssert);
    }

    // Without the file an open fault does not matter: the existence test comes first.
    std::error_code ignored;
    std::filesystem::remove_all(m_root.hostPath(kControlFile), ignored);
    simhost::failOpens(kControlFile);
    updateDebugLevel();
    EXPECT_EQ(1, g_nDebugLevel);
    EXPECT_FALSE(g_bEnAssert);
}

TEST_F(DiagnosticsTest, WithoutControlFileAnAssertionIsPrintedInRedAndLoggedLineByLine)
{
    struct Case {
        const char* name;
        std::function<void()> report;
        std::string function;
        std::string expression;
        std::string detail;  // without one, the empty text is still printed and logged
    };
    const Case cases[] = {
        {"with a detail, after traces that level 1 keeps silent",
         [&] {
             refusedPair();  // debug, bare and error traces
             unknownKey();
         },
         "setParameters", kFindExpr, "p_pKeyval[0].key(2464)"},
        {"without a detail",
         [&] {
             simisp::failCommand(2436, IA_CMD_OPT_SET, -1);
             s32 value = 1;
             m_controller.doImageAdjust(2436, IA_CMD_OPT_SET, &value);
         },
         "doImageAdjust", "SNS_SUCCESS == doIaCmd(p_nKey, p_nDir, p_pVal)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_root.removeFile(kErrorLog);
        const std::string out = stdoutOf(c.report);
        const std::string header = "[sensor assert] file:ISensorController.cpp fun:" + c.function + " line:";
        std::smatch found;
        ASSERT_TRUE(std::regex_match(
            out, found,
            std::regex(literal("\033[0m\033[31m" + header) + "([0-9]+)" +
                       literal("\n" + c.expression + "   ~~~Assertion failed.\n\033[0m") +
                       literal("\033[0m\033[31m" + c.detail + "\033[0m"))))
            << out;
        EXPECT_EQ(header + found[1].str() + "\n" + "[sensor assert] " + c.expression + "   ~~~Assertion failed.\n" +
                      "[sensor assert] " + c.detail + "\n",
                  m_root.errorLog());
    }
}

TEST_F(DiagnosticsTest, ErrorLogKeepsThreeFilesOfAtMost10240Bytes)
{
    // About 42 000 bytes of reports: more than the three files hold, so the set rotates several times.
    for (int i = 0; i < 200; ++i) unknownKey();
    const std::string files[] = {kErrorLog, std::string(kErrorLog) + ".1", std::string(kErrorLog) + ".2"};
    size_t longest = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(m_root.exists(file));
        const std::string text = m_root.readFile(file);
        EXPECT_LE(text.size(), 10240u);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ('\n', text.back()) << "a file ends inside a line";
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            EXPECT_EQ(0u, text.compare(at, 16, "[sensor assert] ")) << text.substr(at, 80);
            longest = std::max(longest, end + 1 - at);
            at = end + 1;
        }
    }
    // The rotated files were full: one more line would not have fitted.
    for (const std::string& file : {files[1], files[2]})
        EXPECT_GT(m_root.readFile(file).size() + longest, 10240u) << file;
    EXPECT_FALSE(m_root.exists(std::string(kErrorLog) + ".3")) << "more than three files kept";
    const std::string live = m_root.readFile(kErrorLog);
    EXPECT_EQ("[sensor assert] p_pKeyval[0].key(2464)\n", live.substr(live.rfind('\n', live.size() - 2) + 1));
}

struct GateCase {
    int level;
    bool assertion;  // 0 or more
    bool traces;     // debug, bare debug and error traces: more than 5
    bool info;       // more than 6
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << "level " << c.level; }

class GateTest : public DiagnosticsTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(GateTest, EachKindHasItsThreshold)
{
    const GateCase& c = GetParam();
    m_root.setDebug(c.level);
    const std::string out = stdoutOf([&] {
        refusedPair();
        unknownKey();
        styleQuery();
    });
    auto has = [&](const std::string& text) { return out.find(text) != std::string::npos; };
    EXPECT_EQ(c.assertion, has("[sensor assert] file:ISensorController.cpp fun:setParameters line:")) << out;
    EXPECT_EQ(c.traces, has("[sensor dbg] file:ISensorController.cpp fun:doIaCmd line:")) << out;
    EXPECT_EQ(c.traces, has("\033[0m\033[31m====================== set KEY_BRIGHTNESS (34,1) "
                            "func:&ISensorController::doIaCmd ia_cmd:34 =====================\n\033[0m"))
        << out;
    EXPECT_EQ(c.traces, has("[sensor err] file:ISensorController.cpp fun:setParameters line:")) << out;
    EXPECT_EQ(c.info, has("[sensor info] file:ISensorController.cpp fun:getUIStyleFile line:")) << out;

    // Only the assertion goes to the error log.
    const std::string log = m_root.errorLog();
    EXPECT_EQ(c.assertion, log.find("[sensor assert] " + kFindExpr) != std::string::npos) << log;
    EXPECT_EQ(std::string::npos, log.find("sensor dbg"));
    EXPECT_EQ(std::string::npos, log.find("sensor err"));
    EXPECT_EQ(std::string::npos, log.find("sensor info"));
    EXPECT_EQ(std::string::npos, log.find("ia_cmd:"));
    EXPECT_EQ(c.assertion, m_root.exists(kErrorLog));
}

INSTANTIATE_TEST_SUITE_P(Levels, GateTest,
                         ::testing::Values(GateCase{-1, false, false, false}, GateCase{0, true, false, false},
                                           GateCase{1, true, false, false}, GateCase{4, true, false, false},
                                           GateCase{5, true, false, false}, GateCase{6, true, true, false},
                                           GateCase{7, true, true, true}),
                         [](const ::testing::TestParamInfo<GateCase>& info) {
                             return numberName("Level", info.param.level);
                         });

TEST_F(DiagnosticsTest, HeadersNameTheUnitTheFunctionAndTheLineInTheStatementsColours)
{
    m_root.setDebug(6);
    s32 value = 5;
    std::string out = stdoutOf([&] { m_controller.doIaCmd(34, IA_CMD_OPT_SET, &value); });
    EXPECT_TRUE(std::regex_match(
        out, std::regex(literal("\033[0m\033[0m[sensor dbg] file:ISensorController.cpp fun:doIaCmd line:") +
                        "[0-9]+" + literal("\n====================== cmd:34 dir:0 val:5 =====================begin\n\033[0m") +
                        literal("\033[0m\033[0m[sensor dbg] file:ISensorController.cpp fun:doIaCmd line:") + "[0-9]+" +
                        literal("\n====================== cmd:34 dir:0 val:5 =====================end\n\033[0m"))))
        << out;

    char buffer[4];
    out = stdoutOf([&] { loadFromFile("/mnt/mtd/none.bin", buffer, sizeof buffer); });
    EXPECT_TRUE(std::regex_match(
        out, std::regex(literal("\033[0m\033[37m[sensor dbg] file:SensorFile.cpp fun:loadFromFile line:") + "[0-9]+" +
                        literal("\nopen file:/mnt/mtd/none.bin\n\033[0m"))))
        << out;

    KeyVal pair = {2464, 3};
    out = stdoutOf([&] { m_controller.setParameters(&pair, 1, false); });
    EXPECT_NE(std::string::npos, out.find("\033[0m\033[32mnot find (2464) \n\033[0m")) << out;
}

TEST_F(DiagnosticsTest, OverlongDetailIsCutInTheLogButPrintedWhole)
{
    const std::string path = "/" + std::string(1999, 'x');
    const std::string out = stdoutOf([&] { getFileLen(path.c_str()); });
    EXPECT_NE(std::string::npos, out.find("\033[0m\033[31mfile_name(" + path + ")\033[0m"));

    const std::string log = m_root.errorLog();
    const std::string detail = "file_name(" + path + ")";
    const std::string expected = "[sensor assert] " + detail.substr(0, 499) + "\n";
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(expected, log.substr(log.size() - expected.size())) << log;
    EXPECT_EQ(0u, log.find("[sensor assert] file:SensorFile.cpp fun:getFileLen line:"));
    EXPECT_NE(std::string::npos, log.find("\n[sensor assert] " + std::string(fileReport::kReadOpen) + "   ~~~Assertion failed.\n"));
    EXPECT_EQ(3, std::count(log.begin(), log.end(), '\n'));
}

TEST_F(DiagnosticsTest, AbortSwitchStopsAfterTheWholeReport)
{
    writeControl("7\n1\n");
    EXPECT_DEATH(
        {
            prepareToDieReportingTheLog(m_root.root());
            styleQuery();
            unknownKey();
        },
        literal("[sensor info] file:ISensorController.cpp fun:getUIStyleFile line:") + ".*" +
            literal("[sensor assert] file:ISensorController.cpp fun:setParameters line:") + ".*" +
            literal(kFindExpr + "   ~~~Assertion failed.\n") + ".*" + literal("p_pKeyval[0].key(2464)") + ".*" +
            literal("int ISensorController::setParameters(KeyVal*, u32, bool): Assertion `bRet' failed.\n") +
            "\nerror log: written\n");
}

TEST_F(DiagnosticsTest, NegativeLevelSilencesTheReportButNotTheStop)
{
    writeControl("-1\n1\n");
    // Nothing of the library's own may come before the C library's message: no tag, no expression line.
    EXPECT_DEATH(
        {
            prepareToDieReportingTheLog(m_root.root());
            styleQuery();
            unknownKey();
        },
        "^[^[~]*" + literal("int ISensorController::setParameters(KeyVal*, u32, bool): Assertion `bRet' failed.\n") +
            "\nerror log: none\n$");
}

struct WarningCase {
    const char* name;
    const char* contents;
    bool warned;
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class WarningTest : public ControllerTest, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(WarningTest, VersionWarningIsPrintedAndLoggedAboveLevelThree)
{
    // A fresh root has no version file, so init warns about it.
    m_root.writeFile(kControlFile, GetParam().contents);
    const std::string out = stdoutOf([&] { start(); });
    const std::string message = "check the sensor version,   local(0) --> libpraxel.so(8), source the cmd: rm -rf "
                                "/mnt/mtd/code/config*/sensor*\n";
    std::smatch found;
    const bool printed = std::regex_search(
        out, found,
        std::regex(literal("\033[0m\033[0m[sensor warn] file:ISensorController.cpp fun:init line:") + "([0-9]+)\n" +
                   literal(message + "\033[0m")));
    EXPECT_EQ(GetParam().warned, printed) << out;
    const std::string log = m_root.errorLog();
    if (GetParam().warned) {
        EXPECT_NE(std::string::npos, log.find("[sensor warn] file:ISensorController.cpp fun:init line:" +
                                              found[1].str() + "\n[sensor warn] " + message))
            << log;
    } else {
        EXPECT_EQ(std::string::npos, log.find("[sensor warn]")) << log;
    }
    EXPECT_EQ(std::string::npos, out.find("[sensor dbg]"));
    EXPECT_EQ(std::string::npos, out.find("[sensor err]"));
}

INSTANTIATE_TEST_SUITE_P(Levels, WarningTest,
                         ::testing::Values(WarningCase{"Level3", "3\n", false}, WarningCase{"Level4", "4\n", true},
                                           WarningCase{"Level5", "5\n0\n", true}),
                         CaseName());

}  // namespace
