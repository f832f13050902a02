// Reads the adapted style document into tabs and controls for listing.
#include "StyleView.h"

#include <tinyxml.h>

#include "SensorDecimal.h"

namespace sensorsim {
namespace {

// A missing attribute and an empty one both come back as "", so a caller that must tell them apart
// has to ask the element itself.
std::string attribute(const TiXmlElement* element, const char* name) {
    const char* text = element->Attribute(name);
    return text ? text : "";
}

Control readControl(const TiXmlElement* element) {
    Control control;
    // Read as the library reads these attributes: a number beyond the int range is INT_MIN or INT_MAX.
    control.id = static_cast<u32>(decimalToInt(attribute(element, "id").c_str()));
    // Tested on the element because a value of 0 is a real default: find passes over controls
    // without this flag.
    control.hasValue = element->Attribute("value") != nullptr;
    control.value = decimalToInt(attribute(element, "value").c_str());
    control.name = attribute(element, "name");
    control.type = attribute(element, "type");
    control.min = attribute(element, "min");
    control.max = attribute(element, "max");
    for (const TiXmlElement* item = element->FirstChildElement(); item; item = item->NextSiblingElement()) {
        // Only children with an index are choices; other elements inside a control are skipped.
        if (!item->Attribute("index")) continue;
        control.choices.push_back({decimalToInt(attribute(item, "index").c_str()), attribute(item, "name")});
    }
    return control;
}

}  // namespace

// The old tabs go first, so a failed parse leaves the view empty, and pointers that find gave out
// earlier no longer hold.
bool StyleView::parse(const std::string& text, std::string& error) {
    m_tabs.clear();
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    // Text can parse without an error and still have no root element, for example a lone comment,
    // so both are tested.
    if (document.Error() || !document.RootElement()) {
        error = document.Error() ? document.ErrorDesc() : "the style document is empty";
        return false;
    }
    Tab loose;  // settings outside any tab, should a style have them
    for (const TiXmlElement* child = document.RootElement()->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        // An id directly under the root marks a setting; a child without one is taken as a tab,
        // even if it ends up with no controls.
        if (child->Attribute("id")) {
            loose.controls.push_back(readControl(child));
            continue;
        }
        Tab tab;
        tab.key = attribute(child, "key");
        tab.name = attribute(child, "name");
        for (const TiXmlElement* element = child->FirstChildElement(); element;
             element = element->NextSiblingElement())
            if (element->Attribute("id")) tab.controls.push_back(readControl(element));
        m_tabs.push_back(tab);
    }
    // Added last and only when needed, with an empty key.
    if (!loose.controls.empty()) {
        loose.name = "Other settings";
        m_tabs.push_back(loose);
    }
    return true;
}

// The first match in tab order wins. The pointer leads into m_tabs and holds until the next parse.
const Control* StyleView::find(u32 id) const {
    for (const Tab& tab : m_tabs)
        for (const Control& control : tab.controls)
            if (control.hasValue && control.id == id) return &control;
    return nullptr;
}

std::string StyleView::choiceName(u32 id, long value) const {
    const Control* control = find(id);
    if (!control) return "";
    for (const Choice& choice : control->choices)
        if (choice.index == value) return choice.name;
    return "";
}

// Choices take precedence over bounds: indexes 0 and 1 named Off and On give "0=Off, 1=On". With a
// min of 5 and no max the result is "5..".
std::string describeChoices(const Control& control) {
    if (!control.choices.empty()) {
        std::string text;
        for (const Choice& choice : control.choices) {
            if (!text.empty()) text += ", ";
            text += std::to_string(choice.index) + "=" + choice.name;
        }
        return text;
    }
    if (!control.min.empty() || !control.max.empty()) return control.min + ".." + control.max;
    return "";
}

}  // namespace sensorsim
