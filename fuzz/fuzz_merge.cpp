// Fuzz target: the style merge with any style, diversity and detail texts, then the factory set read from it.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SensorTypes.h"
#include "simisp.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::setUp();
    simisp::reset(false);  // an ISP without dynamic parameters: the factory set is the merged style's own
    return 0;
}

// Input: the detail text, a NUL, the style text, a NUL, the diversity text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> parts = fuzzsupport::splitAtNul(data, size, 3);

    ModuleConfig module;
    memset(&module, 0, sizeof module);
    // The detail field is filled to its last byte when the text is long: the merge must not need a terminator.
    memcpy(module.szDetail, parts[0].data(), parts[0].size() < sizeof module.szDetail ? parts[0].size()
                                                                                      : sizeof module.szDetail);

    // The style in a heap buffer, as start-up makes it, since the merge reallocates it; the diversity text,
    // only read, ends at a guard page.
    char* style = static_cast<char*>(malloc(parts[1].size() + 1));
    memcpy(style, parts[1].c_str(), parts[1].size() + 1);
    fuzzsupport::GuardedText diversity(parts[2]);

    FUZZ_CHECK(mergeStyle(&module, &style, diversity.get()) == SNS_SUCCESS);
    FUZZ_CHECK(style != NULL);
    FUZZ_CHECK(strlen(style) < (size_t)1 << 24);  // terminated inside its buffer, or ASan reports the read

    // The factory set never takes more than the 100 pairs that start-up gives it room for.
    KeyVal* factory = new KeyVal[100];
    u32 count = 0;
    getFctData(style, factory, &count);
    FUZZ_CHECK(count <= 100);
    delete[] factory;

    free(style);
    simisp::clearCalls();
    return 0;
}
