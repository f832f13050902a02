// Stored scheme and version files, whole-file transfers, their reports and the detail-field readers.
#include <gtest/gtest.h>

#include <string.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Bounded.h"
#include "DeviceFixture.h"
#include "Facility.h"
#include "SensorTypes.h"
#include "FileFaults.h"
#include "ProgramRun.h"
#include "simhost.h"

namespace {

const char* const kScheme0 = "/mnt/mtd/code/config_file/sensor0.cfg";
const char* const kVersionFile = "/mnt/mtd/code/config_file/snsversion.cfg";
const char* const kErrorLog = "/mnt/mtd/log/SensorError.log";

std::string bytesOf(const void* data, size_t n) { return std::string(static_cast<const char*>(data), n); }

const std::string kThreeRecordBytes("\x01\x00\x00\x00\x0A\x00\x00\x00"
                                    "\x02\x00\x00\x00\xFF\xFF\xFF\xFF"
                                    "\x07\x00\x00\x00\x00\x00\x00\x00",
                                    24);

// An empty device root but for the folder of the scheme files.
class SensorFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(root.hostPath("/mnt/mtd/code/config_file"));
        ASSERT_TRUE(faultshim::interposed()) << "the fault shim is not linked ahead of the C library";
    }
    void TearDown() override
    {
        simhost::clearFileFaults();
        faultshim::clear();
    }

    // keyValToFile of three records into scheme 0 (kThreeRecordBytes), with what it printed in out. Bounded: a
    // writer that opened a FIFO (at the host path fifo() gives) would wait for a reader for ever; a reader ends
    // that wait, and the test fails.
    int storeThreeRecords(std::string& out, const std::function<std::string()>& fifo)
    {
        KeyVal records[3] = {{1, 10}, {2, -1}, {7, 0}};
        int result = 0;
        int reader = -1;
        EXPECT_TRUE(returnsWithin(
            "keyValToFile", [&] { result = captured(out, [&] { return keyValToFile(scheme0, records, 3); }); },
            [&] { reader = open(fifo().c_str(), O_RDONLY | O_NONBLOCK); }));
        if (reader >= 0) close(reader);
        return result;
    }

    DeviceRoot root{""};
    char scheme0[64] = "/mnt/mtd/code/config_file/sensor0.cfg";
};

TEST_F(SensorFileTest, SchemeFileIsTheMemoryImageOfTheRecords) {
    KeyVal records[3] = {{1, 10}, {2, -1}, {7, 0}};
    std::string out;
    EXPECT_EQ(SNS_SUCCESS, captured(out, [&] { return keyValToFile(scheme0, records, 3); }));
    EXPECT_EQ(kThreeRecordBytes, root.readFile(kScheme0));
    EXPECT_EQ(std::string::npos, out.find("[sensor assert]")) << out;
    EXPECT_TRUE(root.temporariesOf(kScheme0).empty());

    // Rewriting replaces the old contents whole, also when the new set is shorter.
    KeyVal one[1] = {{8000, 1}};
    keyValToFile(scheme0, one, 1);
    EXPECT_EQ(std::string("\x40\x1F\x00\x00\x01\x00\x00\x00", 8), root.readFile(kScheme0));
}

TEST_F(SensorFileTest, LoadingASchemeTakesBytesByPosition) {
    struct Case {
        const char* name;
        bool filePresent;
        u32 count;
        std::vector<KeyVal> expected;  // the whole 4-record array afterwards
        std::vector<std::string> reports;
    };
    const KeyVal kEarlier = {99, 99};
    const Case cases[] = {
        {"exact", true, 3, {{1, 10}, {2, -1}, {7, 0}, kEarlier}, {}},
        {"longer file", true, 2, {{1, 10}, {2, -1}, kEarlier, kEarlier}, {}},
        {"shorter file", true, 4, {{1, 10}, {2, -1}, {7, 0}, kEarlier},
         {std::string(fileReport::kSchemeReadShort) + "   ~~~Assertion failed.",
          "file_name(/mnt/mtd/code/config_file/sensor0.cfg) nSize(24) sizeof(KeyVal) = 8, p_nKeyValNum(4)\n"}},
        {"missing file", false, 3, {kEarlier, kEarlier, kEarlier, kEarlier},
         {std::string(fileReport::kReadOpen) + "   ~~~Assertion failed.", "file_name(/mnt/mtd/code/config_file/sensor0.cfg)\n",
          "nSize(0) sizeof(KeyVal) = 8, p_nKeyValNum(3)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.removeFile(kScheme0);
        if (c.filePresent) root.writeFile(kScheme0, kThreeRecordBytes);
        KeyVal records[4] = {kEarlier, kEarlier, kEarlier, kEarlier};
        std::string out;
        EXPECT_EQ(SNS_SUCCESS, captured(out, [&] { return keyValFromFile(scheme0, records, c.count); }));
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(c.expected[i].key, records[i].key) << "record " << i;
            EXPECT_EQ(c.expected[i].value, records[i].value) << "record " << i;
        }
        if (c.reports.empty()) {
            EXPECT_EQ(std::string::npos, out.find("[sensor assert]")) << out;
        }
        for (const std::string& report : c.reports) EXPECT_NE(std::string::npos, out.find(report)) << out;
    }
}

TEST_F(SensorFileTest, SchemeFilesAreNamedByTheirSchemeAndReadWhole) {
    char path[64];
    schemeFilePath(0, path, sizeof path);
    EXPECT_STREQ(kScheme0, path);
    schemeFilePath(13, path, sizeof path);
    EXPECT_STREQ("/mnt/mtd/code/config_file/sensor13.cfg", path);
    char small[8];
    memset(small, 'x', sizeof small);
    schemeFilePath(1, small, sizeof small);
    EXPECT_STREQ("/mnt/mt", small) << "cut at the buffer's end, with its zero";

    std::vector<KeyVal> hundredAndOne;
    for (u32 i = 0; i < 101; ++i) hundredAndOne.push_back(KeyVal{i, (s32)i * 3});
    struct Case {
        const char* name;
        bool filePresent;
        std::string bytes;
        size_t count;  // the records read, each as stored
    };
    const Case cases[] = {
        {"three records", true, kThreeRecordBytes, 3},
        {"a record cut short", true, kThreeRecordBytes.substr(0, 20), 2},
        {"empty", true, "", 0},
        {"more than a scheme holds", true,
         std::string(reinterpret_cast<const char*>(hundredAndOne.data()), hundredAndOne.size() * sizeof(KeyVal)), 100},
        {"missing", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.removeFile(kScheme0);
        if (c.filePresent) root.writeFile(kScheme0, c.bytes);
        std::vector<KeyVal> pairs(5, KeyVal{99, 99});
        std::string out;
        EXPECT_EQ(c.filePresent, captured(out, [&] { return schemeFromFile(0, pairs); }));
        ASSERT_EQ(c.count, pairs.size());
        EXPECT_EQ(0, memcmp(c.bytes.data(), pairs.data(), c.count * sizeof(KeyVal)));
        EXPECT_EQ(std::string::npos, out.find("[sensor assert]")) << out;
    }
    EXPECT_FALSE(root.exists(kErrorLog)) << "a tool's read makes no report";
}

TEST_F(SensorFileTest, VersionFileHoldsFourLittleEndianBytes) {
    EXPECT_EQ(0, setVersion(8));
    EXPECT_EQ(std::string("\x08\x00\x00\x00", 4), root.readFile(kVersionFile));
    u32 version = 0;
    EXPECT_EQ(0, getVersion(&version));
    EXPECT_EQ(8u, version);

    EXPECT_EQ(0, setVersion(0x01020304));
    EXPECT_EQ(std::string("\x04\x03\x02\x01", 4), root.readFile(kVersionFile));
}

TEST_F(SensorFileTest, ShortOrMissingVersionFileFails) {
    root.setDebug(7);
    u32 version = 0xAAAAAAAA;
    std::string out;
    EXPECT_EQ(-1, captured(out, [&] { return getVersion(&version); }));
    EXPECT_EQ(0xAAAAAAAAu, version);
    EXPECT_NE(std::string::npos, out.find("open file:/mnt/mtd/code/config_file/snsversion.cfg\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("[sensor assert]")) << out;

    root.writeFile(kVersionFile, std::string("\x05\x06", 2));
    EXPECT_EQ(-1, getVersion(&version));
    unsigned char expected[4] = {0x05, 0x06, 0xAA, 0xAA};
    EXPECT_EQ(bytesOf(expected, 4), bytesOf(&version, 4));
}

TEST_F(SensorFileTest, LoadFromFileNeedsEveryRequestedByte) {
    struct Case {
        const char* name;
        const char* fileBytes;  // null: no file
        INT64 length;
        int result;
        std::string destination;  // 8 bytes afterwards, from "########"
    };
    const Case cases[] = {
        {"whole file", "abcde", 5, 5, "abcde###"},
        {"first bytes of a longer file", "abcde", 3, 3, "abc#####"},
        {"shorter file", "abcde", 8, -1, "abcde###"},
        {"empty file, nothing asked", "", 0, 0, "########"},
        {"missing file", nullptr, 5, -1, "########"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.removeFile("/hd1/data.txt");
        if (c.fileBytes) root.writeFile("/hd1/data.txt", c.fileBytes);
        char destination[8];
        memset(destination, '#', sizeof destination);
        std::string out;
        EXPECT_EQ(c.result, captured(out, [&] { return loadFromFile("/hd1/data.txt", destination, c.length); }));
        EXPECT_EQ(c.destination, bytesOf(destination, 8));
        EXPECT_EQ(std::string::npos, out.find("[sensor assert]")) << out;
    }
}

TEST_F(SensorFileTest, FileLengthOfAMissingFileIsReportedAndZero) {
    root.writeFile("/hd1/seven.txt", "1234567");
    EXPECT_EQ(7, getFileLen("/hd1/seven.txt"));

    std::string out;

    EXPECT_EQ(0, captured(out, [&] { return getFileLen("/hd1/missing.xml"); }));
    EXPECT_NE(std::string::npos, out.find("[sensor assert] file:SensorFile.cpp fun:getFileLen line:")) << out;
    EXPECT_NE(std::string::npos, out.find(std::string(fileReport::kReadOpen) + "   ~~~Assertion failed.\n")) << out;
    // This detail has no line end: the colour suffix follows the path directly.
    EXPECT_NE(std::string::npos, out.find("file_name(/hd1/missing.xml)\033[0m")) << out;
    std::string log = root.readFile(kErrorLog);
    EXPECT_NE(std::string::npos, log.find(std::string(fileReport::kReadOpen) + "   ~~~Assertion failed.")) << log;
    EXPECT_NE(std::string::npos, log.find("file_name(/hd1/missing.xml)")) << log;
}

TEST_F(SensorFileTest, SaveToFileReturnsTheWrittenCount) {
    char path[] = "/hd1/saved.bin";
    char data[] = "payload";
    std::filesystem::create_directories(root.hostPath("/hd1"));
    EXPECT_EQ(7, saveToFile(path, data, 7));
    EXPECT_EQ("payload", root.readFile(path));
}

// Each step of a replacement failing as the kernel fails it, for a scheme file and the version file: the old
// file stays byte for byte (until the rename has put the new one in place), no temporary file is left, the
// step is reported and the caller gets the failure.
TEST_F(SensorFileTest, EveryFailedStepOfAReplacementKeepsTheOldFileAndFails) {
    const std::string newScheme("\x40\x1F\x00\x00\x01\x00\x00\x00\x41\x1F\x00\x00\x02\x00\x00\x00"
                                "\x42\x1F\x00\x00\x03\x00\x00\x00\x43\x1F\x00\x00\x04\x00\x00\x00", 32);
    for (const ReplacementFault& step : replacementFaults()) {
        for (const bool scheme : {true, false}) {
            SCOPED_TRACE(std::string(step.name) + (scheme ? ", scheme file" : ", version file"));
            const char* target = scheme ? kScheme0 : kVersionFile;
            const std::string old = scheme ? kThreeRecordBytes : std::string("\x07\x00\x00\x00", 4);
            root.writeFile(target, old);
            step.arm(target);
            KeyVal records[4] = {{8000, 1}, {8001, 2}, {8002, 3}, {8003, 4}};
            std::string out;
            const int result = captured(out, [&] { return scheme ? keyValToFile(scheme0, records, 4) : setVersion(8); });
            EXPECT_GT(faultshim::delivered(), 0) << "the fault never struck";
            faultshim::clear();
            EXPECT_EQ(-1, result);
            EXPECT_EQ(step.renamed ? (scheme ? newScheme : std::string("\x08\x00\x00\x00", 4)) : old,
                      root.readFile(target));
            EXPECT_TRUE(root.temporariesOf(target).empty());
            // A failed open or write is reported as the write that came up short, with what reached the file.
            std::vector<std::string> reports;
            if (step.expression != nullptr) reports.push_back(std::string(step.expression) + "   ~~~Assertion failed.");
            if (step.expression == nullptr || step.expression == std::string(kWriteOpenExpr)) {
                const bool shortThree = std::string(step.name) == "ShortWriteThenFull";
                reports.push_back(std::string(scheme ? fileReport::kSchemeWriteShort : fileReport::kSaveShort) +
                                  "   ~~~Assertion failed.");
                reports.push_back(scheme ? std::string("nSize(") + (shortThree ? "3" : "0") +
                                               ") sizeof(KeyVal) = 8, p_nKeyValNum(4)\n"
                                         : std::string("file_len(4)\n"));
            }
            // A later step's detail names the file and the kernel's errno.
            if (step.expression != nullptr && step.expression != std::string(kWriteOpenExpr)) {
                reports.push_back("file_name(" + std::string(target));
                reports.push_back(") errno(" + std::to_string(step.error) + ")\n");
            }
            for (const std::string& report : reports) EXPECT_NE(std::string::npos, out.find(report)) << out;
            EXPECT_NE(std::string::npos, root.readFile(kErrorLog).find(reports.front())) << "not logged";
            root.removeFile(kErrorLog);
        }
    }
}

// Each failed step is kept for the tools (takeFileFailure) with its errno and the path it worked on, once:
// every step of a replacement and of a read; of several, the first.
TEST_F(SensorFileTest, TheFirstFailedStepIsKeptForTheToolsWithItsErrnoAndPath) {
    KeyVal records[1] = {{8000, 1}};
    SensorFileFailure failure;
    for (const ReplacementFault& step : replacementFaults()) {
        SCOPED_TRACE(step.name);
        takeFileFailure(nullptr);
        step.arm(kScheme0);
        std::string out;
        EXPECT_EQ(-1, captured(out, [&] { return keyValToFile(scheme0, records, 1); }));
        faultshim::clear();
        ASSERT_TRUE(takeFileFailure(&failure));
        EXPECT_STREQ(step.step, failure.szStep);
        EXPECT_EQ(step.error, failure.nError);
        const std::string path = failure.szPath;
        // The steps up to the close work on the writer's temporary, the rename and the folder's sync on the file.
        if (std::string(step.step) == "rename" || std::string(step.step) == "folder fsync") {
            EXPECT_EQ(kScheme0, path);
        } else {
            EXPECT_EQ(0u, path.find(std::string(kScheme0) + ".tmp.")) << path;
        }
        EXPECT_FALSE(takeFileFailure(&failure)) << "given once";
    }

    struct ReadCase {
        const char* name;
        std::function<void()> plant;
        const char* step;
        int error;
    };
    const char* const missing = "/mnt/mtd/code/config_file/sensor9.cfg";
    const ReadCase reads[] = {
        {"no file", [] {}, "look", ENOENT},
        {"a folder", [&] { std::filesystem::create_directories(root.hostPath(missing)); }, "look", 0},
        {"the host's open refused", [&] { root.writeFile(missing, "x"); simhost::failOpens(missing); }, "open", -1},
    };
    for (const ReadCase& c : reads) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        std::filesystem::remove_all(root.hostPath(missing), ignored);
        c.plant();
        takeFileFailure(nullptr);
        char data[8];
        EXPECT_EQ(-1, loadFromFile(missing, data, sizeof data));
        simhost::clearFileFaults();
        ASSERT_TRUE(takeFileFailure(&failure));
        EXPECT_STREQ(c.step, failure.szStep);
        if (c.error >= 0) {
            EXPECT_EQ(c.error, failure.nError);
        }
        EXPECT_STREQ(missing, failure.szPath);
    }

    // Of a failed read and a failed write after it, the read's is kept: what came first.
    root.removeFile(missing);
    takeFileFailure(nullptr);
    char data[8];
    EXPECT_EQ(-1, loadFromFile(missing, data, sizeof data));
    faultshim::failNext(faultshim::Rename, kScheme0, EROFS);
    std::string out;
    captured(out, [&] { return keyValToFile(scheme0, records, 1); });
    faultshim::clear();
    ASSERT_TRUE(takeFileFailure(&failure));
    EXPECT_STREQ("look", failure.szStep);
}

// The kernel itself refusing every write (a seccomp filter in a child process), so that a write buffered by
// the C library meets the fault too: both files stay whole and both writers fail.
TEST_F(SensorFileTest, FlashThatRefusesEveryWriteUnderTheCLibrariesBuffersLosesNothing) {
    root.writeFile(kScheme0, kThreeRecordBytes);
    root.writeFile(kVersionFile, std::string("\x07\x00\x00\x00", 4));
    const std::string probe = root.hostPath("/mnt/mtd/probe.bin");
    fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!faultshim::denyWrites(ENOSPC)) _exit(2);
        int failures = 0;
        // The filter reaches what stdio buffers: the write shows at the flush.
        FILE* stream = fopen(probe.c_str(), "wb");
        if (stream == nullptr || fwrite("0123456789", 1, 10, stream) != 10 || fflush(stream) != EOF) failures |= 4;
        KeyVal records[2] = {{8000, 1}, {8001, 2}};
        if (keyValToFile(scheme0, records, 2) != -1) failures |= 8;
        if (setVersion(8) != -1) failures |= 16;
        _exit(failures);
    }
    const int status = waitForChild(child, "the child writing under the seccomp filter");
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    if (WEXITSTATUS(status) == 2 && underEmulator()) GTEST_SKIP() << "the emulator refuses seccomp filters";
    if (WEXITSTATUS(status) == 2) SKIP_WITHOUT_FACILITY("the kernel refused the seccomp filter");
    EXPECT_EQ(0, WEXITSTATUS(status) & 4) << "the filter did not reach stdio's buffered write";
    EXPECT_EQ(0, WEXITSTATUS(status) & 8) << "keyValToFile reported success on a flash that took nothing";
    EXPECT_EQ(0, WEXITSTATUS(status) & 16) << "setVersion reported success on a flash that took nothing";
    EXPECT_EQ(kThreeRecordBytes, root.readFile(kScheme0));
    EXPECT_EQ(std::string("\x07\x00\x00\x00", 4), root.readFile(kVersionFile));
    EXPECT_TRUE(root.temporariesOf(kScheme0).empty());
    EXPECT_TRUE(root.temporariesOf(kVersionFile).empty());
}

// A short write is no failure by itself: the rest goes on from where it stopped.
TEST_F(SensorFileTest, ShortWriteThatTheFlashThenTakesStoresTheWholeFile) {
    faultshim::Fault once{faultshim::Write, kScheme0, 0};
    once.shortBytes = 5;
    faultshim::arm(once);
    KeyVal records[3] = {{1, 10}, {2, -1}, {7, 0}};
    std::string out;
    EXPECT_EQ(SNS_SUCCESS, captured(out, [&] { return keyValToFile(scheme0, records, 3); }));
    EXPECT_EQ(1, faultshim::delivered());
    EXPECT_EQ(kThreeRecordBytes, root.readFile(kScheme0));
    EXPECT_EQ(std::string::npos, out.find("[sensor assert]")) << out;
}

// The temporary name of a writer on this thread, as the library forms it: "<name>.tmp.<process>.<thread>".
std::string ownTemporary(const std::string& devicePath)
{
    return devicePath + ".tmp." + std::to_string(getpid()) + "." + std::to_string((long)syscall(SYS_gettid));
}

// A process id that is gone: a child that has exited and been reaped.
pid_t deadProcess()
{
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// Whatever stands at a temporary name is never written through: a leftover of a crash (the old fixed name, a
// writer that is gone) is removed, what is planted at the writer's own name is replaced (a link's target
// outside the device root keeps its contents, a FIFO does not make the write hang) or, a folder, makes the
// replacement fail with the old file whole; a live writer's temporary is left alone.
TEST_F(SensorFileTest, WhatStandsAtTheTemporaryNameIsNeverWrittenThrough) {
    const std::string own = ownTemporary(kScheme0);
    const std::string ownHost = root.hostPath(own);
    const std::string outside = root.root() + "-outside";
    const std::string dead = std::string(kScheme0) + ".tmp." + std::to_string(deadProcess()) + ".1";
    const std::string live = std::string(kScheme0) + ".tmp." + std::to_string(getppid()) + "." + std::to_string(getppid());
    // A crash's leftover whose process number is in use again (the application after a reboot, another
    // program): its thread is none of that process's, as with a thread of ours that has ended.
    const std::string reused = std::string(kScheme0) + ".tmp." + std::to_string(getppid()) + "." + std::to_string(deadProcess());
    long endedThread = 0;
    std::thread([&] { endedThread = (long)syscall(SYS_gettid); }).join();
    const std::string ended = std::string(kScheme0) + ".tmp." + std::to_string(getpid()) + "." + std::to_string(endedThread);
    struct Case {
        const char* name;
        std::string planted;  // device path
        std::function<void()> plant;
        bool stored;
        bool removed;  // what was planted is gone afterwards
    };
    const Case cases[] = {
        {"leftover of a crash, old name", std::string(kScheme0) + ".tmp",
         [&] { root.writeFile(std::string(kScheme0) + ".tmp", "half"); }, true, true},
        {"leftover of a writer that is gone", dead, [&] { root.writeFile(dead, "half"); }, true, true},
        {"temporary of a live writer", live, [&] { root.writeFile(live, "half"); }, true, false},
        {"leftover of a writer whose process number is in use again", reused, [&] { root.writeFile(reused, "half"); },
         true, true},
        {"leftover of a thread of ours that has ended", ended, [&] { root.writeFile(ended, "half"); }, true, true},
        {"link to a file outside the root", own, [&] { ASSERT_EQ(0, symlink(outside.c_str(), ownHost.c_str())); }, true,
         true},
        {"dangling link", own, [&] { ASSERT_EQ(0, symlink((outside + "-none").c_str(), ownHost.c_str())); }, true,
         true},
        {"FIFO", own, [&] { ASSERT_EQ(0, mkfifo(ownHost.c_str(), 0644)); }, true, true},
        {"folder", own, [&] { std::filesystem::create_directories(ownHost + "/inside"); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plantedHost = root.hostPath(c.planted);
        std::filesystem::remove_all(plantedHost);
        {
            std::ofstream o(outside, std::ios::binary | std::ios::trunc);
            o << "outside";
        }
        root.writeFile(kScheme0, "old scheme");
        c.plant();
        std::string out;
        const int result = storeThreeRecords(out, [&] { return plantedHost; });
        EXPECT_EQ(c.stored ? SNS_SUCCESS : -1, result) << out;
        EXPECT_EQ(c.stored ? kThreeRecordBytes : std::string("old scheme"), root.readFile(kScheme0));
        EXPECT_EQ(c.removed, !std::filesystem::exists(std::filesystem::symlink_status(plantedHost)));
        std::ifstream in(outside, std::ios::binary);
        EXPECT_EQ("outside", std::string(std::istreambuf_iterator<char>(in), {}));
        EXPECT_FALSE(std::filesystem::exists(outside + "-none"));
        if (!c.stored) {
            EXPECT_NE(std::string::npos, out.find(fileReport::kWriteOpen))
                << out;
        }
        std::filesystem::remove_all(plantedHost);
    }
    std::filesystem::remove(outside);
}

// What another process plants at the temporary name between the writer's removal of a leftover and its create
// (a hard link to a file outside the root, a FIFO) is never opened: only an exclusive create keeps the link's
// file from being overwritten and the FIFO from holding the writer for ever.
TEST_F(SensorFileTest, AFilePlantedJustBeforeTheCreateIsNeverOpened) {
    const std::string outside = root.root() + "-outside";
    struct Case {
        const char* name;
        std::function<int(const std::string& path)> plant;
    };
    const Case cases[] = {
        {"hard link to a file outside the root",
         [&](const std::string& path) { return link(outside.c_str(), path.c_str()); }},
        {"FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0644); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files of their own: a link that a failed case left renamed into place is not written through.
        std::filesystem::remove(outside);
        root.removeFile(kScheme0);
        programs::writeFile(outside, "outside");
        root.writeFile(kScheme0, "old scheme");
        std::string planted;
        int planting = -1;
        faultshim::beforeCreate(std::string(kScheme0) + ".tmp", [&](const std::string& path) {
            planted = path;
            planting = c.plant(path);
        });
        std::string out;
        const int result = storeThreeRecords(out, [&] { return planted; });
        faultshim::clear();
        ASSERT_FALSE(planted.empty()) << "the writer made no temporary file";
        ASSERT_EQ(0, planting) << planted << ": errno " << errno;
        EXPECT_EQ("outside", programs::readFile(outside)) << "written through the planted link";
        // The writer may refuse the name or take another one; either way the stored file is whole.
        EXPECT_EQ(result == SNS_SUCCESS ? kThreeRecordBytes : std::string("old scheme"), root.readFile(kScheme0))
            << out;
        std::error_code ignored;
        std::filesystem::remove(planted, ignored);
    }
    std::filesystem::remove(outside);
}

TEST_F(SensorFileTest, NumericDetailField) {
    struct Case {
        const char* detail;
        int result;
        u32 value;  // from 77
    };
    const Case cases[] = {
        {"(isInfrared=1)", -1, 77},
        {"(max_scheme=2)", 0, 2},
        {"(isInfrared=0)(max_scheme=3)(lens=x)", 0, 3},
        {"(max_scheme=abc)", 0, 0},
        {"(max_scheme= 5)", 0, 5},
        {"(max_scheme=-1)", 0, 0xFFFFFFFFu},
        {"(max_scheme=3", -1, 77},
        {"max_scheme", -1, 77},
        {"(max_scheme_x=7)(max_scheme=2)", 0, 7},
        // Ten or more characters are cut to the nine that the 10-byte buffer holds.
        {"(max_scheme=123456789012)", 0, 123456789},
        {"", -1, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        u32 value = 77;
        EXPECT_EQ(c.result, getDetailFieldTou32(c.detail, "max_scheme", &value));
        EXPECT_EQ(c.value, value);
    }
}

TEST_F(SensorFileTest, TextDetailFieldIsCopiedWithoutTerminator) {
    struct Case {
        const char* detail;
        const char* before;  // the buffer's first bytes; the rest is zero
        u32 size;
        int result;
        std::string after;  // all 12 bytes of the buffer
    };
    const Case cases[] = {
        {"(lens=1)", "", 12, 0, std::string("1\0\0\0\0\0\0\0\0\0\0\0", 12)},
        {"(lens=1)", "abc", 12, 0, std::string("1bc\0\0\0\0\0\0\0\0\0", 12)},
        {"(lens=)", "abc", 12, 0, std::string("abc\0\0\0\0\0\0\0\0\0", 12)},
        {"(zoom=2)", "abc", 12, -1, std::string("abc\0\0\0\0\0\0\0\0\0", 12)},
        // The merge's field buffer holds 10 bytes: nine characters and its zero.
        {"(lens=abcdefghijkl)", "", 10, 0, std::string("abcdefghi\0\0\0", 12)},
        {"(lens=abcdefghijkl)", "", 1, 0, std::string(12, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.detail) + " / " + c.before);
        char buffer[12] = {0};
        memcpy(buffer, c.before, strlen(c.before));
        EXPECT_EQ(c.result, getDetailFieldToStr(c.detail, "lens", buffer, c.size));
        EXPECT_EQ(c.after, bytesOf(buffer, sizeof buffer));
    }
}

}  // namespace
