// The simulated host services: device root, files and their faults, logger, threads, time, parsers, shell.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Bounded.h"
#include "Facility.h"
#include "host.h"
#include "faultshim.h"
#include "simhost.h"
#include "simisp.h"

namespace {

// Calls the simulated services with device paths and compares their results with what lands in a
// temporary folder. The link between the two sides is the SENSOR_ROOT environment variable:
// TempRoot sets it, the services put it in front of a device path, and slurp, spit and exists look
// at the same file through its host path. A test therefore sets the root before it calls a
// service. That variable, the file faults, the wait scale and the clock pin belong to the whole
// process, so a test that leaves one changed can alter the tests after it. Threads are checked
// through atomic counters, with bounded waits in place of open-ended ones.
std::string dataFile(const std::string& name) { return std::string(PRAXEL_TEST_DATA) + "/sim/" + name; }

// Returns an empty text for a file that cannot be opened as well as for an empty one, so tests
// that must tell the two apart also call exists. Binary mode keeps line ends as stored.
std::string slurp(const std::string& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates or replaces the file, and the stream's destructor flushes it before the caller goes on.
// The stream makes no folders: call makeDirs first for a path below a new one.
void spit(const std::string& path, const std::string& text) {
    std::ofstream out(path.c_str(), std::ios::binary);
    out << text;
}

// True for folders as well as files, since stat answers for both.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Works like mkdir -p: "/a/b" makes "/a" and then "/a/b". Starting at index 1 skips the leading
// slash, and the result of mkdir is ignored because upper folders such as /tmp exist already.
void makeDirs(const std::string& path) {
    // The loop runs up to path.size() inclusive so that the last folder is made without a trailing
    // slash. The size test must come before path[i].
    for (std::string::size_type i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    }
}

// A fresh temporary folder; as device root unless told otherwise. Leaves no fault or root behind.
class TempRoot {
public:
    // rootName puts the root one level below the temporary folder, so a test can choose an awkward
    // name for it. With asDeviceRoot false the folder exists but SENSOR_ROOT is removed, which
    // also drops a value inherited from the shell.
    explicit TempRoot(const std::string& rootName = "", bool asDeviceRoot = true) {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/simhost_test.XXXXXX";
        m_base = mkdtemp(pattern);
        m_root = rootName.empty() ? m_base : m_base + "/" + rootName;
        makeDirs(m_root);
        if (asDeviceRoot)
            setenv("SENSOR_ROOT", m_root.c_str(), 1);
        else
            unsetenv("SENSOR_ROOT");
    }
    // Drops the root and the faults before the folder goes, so the next test starts without them.
    ~TempRoot() {
        unsetenv("SENSOR_ROOT");
        simhost::clearFileFaults();
        // Removes m_base, whose name comes from the fixed pattern, and not m_root: a root name
        // with quotes in it would break out of the single quotes here.
        const std::string cmd = "rm -rf '" + m_base + "'";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", m_base.c_str());
    }
    const std::string& root() const { return m_root; }
    // Joins the two texts without asking simhost::hostPath, so the tests check the services'
    // mapping against an independent one. devicePath must start with a slash.
    std::string host(const std::string& devicePath) const { return m_root + devicePath; }

private:
    // The folder made by mkdtemp and deleted at the end; m_root is either the same folder or one
    // inside it.
    std::string m_base;
    std::string m_root;
};

// The test data are named by their paths on this machine: its own file system serves as the device root.
void useHostFilesAsRoot() { setenv("SENSOR_ROOT", "/", 1); }

}  // namespace

// The root is put in front as text; nothing here creates /tmp/r. The capture spans two refusals,
// one for an unset and one for an empty variable, yet expects a single message: a run of refusals
// is reported once.
TEST(DeviceRootTest, MapsDevicePathsOnlyWithANonEmptyRoot) {
    setenv("SENSOR_ROOT", "/tmp/r", 1);
    EXPECT_EQ("/tmp/r/mnt/mtd/x", simhost::hostPath("/mnt/mtd/x"));
    testing::internal::CaptureStderr();
    unsetenv("SENSOR_ROOT");
    EXPECT_EQ("", simhost::hostPath("/mnt/mtd/x"));
    setenv("SENSOR_ROOT", "", 1);
    EXPECT_EQ("", simhost::hostPath("/mnt/mtd/x"));
    EXPECT_EQ(std::string(simhost::kNoDeviceRootMessage) + "\n", testing::internal::GetCapturedStderr());
    unsetenv("SENSOR_ROOT");
}

// Without a root every service that touches files fails, with one line in all, and nothing on this machine's
// own paths is read, written or run: the paths below would be created or read if the host took them as they
// stand.
TEST(DeviceRootTest, EveryServiceRefusesToWorkWithoutARoot) {
    TempRoot scratch("", false);
    const std::string machine = scratch.host("/machineinfo.ini");
    spit(machine, "[machine]\ndeviceType = 2\n");
    const std::string modules = scratch.host("/modules.xml");
    spit(modules, slurp(dataFile("modules.xml")));
    const std::string ispConfig = scratch.host("/isp.conf");
    spit(ispConfig, "value 34 77\n");

    // The cast gives both elements one type, which the braced list needs: nullptr and a string
    // literal would not deduce to a common one.
    for (const char* root : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(root ? "empty SENSOR_ROOT" : "SENSOR_ROOT unset");
        // The second round would print nothing if the report were still spent from the first, so a
        // mapping that succeeds comes before each refusal.
        setenv("SENSOR_ROOT", "/tmp", 1);
        simhost::hostPath("/");  // a root was seen: the next refusal is reported again
        if (root)
            setenv("SENSOR_ROOT", root, 1);
        else
            unsetenv("SENSOR_ROOT");
        testing::internal::CaptureStderr();

        QVFile written;
        EXPECT_FALSE(written.open(scratch.host("/written.bin").c_str(), QVFile::modeWrite | QVFile::modeTruncate));
        QVFile read;
        EXPECT_FALSE(read.open(machine.c_str(), QVFile::modeRead));
        QVLogger logger;
        // init succeeds even without a root; the refusal shows up at writeLog, where the file
        // would be touched.
        ASSERT_TRUE(logger.init(scratch.host("/log.txt").c_str(), 1000, 2));
        EXPECT_FALSE(logger.writeLog("tag", "text"));
        MachineInfo info;
        EXPECT_FALSE(SystemInfoParser::parseMachineInfo(machine.c_str(), info));
        EXPECT_EQ(0, info.getDeviceType());
        std::list<ModuleConfigure> list;
        EXPECT_FALSE(ModuleConfigureParser::parse(modules.c_str(), "Hi3516CV300", "QV-IPC-2100", list));
        EXPECT_TRUE(list.empty());
        // The command would leave a file named ran in the scratch folder, so the check below shows
        // that it was not started, beyond its returning -1.
        EXPECT_EQ(-1, sy_system(("touch " + scratch.host("/ran")).c_str(), 30));
        EXPECT_FALSE(simisp::loadConfig(ispConfig));

        // Seven calls were refused since the capture began, and together they print one line.
        EXPECT_EQ(std::string(simhost::kNoDeviceRootMessage) + "\n", testing::internal::GetCapturedStderr());
        EXPECT_FALSE(exists(scratch.host("/written.bin")));
        EXPECT_FALSE(exists(scratch.host("/log.txt")));
        EXPECT_FALSE(exists(scratch.host("/ran")));
    }
    simisp::reset();
}

// --- QVFile

TEST(QVFileTest, WritesAndReadsUnderTheDeviceRoot) {
    TempRoot root;
    // open creates a file but no folder, as the last check of this test shows, so the parent has
    // to exist first.
    makeDirs(root.host("/mnt/mtd"));
    {
        QVFile f;
        ASSERT_TRUE(f.open("/mnt/mtd/a.bin", QVFile::modeWrite | QVFile::modeTruncate));
        EXPECT_EQ(6, f.write("abcdef", 6));
        EXPECT_EQ(6, f.getLength());
        EXPECT_NE(nullptr, f.getFileHandle());
    }  // the destructor closes
    EXPECT_EQ("abcdef", slurp(root.host("/mnt/mtd/a.bin")));

    QVFile f;
    ASSERT_TRUE(f.open("/mnt/mtd/a.bin", QVFile::modeRead));
    char buf[16] = {};
    // buf was zeroed, so the six bytes read are followed by a terminator and can be compared as
    // text.
    EXPECT_EQ(6, f.read(buf, sizeof buf));  // fewer than asked at the end of a short file
    EXPECT_EQ(std::string("abcdef"), buf);
    EXPECT_EQ(0, f.write("x", 1));  // read-only
    f.close();
    EXPECT_EQ(0, f.getLength());
    EXPECT_EQ(nullptr, f.getFileHandle());
    EXPECT_FALSE(f.open("/mnt/mtd/missing.bin", QVFile::modeRead));
    EXPECT_FALSE(f.open("/mnt/mtd", QVFile::modeRead));  // a folder is no file
    EXPECT_FALSE(f.open("/mnt/none/new.bin", QVFile::modeWrite | QVFile::modeTruncate));  // no folder made
}

// Without modeTruncate writing starts at the front and leaves the rest: "ab" over "xyz" gives
// "abz". With it the length is 0 straight after open, before any write.
TEST(QVFileTest, WriteModeAloneKeepsTheContentAndTruncateCutsIt) {
    TempRoot root;
    spit(root.host("/f"), "xyz");
    {
        QVFile f;
        ASSERT_TRUE(f.open("/f", QVFile::modeWrite));
        EXPECT_EQ(2, f.write("ab", 2));
    }
    EXPECT_EQ("abz", slurp(root.host("/f")));
    {
        QVFile f;
        ASSERT_TRUE(f.open("/new", QVFile::modeWrite));  // created when missing
    }
    EXPECT_TRUE(exists(root.host("/new")));
    {
        QVFile f;
        ASSERT_TRUE(f.open("/f", QVFile::modeWrite | QVFile::modeTruncate));
        EXPECT_EQ(0, f.getLength());
    }
    EXPECT_EQ("", slurp(root.host("/f")));
}

// The calls on an object without a file return 0 or an empty line, and close may be called on it
// too. ReadOneLine has to accept the null handle that getFileHandle returns in this state.
TEST(QVFileTest, UnopenedObjectMovesNothing) {
    QVFile f;
    char buf[4];
    EXPECT_EQ(0, f.read(buf, 4));
    EXPECT_EQ(0, f.write("abcd", 4));
    EXPECT_EQ(0, f.getLength());
    f.close();
    EXPECT_EQ("", f.ReadOneLine(nullptr));
}

TEST(QVFileTest, ReadOneLineDropsLineEndsAndIsEmptyAtTheEnd) {
    TempRoot root;
    spit(root.host("/lines"), "7\r\n-1\n\nlast");
    QVFile f;
    ASSERT_TRUE(f.open("/lines", QVFile::modeRead));
    // Four lines and then two reads past the end. The blank third line and the end of the file
    // give the same result, so a caller cannot tell them apart by the returned text.
    const char* expected[] = {"7", "-1", "", "last", "", ""};
    for (const char* line : expected) EXPECT_EQ(line, f.ReadOneLine(f.getFileHandle()));
}

// A read-only file is read in pieces across the block its open read first, then through a stream that
// goes on where the pieces stopped; the same for a path too long for the object's own buffer.
TEST(QVFileTest, ReadsInPiecesAndAStreamGoesOnWhereTheyStopped) {
    TempRoot root;
    std::string text;
    // Ten lines of 7 bytes and fifty of 8 make 470 bytes, enough for reads on both sides of the
    // first block.
    for (int i = 0; i < 60; ++i) text += "line " + std::to_string(i) + "\n";  // about 480 bytes
    // 201 characters with the slash: long for a path buffer, but below the 255 bytes Linux file
    // systems commonly allow for one name.
    const std::string longName = "/" + std::string(200, 'n');
    for (const std::string& name : {std::string("/lines"), longName}) {
        SCOPED_TRACE(name.size());
        spit(root.host(name), text);
        QVFile f;
        ASSERT_TRUE(f.open(name.c_str(), QVFile::modeRead));
        EXPECT_EQ(static_cast<INT64>(text.size()), f.getLength());
        std::string got(300, '\0');
        ASSERT_EQ(10, f.read(&got[0], 10));
        ASSERT_EQ(290, f.read(&got[10], 290));  // past the first block
        EXPECT_EQ(text.substr(0, 300), got);
        const std::string next = text.substr(300, text.find('\n', 300) - 300);
        EXPECT_EQ(next, f.ReadOneLine(f.getFileHandle()));
        char rest[1024];
        // The extra 1 is the line end that ReadOneLine consumed but did not return: 470 - 300 - 1
        // - 1 leaves 168 bytes, the 21 lines from 39 to 59.
        const size_t left = text.size() - 300 - next.size() - 1;
        EXPECT_EQ(static_cast<int>(left), f.read(rest, sizeof rest));  // the stream after the line
        EXPECT_EQ(text.substr(text.size() - left), std::string(rest, left));
        EXPECT_EQ(0, f.read(rest, sizeof rest));
    }
    // A read fault binds a long path too, with the bound across the first block.
    simhost::shortReadsAfter(150, longName);
    QVFile f;
    ASSERT_TRUE(f.open(longName.c_str(), QVFile::modeRead));
    char buf[100];
    // The bound of 150 adds up over the reads: 100, then 50, then nothing, although the file holds
    // 470 bytes.
    EXPECT_EQ(100, f.read(buf, sizeof buf));
    EXPECT_EQ(50, f.read(buf, sizeof buf));
    EXPECT_EQ(0, f.read(buf, sizeof buf));
}

// The prefix is compared with the device path, not the host path. A failed open must not create
// the file even with modeWrite, and the same object can be opened again once the fault is cleared.
TEST(QVFileFaultTest, OpenFailsForMatchingPrefixOnly) {
    TempRoot root;
    makeDirs(root.host("/mnt/mtd/code"));
    simhost::failOpens("/mnt/mtd/code/");
    QVFile f;
    EXPECT_FALSE(f.open("/mnt/mtd/code/sensor0.cfg", QVFile::modeWrite | QVFile::modeTruncate));
    EXPECT_FALSE(exists(root.host("/mnt/mtd/code/sensor0.cfg")));
    EXPECT_TRUE(f.open("/mnt/mtd/other", QVFile::modeWrite | QVFile::modeTruncate));
    f.close();
    simhost::clearFileFaults();
    EXPECT_TRUE(f.open("/mnt/mtd/code/sensor0.cfg", QVFile::modeWrite | QVFile::modeTruncate));
}

// The bound counts the bytes of successive writes together: 8 fit, then 2 of the next 8 reach 10,
// and after that a write returns 0. The file is read back after the block, when the destructor has
// closed it.
TEST(QVFileFaultTest, ShortWritesMoveTheBoundAndReportIt) {
    TempRoot root;
    simhost::shortWritesAfter(10, "/cfg");
    {
        QVFile f;
        ASSERT_TRUE(f.open("/cfg", QVFile::modeWrite | QVFile::modeTruncate));
        EXPECT_EQ(8, f.write("01234567", 8));
        EXPECT_EQ(2, f.write("89abcdef", 8));  // crosses the bound: only the bytes up to it
        EXPECT_EQ(0, f.write("x", 1));
    }
    EXPECT_EQ("0123456789", slurp(root.host("/cfg")));
    QVFile other;  // the prefix limits the fault
    ASSERT_TRUE(other.open("/log", QVFile::modeWrite | QVFile::modeTruncate));
    EXPECT_EQ(16, other.write("0123456789abcdef", 16));
}

// The kernel refusing the write under stdio's buffer (a seccomp filter in a child): the write says so,
// instead of counting the bytes that only reached the buffer.
TEST(QVFileFaultTest, AWriteTheKernelRefusesIsNotCountedAsWritten) {
    TempRoot root;
    // Leaves the child no copy of pending output.
    fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports by exit code: 0 when the write was refused and said so, 1 when it counted
    // the bytes, 2 when the filter could not be installed, 3 when the open failed. It leaves
    // through _exit so that its copy of TempRoot does not delete the folder the parent still uses.
    if (child == 0) {
        QVFile f;
        if (!f.open("/cfg", QVFile::modeWrite | QVFile::modeTruncate)) _exit(3);
        // The filter comes after the open, so the refusal hits the write itself and not the
        // creation of the file.
        if (!faultshim::denyWrites(ENOSPC)) _exit(2);
        _exit(f.write("abc", 3) == 3 ? 1 : 0);
    }
    const int status = waitForChild(child, "the child writing under the seccomp filter");
    // WEXITSTATUS has a meaning only for a child that exited by itself, so this check must precede
    // the uses below.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 2 && underEmulator()) GTEST_SKIP() << "the emulator refuses seccomp filters";
    if (WEXITSTATUS(status) == 2) SKIP_WITHOUT_FACILITY("the kernel refused the seccomp filter");
    EXPECT_EQ(0, WEXITSTATUS(status)) << "3 bytes counted as written on a flash that took none";
    EXPECT_EQ("", slurp(root.host("/cfg")));
}

TEST(QVFileFaultTest, ShortReadsAndFullDisk) {
    TempRoot root;
    spit(root.host("/data"), "0123456789");
    // Without a prefix the fault applies to whatever path is opened. The file has 10 bytes, so
    // stopping at 4 comes from the fault and not from the end of the file.
    simhost::shortReadsAfter(4);
    QVFile f;
    ASSERT_TRUE(f.open("/data", QVFile::modeRead));
    char buf[16];
    EXPECT_EQ(4, f.read(buf, sizeof buf));
    EXPECT_EQ(0, f.read(buf, sizeof buf));
    f.close();

    simhost::clearFileFaults();
    simhost::setDiskFull(true);
    // On a full disk the open succeeds and still truncates, so the old ten bytes are gone although
    // the write then takes none.
    ASSERT_TRUE(f.open("/data", QVFile::modeWrite | QVFile::modeTruncate));
    EXPECT_EQ(0, f.write("abc", 3));
    f.close();
    EXPECT_EQ("", slurp(root.host("/data")));
    simhost::setDiskFull(false);
    ASSERT_TRUE(f.open("/data", QVFile::modeWrite | QVFile::modeTruncate));
    EXPECT_EQ(3, f.write("abc", 3));
}

// --- QVLogger

TEST(QVLoggerTest, LineFormatAndParentFolder) {
    TempRoot root;
    QVLogger log;
    // The log folder was not made beforehand: unlike QVFile, the logger creates the parent folder
    // itself.
    ASSERT_TRUE(log.init("/mnt/mtd/log/SensorError.log", 10240, 3));
    // The three calls cover the line end: one already in the text is not doubled, one is added
    // where the text has none, and an empty text still gives the tag, a space and a line end.
    EXPECT_TRUE(log.writeLog("[sensor assert]", "file:a.cpp fun:f line:3\n"));
    EXPECT_TRUE(log.writeLog("[sensor assert]", ""));
    EXPECT_TRUE(log.writeLog("[sensor warn]", "no line end"));
    EXPECT_EQ("[sensor assert] file:a.cpp fun:f line:3\n[sensor assert] \n[sensor warn] no line end\n",
              slurp(root.host("/mnt/mtd/log/SensorError.log")));
}

TEST(QVLoggerTest, RotationKeepsEveryFileWithinTheBound) {
    TempRoot root;
    const std::string log = root.host("/log/e.log");
    for (int i = 0; i < 200; ++i) {
        // A new object has no memory of earlier lines, so the size that triggers rotation must be
        // found from the file itself.
        QVLogger logger;  // one object per line, as the library does
        logger.init("/log/e.log", 100, 3);
        char text[32];
        std::snprintf(text, sizeof text, "line %03d", i);
        ASSERT_TRUE(logger.writeLog("[t]", text));
    }
    // The count of 3 includes the live file, so the rotated ones end at .2. A line takes 13 bytes;
    // seven make 91 and an eighth would make 104, above the bound of 100. After 200 lines the live
    // file holds 196 to 199, .1 holds 189 to 195 and .2 holds 182 to 188.
    for (const std::string& name : {log, log + ".1", log + ".2"}) {
        ASSERT_TRUE(exists(name)) << name;
        const std::string content = slurp(name);
        EXPECT_LE(content.size(), 100u) << name;
        // A rotated file was filled as far as a whole line fits (7 lines of 13 bytes).
        if (name != log) {
            EXPECT_EQ(91u, content.size()) << name;
        }
    }
    EXPECT_FALSE(exists(log + ".3"));
    const std::string live = slurp(log);
    EXPECT_EQ("[t] line 199\n", live.substr(live.size() - 13));
    const std::string older = slurp(log + ".1");
    const std::string oldest = slurp(log + ".2");
    // The files hold consecutive lines, oldest in .2.
    EXPECT_LT(oldest.substr(oldest.size() - 13), older.substr(0, 13));
}

TEST(QVLoggerTest, ConcurrentWritersLoseNoLine) {
    TempRoot root;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run. Every line
        // gets its own logger, so a lock held inside the object would not keep the writers apart.
        writers.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                QVLogger logger;
                // One mebibyte is far above the roughly 8 KB written here, so nothing rotates and
                // all the lines can be counted in one file.
                logger.init("/log/c.log", 1 << 20, 3);
                logger.writeLog("[w]", ("thread " + std::to_string(t) + " line " + std::to_string(i)).c_str());
            }
        });
    }
    // Writers that deadlock on the log's lock end the suite at the bound instead of hanging it.
    EXPECT_TRUE(returnsWithin("the four writers", [&] {
        for (std::thread& w : writers) w.join();
    }, [] {}));
    std::istringstream in(slurp(root.host("/log/c.log")));
    int lines = 0;
    // A line cut or mixed at its front fails the prefix check; two lines run together would pass
    // it but lower the count below 400.
    for (std::string line; std::getline(in, line); ++lines) ASSERT_EQ(0u, line.find("[w] thread ")) << line;
    EXPECT_EQ(400, lines);
}

TEST(QVLoggerTest, FullDiskWritesNothing) {
    TempRoot root;
    simhost::setDiskFull(true);
    QVLogger logger;
    logger.init("/log/f.log", 10240, 3);
    // The refusal is reported and leaves no empty log file behind, whereas a QVFile opened on a
    // full disk does exist afterwards.
    EXPECT_FALSE(logger.writeLog("[t]", "x"));
    EXPECT_FALSE(exists(root.host("/log/f.log")));
}

// --- QVMutex

TEST(QVMutexTest, GuardHoldsTheLockForItsScope) {
    QVMutex mutex;
    std::atomic<bool> holding(false), otherGotIt(false);
    // Declared outside the block because the thread outlives the guard. Joining inside the block
    // would deadlock, as the thread waits for the mutex this scope holds.
    std::thread other;
    {
        QVMutexManager guard(mutex, __FILE__, __LINE__);
        holding = true;
        other = std::thread([&] {
            QVMutexManager g(mutex, __FILE__, __LINE__);
            otherGotIt = true;
        });
        // Gives the other thread time to reach the mutex; a lock that did not exclude it would let
        // it set otherGotIt within these 50 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(otherGotIt.load());
    }
    EXPECT_TRUE(returnsWithin("the other thread's guard", [&] { other.join(); }, [] {}));
    EXPECT_TRUE(otherGotIt.load());
}

#ifndef NDEBUG
// The second Lock runs in the death test's child process, and the expected message names the place
// of that second call. Builds with NDEBUG leave the test out.
TEST(QVMutexDeathTest, RelockOnTheOwningThreadStopsInDebugBuilds) {
    EXPECT_DEATH(
        {
            QVMutex mutex;
            mutex.Lock("relock.cpp", 1);
            mutex.Lock("relock.cpp", 2);
        },
        "relock.cpp:2");
}
#endif

// --- GThread

namespace {

// Shared between a GThread and the test, hence the atomics. name is a plain string that the body
// writes on its first call, so the test reads it only after stop has returned.
struct Probe {
    std::atomic<int> starts{0}, stops{0}, bodies{0}, inBody{0}, maxInBody{0};
    std::string name;

    int body() {
        const int now = ++inBody;
        int seen = maxInBody.load();
        // Raises the maximum without a lock: when another call changed it first,
        // compare_exchange_weak reloads seen and the loop tests again, ending once the stored
        // value is at least now.
        while (now > seen && !maxInBody.compare_exchange_weak(seen, now)) {
        }
        if (name.empty()) {
            char buf[32] = {};
            pthread_getname_np(pthread_self(), buf, sizeof buf);
            name = buf;
        }
        // Keeps the body busy long enough for a stop to arrive in the middle of a call or for a
        // second thread to overlap it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++bodies;
        --inBody;
        return 0;
    }
};

}  // namespace

TEST(GThreadTest, StartStopRestart) {
    Probe p;
    // The two hooks run at the start and the end of the thread. The comma expression counts the
    // call and still returns 0, as the body does.
    GThread thread([&] { return p.body(); }, "SensorThreadWithALongName",
                   [&] { return ++p.starts, 0; }, [&] { return ++p.stops, 0; });
    EXPECT_NE(0, thread.stop());  // stopping a thread that never ran succeeds
    ASSERT_NE(0, thread.start());
    // A start on a running thread reports success but changes nothing: starts stays at 1 and
    // maxInBody at 1 below.
    EXPECT_NE(0, thread.start());  // no second thread
    ASSERT_TRUE(waitUntil("three body calls", [&] { return p.bodies.load() >= 3; }));
    EXPECT_NE(0, thread.stop());
    // stop returned only after the last body call ended, and none follows.
    EXPECT_EQ(0, p.inBody.load());
    const int afterStop = p.bodies.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(afterStop, p.bodies.load());
    EXPECT_EQ(1, p.starts.load());
    // stop was called twice up to here, but the first call found no thread and so did not run the
    // stop hook.
    EXPECT_EQ(1, p.stops.load());
    EXPECT_EQ(1, p.maxInBody.load());
    // Linux keeps 15 characters of a thread name plus the terminator, so the longer name is cut
    // here.
    EXPECT_EQ("SensorThreadWit", p.name);

    ASSERT_NE(0, thread.start());
    ASSERT_TRUE(waitUntil("a body call of the restarted thread", [&] { return p.bodies.load() > afterStop; }));
    EXPECT_NE(0, thread.stop());
    EXPECT_NE(0, thread.stop());
    // The second run adds one start and one stop; the repeated stop adds none.
    EXPECT_EQ(2, p.starts.load());
    EXPECT_EQ(2, p.stops.load());
    EXPECT_EQ(0, GThread::emptyFun());
}

// Tests wait for a thread's decisions by its count of completed body calls, and see a poller by its waits.
TEST(GThreadTest, CountsTheCompletedBodyCallsOfEachNameAndTheWaits) {
    Probe p;
    // The count belongs to the name and not to the thread object, and other users of the name may
    // have raised it, so the test works with the difference.
    const unsigned long before = simhost::threadIterations("counted");
    const unsigned long otherBefore = simhost::threadIterations("other name");
    GThread thread([&] { return p.body(); }, "counted", GThread::emptyFun, GThread::emptyFun);
    ASSERT_NE(0, thread.start());
    ASSERT_TRUE(waitUntil("three counted iterations", [&] { return simhost::threadIterations("counted") >= before + 3; }));
    EXPECT_NE(0, thread.stop());
    // The exact comparison has to follow stop: while the thread runs, a call may have raised one
    // counter and not yet the other.
    EXPECT_EQ(before + (unsigned long)p.bodies.load(), simhost::threadIterations("counted"));
    EXPECT_EQ(otherBefore, simhost::threadIterations("other name"));

    const unsigned long waits = simhost::waitCalls();
    QuelvaTime::wait(QuelvaTime(0, 1));
    EXPECT_GE(simhost::waitCalls(), waits + 1);
}

TEST(GThreadTest, DestructorStopsTheThread) {
    // Declared before the thread and outside its block, because the body uses it by reference
    // until the destructor has joined.
    Probe p;
    {
        GThread thread([&] { return p.body(); }, "t", GThread::emptyFun, GThread::emptyFun);
        thread.start();
        ASSERT_TRUE(waitUntil("a body call", [&] { return p.bodies.load() >= 1; }));
    }
    EXPECT_EQ(0, p.inBody.load());
    const int after = p.bodies.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(after, p.bodies.load());
}

// --- Time

TEST(TimeTest, WaitIsScaled) {
    // With a scale of 0.01 a wait of one second lasts about 10 ms. The lower bound of 9 ms allows
    // for rounding, and the upper one of half a second tells the scaled wait from a full one.
    simhost::setWaitScale(0.01);
    EXPECT_DOUBLE_EQ(0.01, simhost::waitScale());
    const auto t0 = std::chrono::steady_clock::now();
    QuelvaTime::wait(QuelvaTime(1, 0));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(took, 0.009);
    EXPECT_LT(took, 0.5);
    simhost::setWaitScale(1.0);
}

TEST(TimeTest, PinnedClockReportsThePinAndUnpinnedTheLocalClock) {
    simhost::pinClock(7, 45);
    QVDateTime t = QVDeviceTime::getCurrentTime();
    EXPECT_EQ(7, t.hour);
    EXPECT_EQ(45, t.minute);
    // The pin replaces the hour and the minute; the date still comes from the system clock.
    EXPECT_GE(t.year, 2020);

    simhost::unpinClock();
    // The system time is taken on both sides of the call, so a minute that turns in between does
    // not fail the test: either value is accepted.
    const time_t before = time(nullptr);
    t = QVDeviceTime::getCurrentTime();
    const time_t after = time(nullptr);
    struct tm a, b;
    localtime_r(&before, &a);
    localtime_r(&after, &b);
    const int got = t.hour * 60 + t.minute;
    EXPECT_TRUE(got == a.tm_hour * 60 + a.tm_min || got == b.tm_hour * 60 + b.tm_min) << got;
    // tm_mon counts from 0 and QVDateTime from 1.
    EXPECT_EQ(b.tm_mon + 1, t.month);
}

// The clock reads SENSOR_CLOCK once, at its first use: each case runs in a fresh process.
TEST(TimeDeathTest, SensorClockPinsOnlyAnHourAndMinuteInRange) {
    // This style starts the test program afresh for each death test, so the clock has not yet read
    // SENSOR_CLOCK. A plain fork would inherit a clock already used by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* text;
        int minutes;  // of the pin; -1: the clock runs free, with the message
    };
    // Numbers past the int range once wrapped into it on x86-64: 4294967308 read as 12.
    const Case cases[] = {{"12:30", 750}, {"4294967308:00", -1}, {"12:4294967326", -1}, {"12:30x", -1}, {":30", -1}};
    for (const Case& c : cases) {
        // For a valid pin the child exits with 1 if the time differs, and its error output must be
        // empty. For the others the exit code is 0 whatever the time, and the message alone
        // decides.
        EXPECT_EXIT(
            {
                setenv("SENSOR_CLOCK", c.text, 1);
                const QVDateTime t = QVDeviceTime::getCurrentTime();
                std::exit(c.minutes >= 0 && t.hour * 60 + t.minute != c.minutes ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), c.minutes >= 0 ? "^$" : "is not HH:MM; the clock runs free")
            << c.text;
    }
}

// --- Parsers

TEST(MachineInfoTest, ParsesTheIniFormat) {
    useHostFilesAsRoot();
    MachineInfo info;
    EXPECT_EQ(0, info.getDeviceType());
    EXPECT_EQ("", info.getHardwareModel());
    ASSERT_TRUE(SystemInfoParser::parseMachineInfo(dataFile("machine_full.ini").c_str(), info));
    EXPECT_EQ(3, info.getDeviceType());  // the [network] section does not count
    EXPECT_EQ("Hi3519V101", info.getHardwareModel());
    EXPECT_EQ("QV-SD-4230", info.getHardwareCode());

    // Texts the file lacks keep their values.
    ASSERT_TRUE(SystemInfoParser::parseMachineInfo(dataFile("machine_typeonly.ini").c_str(), info));
    // The object is reused, so the type is replaced while the hardware texts come from the first
    // file. A caller that wants one file's values needs a new MachineInfo. A negative type is
    // accepted.
    EXPECT_EQ(-2, info.getDeviceType());
    EXPECT_EQ("Hi3519V101", info.getHardwareModel());
}

TEST(MachineInfoTest, RejectsFilesWithoutAUsableDeviceType) {
    useHostFilesAsRoot();
    for (const char* name : {"machine_notype.ini", "machine_badtype.ini", "no_such_file.ini"}) {
        MachineInfo info;
        info.setHardwareModel("kept");
        EXPECT_FALSE(SystemInfoParser::parseMachineInfo(dataFile(name).c_str(), info)) << name;
        // A rejected file leaves the object as it was, including a text set before the call.
        EXPECT_EQ("kept", info.getHardwareModel()) << name;
        EXPECT_EQ(0, info.getDeviceType()) << name;
    }
    DeviceType type;
    EXPECT_EQ(0, type.getDeviceTypeId());
    type.setDeviceTypeId(4);
    EXPECT_EQ(4, type.getDeviceTypeId());
}

TEST(MachineInfoTest, ReadsUnderTheDeviceRoot) {
    TempRoot root;
    makeDirs(root.host("/mnt/mtd/code/factory_setting"));
    // A device type alone is enough for the parse to succeed.
    spit(root.host("/mnt/mtd/code/factory_setting/machineinfo.ini"), "[machine]\ndeviceType = 2\n");
    MachineInfo info;
    ASSERT_TRUE(SystemInfoParser::parseMachineInfo("/mnt/mtd/code/factory_setting/machineinfo.ini", info));
    EXPECT_EQ(2, info.getDeviceType());
}

TEST(ModuleConfigureTest, AppendsMatchingModulesInDocumentOrder) {
    useHostFilesAsRoot();
    ModuleConfigure fresh;
    EXPECT_EQ(0, fresh.getModuleId());
    EXPECT_EQ("", fresh.getDetail());

    std::list<ModuleConfigure> list(1);  // appended to, not replaced
    ASSERT_TRUE(ModuleConfigureParser::parse(dataFile("modules.xml").c_str(), "Hi3516CV300", "QV-IPC-2100", list));
    std::vector<int> ids;
    for (const ModuleConfigure& m : list) ids.push_back(m.getModuleId());
    EXPECT_EQ((std::vector<int>{0, 2101, 9000, 9001}), ids);
    // Skips the default entry that was in the list before the parse.
    const ModuleConfigure& first = *std::next(list.begin());
    EXPECT_EQ("(sensor=imx290)(lens=fixed)", first.getParameters());
    EXPECT_EQ("(max_scheme=4)(sensor=imx290)(lens=fixed)", first.getDetail());
    EXPECT_EQ("", std::next(list.begin(), 2)->getParameters());

    list.clear();
    EXPECT_TRUE(ModuleConfigureParser::parse(dataFile("modules.xml").c_str(), "Other", "None", list));
    ASSERT_EQ(1u, list.size());
    // Module 9001 is returned for this model and code as well as for the pair above, whereas the
    // other modules are not.
    EXPECT_EQ(9001, list.front().getModuleId());

    EXPECT_FALSE(ModuleConfigureParser::parse(dataFile("modules_broken.xml").c_str(), "A", "B", list));
    EXPECT_FALSE(ModuleConfigureParser::parse(dataFile("none.xml").c_str(), "A", "B", list));
}

TEST(ModuleConfigureTest, IdsPastTheIntRangeSaturateAsOnTheBoard) {
    TempRoot root;
    // 4294967297 is 2^32 + 1 and would wrap to 1; it must give INT_MAX, and its negative INT_MIN.
    // 2147483647 fits exactly and -17 is unchanged, while an id that is no number reads as 0.
    spit(root.host("/modules.xml"),
         "<moduleConfig><module id=\"4294967297\"/><module id=\"-4294967297\"/><module id=\"2147483647\"/>"
         "<module id=\"-17\"/><module id=\"x\"/></moduleConfig>");
    std::list<ModuleConfigure> list;
    ASSERT_TRUE(ModuleConfigureParser::parse("/modules.xml", "Hi3516CV300", "QV-IPC-2100", list));
    std::vector<int> ids;
    for (const ModuleConfigure& m : list) ids.push_back(m.getModuleId());
    EXPECT_EQ((std::vector<int>{INT_MAX, INT_MIN, INT_MAX, -17, 0}), ids);
}

TEST(StringHandlerTest, SplitTable) {
    struct Case {
        std::string text, sep;
        std::vector<std::string> parts;
    } cases[] = {
        {"16,144", ",", {"16", "144"}}, {"16", ",", {"16"}},          {"16,", ",", {"16", ""}},
        {",16", ",", {"", "16"}},       {"1,,2", ",", {"1", "", "2"}}, {"", ",", {}},
        {"a::b", "::", {"a", "b"}},     {"a,b", "", {"a,b"}},
    };
    for (const Case& c : cases) {
        // split appends to the vector it is given, so the entry already there must stay in front.
        // Neighbouring separators keep an empty part between them: "1,,2" gives three parts, not
        // two.
        std::vector<std::string> parts(1, "kept");
        StringHandler::split(c.text, parts, c.sep);
        std::vector<std::string> expected(1, "kept");
        expected.insert(expected.end(), c.parts.begin(), c.parts.end());
        EXPECT_EQ(expected, parts) << "\"" << c.text << "\" by \"" << c.sep << "\"";
    }
}

// --- Video stream module

TEST(VideoStreamModuleTest, RecordsNotificationsAndAnswersStreams) {
    simhost::RecordingVideoModule video;
    // The calls go through the base class, so they check the overrides that a caller holding a
    // VideoStreamModule reaches.
    VideoStreamModule& base = video;
    std::vector<AVStreamParam> streams;
    ASSERT_EQ(0, base.getStreamParams(streams));
    ASSERT_EQ(1u, streams.size());
    EXPECT_EQ(25, streams[0].getFrameRate());
    EXPECT_EQ(0, streams[0].getVideoEncoderType());
    EXPECT_EQ(1080, streams[0].getVideoHeight());

    EXPECT_EQ(0, base.notifySensorParam(2384, 1));
    // A failing parameter returns -1 and is not recorded, while others such as 2385 go on as
    // before; the expected list therefore holds two of the three calls.
    video.failNotification(112);
    EXPECT_EQ(-1, base.notifySensorParam(112, 3));
    EXPECT_EQ(0, base.notifySensorParam(2385, -4));
    EXPECT_EQ((std::vector<simhost::RecordingVideoModule::Notification>{{2384, 1}, {2385, -4}}),
              video.notifications());
    video.clearNotifications();
    EXPECT_TRUE(video.notifications().empty());

    video.setStreams({AVStreamParam(60, 1, 720), AVStreamParam(15, 2, 480)});
    streams.clear();
    ASSERT_EQ(0, base.getStreamParams(streams));
    ASSERT_EQ(2u, streams.size());
    EXPECT_EQ(60, streams[0].getFrameRate());
    EXPECT_EQ(480, streams[1].getVideoHeight());
    video.failQuery(true);
    EXPECT_EQ(-1, base.getStreamParams(streams));

    // A second module keeps a record of its own.
    simhost::RecordingVideoModule other;
    EXPECT_EQ(0, other.notifySensorParam(1, 1));
    EXPECT_TRUE(video.notifications().empty());
}

// --- sy_system

TEST(SySystemTest, ReturnsTheExitStatusAndBoundsTheWait) {
    // sy_system refuses to run without a device root, so one is needed even for commands that name
    // no path.
    TempRoot root;
    EXPECT_EQ(0, sy_system("true", 30));
    EXPECT_EQ(3, sy_system("exit 3", 30));
    const auto t0 = std::chrono::steady_clock::now();
    // The second argument is the limit in seconds. A command that overruns it gives -1, and the 5
    // second bound leaves room for a slow machine while staying well below the 20 seconds of the
    // sleep.
    EXPECT_EQ(-1, sy_system("sleep 20", 1));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 5.0);
}

// A root full of blanks, quotes and shell syntax must leave the command doing exactly what it says.
TEST(SySystemTest, HostileRootKeepsTheCommandsMeaning) {
    // The name holds both kinds of quotes, so wrapping the root in either without escaping would
    // not do. Pasted in bare, its exit commands would end the shell early.
    TempRoot root("a b;exit 7;'$(exit 9)`exit 5`\"q&&x|y*");
    const std::string dir = root.host("/mnt/mtd/code/config_file");
    makeDirs(dir);
    makeDirs(root.host("/mnt/mtd/code/config_other"));
    spit(dir + "/sensor0.cfg", "0");
    spit(dir + "/sensor1.cfg", "1");
    spit(dir + "/snsversion.cfg", "v");
    spit(root.host("/mnt/mtd/code/config_other/sensor9.cfg"), "9");
    // The root must be taken literally while the stars of the command still expand: both config
    // folders lose their sensor files, and snsversion.cfg stays because it does not match sensor*.
    EXPECT_EQ(0, sy_system("rm -rf /mnt/mtd/code/config*/sensor*", 30));
    EXPECT_FALSE(exists(dir + "/sensor0.cfg"));
    EXPECT_FALSE(exists(dir + "/sensor1.cfg"));
    EXPECT_FALSE(exists(root.host("/mnt/mtd/code/config_other/sensor9.cfg")));
    EXPECT_TRUE(exists(dir + "/snsversion.cfg"));

    // Every device word of a command is mapped.
    EXPECT_EQ(0, sy_system("cp /mnt/mtd/code/config_file/snsversion.cfg /mnt/copy.cfg", 30));
    EXPECT_EQ("v", slurp(root.host("/mnt/copy.cfg")));
}
