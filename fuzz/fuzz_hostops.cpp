// Fuzz target: the host interface's texts on a started controller: set, get, sensor check and restore.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ISensorController.h"
#include "MachineInfo.h"
#include "ModuleConfigure.h"
#include "simhost.h"
#include "simisp.h"

namespace {

ISensorController* controller = NULL;
std::string storedKeys;  // the keys of the current scheme at start, as getAllParameters lists them
const char* const kErrorLog = SNS_ERROR_LOG_FILE;
const int kMaxRestores = 8;

// The keys of a key/value list, in order: what stays the same whatever the values.
std::string keysOf(const std::string& list)
{
    std::string keys;
    for (size_t open = list.find('('); open != std::string::npos; open = list.find('(', open + 1))
        keys += list.substr(open, list.find(',', open) - open);
    return keys;
}

std::string currentKeys()
{
    std::string all;
    FUZZ_CHECK(controller->getAllParameters(all));
    return keysOf(all);
}

}  // namespace

// The sample camera's device tree in a private root, its first module started in manual mode, so that the
// sensor thread never switches schemes under the inputs.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::setUp();
    std::filesystem::copy(PRAXEL_SAMPLE_TREE, fuzzsupport::deviceRoot(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    MachineInfo machine;
    if (!SystemInfoParser::parseMachineInfo(SNS_MACHINE_INFO_FILE, machine)) abort();
    std::list<ModuleConfigure> modules;
    if (!ModuleConfigureParser::parse(SNS_MODULE_CONFIG_FILE, machine.getHardwareModel(),
                                      machine.getHardwareCode(), modules) ||
        modules.empty())
        abort();
    controller = new ISensorController;
    if (!controller->init(modules.front()) || !controller->setParamMode(0)) abort();
    simhost::setWaitScale(1.0);  // the idle sensor thread wakes once a second instead of spinning
    storedKeys = currentKeys();
    return 0;
}

// Input: a flags byte (bit 0: setParameters records what it applies), then up to four texts separated by
// NUL bytes: a key/value list to set, an id list to get, an id list for the sensor check, and numbers of
// keys to restore.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool cache = (data[0] & 1) != 0;
    const std::vector<std::string> texts = fuzzsupport::splitAtNul(data + 1, size - 1, 4);

    controller->setParameters(texts[0], cache);
    std::string values = "unchanged";
    if (!controller->getParameters(texts[1], values)) FUZZ_CHECK(values == "unchanged");
    std::string check = texts[2];
    controller->SensorCheck(check);
    const char* at = texts[3].c_str();
    for (int n = 0; n < kMaxRestores && *at != '\0'; ++n) {
        char* end = NULL;
        const long key = strtol(at, &end, 10);
        if (end == at) break;
        controller->restore((int)key);
        at = end;
    }

    // Whatever came in, the scheme keeps its keys and the controller still applies and reads a setting.
    FUZZ_CHECK(currentKeys() == storedKeys);
    FUZZ_CHECK(controller->setParameters("(34,42)", true) == SNS_SUCCESS);
    int brightness = 0;
    FUZZ_CHECK(controller->getParameter(34, brightness) && brightness == 42);

    // Back to the stored scheme, so that every input starts from the same state; the error log and the
    // ISP's call record would otherwise grow with the run.
    FUZZ_CHECK(controller->resetToLastParameters());
    unlink(fuzzsupport::hostPath(kErrorLog).c_str());
    simisp::clearCalls();
    return 0;
}
