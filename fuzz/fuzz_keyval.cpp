// Fuzz target: the key/value list reader with a small array, and the round trip through the writer.
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "SensorTypes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    // The first byte chooses the room (0 to 8 pairs); the array has exactly that room, so a single
    // pair stored beyond it is a heap overflow.
    const u32 capacity = data[0] % 9;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::unique_ptr<KeyVal[]> pairs(new KeyVal[capacity]);
    u32 count = 0xFFFFFFFFu;
    keyval_str2st(text, pairs.get(), &count, capacity);
    FUZZ_CHECK(count <= capacity);

    // Every stored pair came from its own "(" ... ")" group.
    size_t groups = 0;
    for (size_t at = text.find('('); at != std::string::npos; at = text.find('(', at + 1)) ++groups;
    FUZZ_CHECK(count <= groups);

    // What the writer makes of the pairs reads back as the same pairs.
    std::string written;
    keyval_st2str(written, pairs.get(), count);
    std::unique_ptr<KeyVal[]> again(new KeyVal[count]);
    u32 countAgain = 0;
    keyval_str2st(written, again.get(), &countAgain, count);
    FUZZ_CHECK(countAgain == count);
    for (u32 i = 0; i < count; ++i) {
        FUZZ_CHECK(again[i].key == pairs[i].key);
        FUZZ_CHECK(again[i].value == pairs[i].value);
    }
    return 0;
}
