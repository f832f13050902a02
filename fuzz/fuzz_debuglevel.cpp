// Fuzz target: the debug control file of any content, re-read by every report, and the reports it gates.
#include <string>

#include "FuzzSupport.h"
#include "SensorDebug.h"
#include "SensorTypes.h"

namespace {
const char* const kControl = SNS_DEBUG_CONTROL_FILE;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::writeDeviceFile(kControl, data, size);
    updateDebugLevel();
    const s32 level = g_nDebugLevel;
    const unsigned char abortByte = *reinterpret_cast<const unsigned char*>(&g_bEnAssert);
    FUZZ_CHECK(abortByte == 0 || abortByte == 1);
    // An empty first line means level 1; no file at all means level 1 and abort off.
    if (size == 0 || data[0] == '\n') FUZZ_CHECK(level == 1);

    // Every report kind under this level; none stops the process (the stop is the caller's step).
    SNS_DBG("level(%d)\n", level);
    SNS_DBG_BARE("bare %s\n", "trace");
    SNS_ERR("error trace\n");
    SNS_INFO("info trace\n");
    SNS_WARN("warning at level %d\n", level);
    sensorAssertHead(__FILE__, __func__, __LINE__, "fuzzed level");
    sensorAssertDetail("level(%d)\n", level);
    sensorAssertDetail(NULL);

    unlink(fuzzsupport::hostPath(kControl).c_str());
    updateDebugLevel();
    FUZZ_CHECK(g_nDebugLevel == 1 && !g_bEnAssert);
    return 0;
}
