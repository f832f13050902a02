// Fuzz target: the readers of named detail fields, with any detail text, field name and buffer size.
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SensorTypes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::setUp();
    return 0;
}

// Input: one byte for the buffer size (1 to 32), then the field name, a NUL, and the detail text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const u32 room = 1 + data[0] % 32;
    const std::vector<std::string> parts = fuzzsupport::splitAtNul(data + 1, size - 1, 2);
    const std::string& name = parts[0];
    const std::string& detail = parts[1];

    // Exactly the room asked for: a copy that runs past it is a heap overflow.
    std::unique_ptr<char[]> text(new char[room]());
    const int foundText = getDetailFieldToStr(detail.c_str(), name.c_str(), text.get(), room);
    FUZZ_CHECK(text[room - 1] == '\0');  // at most room - 1 characters, so the caller's zero stays

    u32 number = 0xA5A5A5A5u;
    const int foundNumber = getDetailFieldTou32(detail.c_str(), name.c_str(), &number);
    FUZZ_CHECK(foundText == foundNumber);
    FUZZ_CHECK(foundText == 0 || foundText == -1);
    if (foundNumber != 0) FUZZ_CHECK(number == 0xA5A5A5A5u);

    // The number is the decimal reading of the first nine characters of the value.
    if (foundNumber == 0) {
        char nine[10] = {0};
        getDetailFieldToStr(detail.c_str(), name.c_str(), nine, sizeof nine);
        FUZZ_CHECK(number == (u32)(int)strtol(nine, NULL, 10));
    }
    return 0;
}
