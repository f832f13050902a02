// Fuzz target: id lists as the user interface sends them, through the parser, the sensor check and getParameters.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ISensorController.h"
#include "simisp.h"

namespace {
// One controller for the whole run, never initialised: the id-list paths need no scheme store.
ISensorController* controller = NULL;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::setUp();
    controller = new ISensorController;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> items;
    const bool accepted = controller->parseSensorParameter(text, items);
    FUZZ_CHECK(accepted == !items.empty());
    if (accepted) {
        // One group: "(" first, its ")" last and the only one, at least one character between.
        FUZZ_CHECK(text.size() >= 3 && text[0] == '(' && text.find(')') == text.size() - 1);
        size_t commas = 0;
        for (size_t i = 1; i + 1 < text.size(); ++i) commas += text[i] == ',';
        FUZZ_CHECK(items.size() == commas + 1);
    }

    std::string check = text;
    controller->SensorCheck(check);
    if (!accepted) FUZZ_CHECK(check == text);

    std::string out = "unchanged";
    const bool read = controller->getParameters(text, out);
    FUZZ_CHECK(read == accepted);
    if (!read) FUZZ_CHECK(out == "unchanged");

    simisp::clearCalls();  // the ISP's call record would otherwise grow with the run
    return 0;
}
