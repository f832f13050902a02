// Fuzz target: scheme and version files of any bytes and length, read as the controller reads them.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SensorTypes.h"
#include "simhost.h"

namespace {
const char* const kScheme = "/mnt/mtd/code/config_file/sensor0.cfg";
const char* const kVersion = SNS_VERSION_FILE;
const unsigned char kUntouched = 0xA5;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::setUp();
    return 0;
}

// Input: the record count to read (0 to 100), a byte that may cut reads short, then the file's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const u32 count = data[0] % 101;
    const long readLimit = (data[1] & 0x80) ? (long)(data[1] & 0x7F) * 8 : -1;
    const uint8_t* bytes = data + 2;
    const size_t length = size - 2;
    fuzzsupport::writeDeviceFile(kScheme, bytes, length);
    fuzzsupport::writeDeviceFile(kVersion, bytes, length);
    simhost::clearFileFaults();
    if (readLimit >= 0) simhost::shortReadsAfter(readLimit, kScheme);
    const size_t readable = readLimit >= 0 && (size_t)readLimit < length ? (size_t)readLimit : length;

    char path[64];
    snprintf(path, sizeof path, "%s", kScheme);
    FUZZ_CHECK(getFileLen(path) == (INT64)length);

    // The whole-file reader of the tools: the whole records of what reads, at most a scheme's room, as stored.
    std::vector<KeyVal> whole;
    FUZZ_CHECK(schemeFromFile(0, whole));
    const size_t asked = (length / sizeof(KeyVal) < SNS_FCT_KEYVAL_MAX ? length / sizeof(KeyVal) : SNS_FCT_KEYVAL_MAX) *
                         sizeof(KeyVal);
    FUZZ_CHECK(whole.size() == (readable < asked ? readable : asked) / sizeof(KeyVal));
    FUZZ_CHECK(whole.empty() || memcmp(whole.data(), bytes, whole.size() * sizeof(KeyVal)) == 0);

    // Exactly count records of room: the file's bytes fill the front, the rest stays as it was.
    const size_t room = (size_t)count * sizeof(KeyVal);
    std::unique_ptr<KeyVal[]> pairs(new KeyVal[count]);
    memset(pairs.get(), kUntouched, room);
    FUZZ_CHECK(keyValFromFile(path, pairs.get(), count) == SNS_SUCCESS);
    const size_t taken = readable < room ? readable : room;
    const unsigned char* got = reinterpret_cast<const unsigned char*>(pairs.get());
    FUZZ_CHECK(memcmp(got, bytes, taken) == 0);
    for (size_t i = taken; i < room; ++i) FUZZ_CHECK(got[i] == kUntouched);

    // Stored again, the records make a file of exactly their bytes.
    simhost::clearFileFaults();
    FUZZ_CHECK(keyValToFile(path, pairs.get(), count) == SNS_SUCCESS);
    const std::string stored = fuzzsupport::readDeviceFile(kScheme);
    FUZZ_CHECK(stored.size() == room && memcmp(stored.data(), got, room) == 0);

    // The version: four bytes or a failure; a short file's bytes still land at the front.
    u32 version = 0xA5A5A5A5u;
    const int versionResult = getVersion(&version);
    FUZZ_CHECK(versionResult == (length >= 4 ? 0 : -1));
    FUZZ_CHECK(memcmp(&version, bytes, length < 4 ? length : 4) == 0);

    // A whole-file load with a length of the caller's choosing never moves more than it was asked for.
    const INT64 wanted = (INT64)(data[0]) * 3;
    std::unique_ptr<char[]> buffer(new char[(size_t)wanted + 1]);
    const int loaded = loadFromFile(kScheme, buffer.get(), wanted);
    FUZZ_CHECK(loaded == -1 || loaded == (int)wanted);
    return 0;
}
