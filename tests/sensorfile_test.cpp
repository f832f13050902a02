// Stored scheme and version files, whole-file transfers, their reports and the detail-field readers.
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "SensorTypes.h"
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
    void SetUp() override { std::filesystem::create_directories(root.hostPath("/mnt/mtd/code/config_file")); }
    void TearDown() override { simhost::clearFileFaults(); }

    DeviceRoot root{""};
    char scheme0[64] = "/mnt/mtd/code/config_file/sensor0.cfg";
};

TEST_F(SensorFileTest, SchemeFileIsTheMemoryImageOfTheRecords) {
    KeyVal records[3] = {{1, 10}, {2, -1}, {7, 0}};
    std::string out;
    EXPECT_EQ(SNS_SUCCESS, captured(out, [&] { return keyValToFile(scheme0, records, 3); }));
    EXPECT_EQ(kThreeRecordBytes, root.readFile(kScheme0));
    EXPECT_EQ(std::string::npos, out.find("[sensor assert]")) << out;
    EXPECT_FALSE(root.exists(std::string(kScheme0) + ".tmp"));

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
         {"nSize == sizeof(KeyVal)*p_nKeyValNum   ~~~Assertion failed.",
          "file_name(/mnt/mtd/code/config_file/sensor0.cfg) nSize(24) sizeof(KeyVal) = 8, p_nKeyValNum(4)\n"}},
        {"missing file", false, 3, {kEarlier, kEarlier, kEarlier, kEarlier},
         {"file.open(file_name)   ~~~Assertion failed.", "file_name(/mnt/mtd/code/config_file/sensor0.cfg)\n",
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
    EXPECT_NE(std::string::npos, out.find("file.open(file_name)   ~~~Assertion failed.\n")) << out;
    // This detail has no line end: the colour suffix follows the path directly.
    EXPECT_NE(std::string::npos, out.find("file_name(/hd1/missing.xml)\033[0m")) << out;
    std::string log = root.readFile(kErrorLog);
    EXPECT_NE(std::string::npos, log.find("file.open(file_name)   ~~~Assertion failed.")) << log;
    EXPECT_NE(std::string::npos, log.find("file_name(/hd1/missing.xml)")) << log;
}

TEST_F(SensorFileTest, SaveToFileReturnsTheWrittenCount) {
    char path[] = "/hd1/saved.bin";
    char data[] = "payload";
    std::filesystem::create_directories(root.hostPath("/hd1"));
    EXPECT_EQ(7, saveToFile(path, data, 7));
    EXPECT_EQ("payload", root.readFile(path));
}

// A failed or short write must leave the old file whole: a power cut while a scheme is being stored
// must not lose the user's settings.
TEST_F(SensorFileTest, FailedReplacementLeavesTheOldFileWhole) {
    struct Case {
        const char* name;
        const char* target;
        void (*fault)(const char* target);
        std::vector<std::string> reports;
        int result;  // setVersion counts any written byte as success, as its callers expect
    };
    auto shortAfterTen = [](const char* target) { simhost::shortWritesAfter(10, target); };
    auto shortAfterTwo = [](const char* target) { simhost::shortWritesAfter(2, target); };
    auto failOpen = [](const char* target) { simhost::failOpens(target); };
    auto diskFull = [](const char* target) { simhost::setDiskFull(true, target); };
    const Case cases[] = {
        {"scheme, short write", kScheme0, shortAfterTen,
         {"nSize == sizeof(KeyVal)*p_nKeyValSum   ~~~Assertion failed.", "nSize(10) sizeof(KeyVal) = 8, p_nKeyValNum(4)\n"},
         0},
        {"scheme, open fails", kScheme0, failOpen,
         {"file.open(file_name, QVFile::modeWrite | QVFile::modeTruncate)   ~~~Assertion failed.",
          "file_name(/mnt/mtd/code/config_file/sensor0.cfg)\n", "nSize == sizeof(KeyVal)*p_nKeyValSum"},
         0},
        {"scheme, disk full", kScheme0, diskFull, {"nSize(0) sizeof(KeyVal) = 8, p_nKeyValNum(4)\n"}, 0},
        {"version, short write", kVersionFile, shortAfterTwo,
         {"file_len == (nSize=file.write(data, file_len))   ~~~Assertion failed.", "file_len(4)\n"}, 0},
        {"version, open fails", kVersionFile, failOpen,
         {"file.open(file_name, QVFile::modeWrite | QVFile::modeTruncate)   ~~~Assertion failed.",
          "file_name(/mnt/mtd/code/config_file/snsversion.cfg)\n", "file_len(4)\n"},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool scheme = c.target == kScheme0;
        const std::string old = scheme ? kThreeRecordBytes : std::string("\x07\x00\x00\x00", 4);
        root.writeFile(c.target, old);
        c.fault(c.target);
        KeyVal records[4] = {{8000, 1}, {8001, 2}, {8002, 3}, {8003, 4}};
        std::string out;
        int result = captured(out, [&] { return scheme ? keyValToFile(scheme0, records, 4) : setVersion(8); });
        simhost::clearFileFaults();
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(old, root.readFile(c.target));
        EXPECT_FALSE(root.exists(std::string(c.target) + ".tmp"));
        for (const std::string& report : c.reports) EXPECT_NE(std::string::npos, out.find(report)) << out;
        if (!scheme) {
            u32 version = 0;
            EXPECT_EQ(0, getVersion(&version));
            EXPECT_EQ(7u, version);
        }
    }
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
