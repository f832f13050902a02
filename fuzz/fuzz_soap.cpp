// Fuzz target: sensorsim's ONVIF request reader, the UsernameToken check and the imaging mapping behind it,
// fed with any bytes a client can send.
#include <stdint.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "ImagingMap.h"
#include "Security.h"
#include "Soap.h"
#include "StyleView.h"

namespace {

sensorsim::StyleView* style = nullptr;
onvif::Guard* guard = nullptr;

// The leaves below an element by their paths, as the service gives them to the mapping.
void flatten(const onvif::Element& element, const std::string& prefix, std::vector<onvif::Entry>& entries) {
    for (const onvif::Element& child : element.children) {
        if (child.children.empty()) entries.push_back({prefix + child.name, child.text});
        else flatten(child, prefix + child.name + "/", entries);
    }
}

// What the style offers for the key: the check sensorsim makes before the library is asked.
bool offered(u32 key, s32 value) {
    const sensorsim::Control* control = style->find(key);
    if (!control) return false;
    if (!control->choices.empty()) {
        for (const sensorsim::Choice& choice : control->choices)
            if (choice.index == value) return true;
        return false;
    }
    return value >= std::atol(control->min.c_str()) && value <= std::atol(control->max.c_str());
}

// Whatever a document holds, the answers written about it are documents again.
void checkReadable(const std::string& answer) {
    onvif::Envelope envelope;
    onvif::Fault fault;
    FUZZ_CHECK(onvif::readEnvelope(answer, envelope, fault));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::ifstream in(std::string(PRAXEL_SAMPLE_TREE) + "/hd1/moduleConfig/sensorConfig/style/Style.xml");
    std::stringstream text;
    text << in.rdbuf();
    style = new sensorsim::StyleView;
    std::string error;
    FUZZ_CHECK(style->parse(text.str(), error));
    guard = new onvif::Guard({"admin", "Pa55word"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    onvif::Envelope envelope;
    onvif::Fault fault;
    if (!onvif::readEnvelope(bytes, envelope, fault)) {
        FUZZ_CHECK(!fault.reason.empty() && fault.reason.find('\n') == std::string::npos);
        checkReadable(onvif::faultAnswer(fault));
        return 0;
    }
    onvif::Fault refusal;
    if (!guard->admit(envelope.header, 1714564800, refusal)) checkReadable(onvif::faultAnswer(refusal));

    const onvif::ImagingMap map(*style);
    std::vector<onvif::Entry> wanted;
    const onvif::Element* settings = envelope.operation.child("ImagingSettings");
    flatten(settings ? *settings : envelope.operation, "", wanted);
    std::vector<KeyVal> pairs;
    onvif::MapError error;
    const auto current = [](u32 key, s32& value) {
        const sensorsim::Control* control = style->find(key);
        value = control ? static_cast<s32>(control->value) : 0;
        return control != nullptr;
    };
    if (map.pairs(wanted, current, pairs, error)) {
        // What the mapping lets through lies in what the module offers, so sensorsim's checks pass it.
        FUZZ_CHECK(pairs.size() == wanted.size());
        for (const KeyVal& pair : pairs) FUZZ_CHECK(offered(pair.key, pair.value));
    } else {
        FUZZ_CHECK(error.kind != onvif::Refusal::kNone && !error.reason.empty());
        onvif::Fault mapped;
        mapped.subcodes = {"ter:InvalidArgVal", "ter:SettingsInvalid"};
        mapped.reason = error.reason;
        checkReadable(onvif::faultAnswer(mapped));
    }
    return 0;
}
