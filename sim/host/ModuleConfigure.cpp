// Module configurations and their parser for the XML module list (the format is in sim/FORMATS.md).
#include "ModuleConfigure.h"

#include <tinyxml.h>

#include <string>

#include "HostInternal.h"
#include "SensorDecimal.h"
#include "simhost.h"

namespace {

// An absent or empty attribute stands for every model or code.
bool matches(const TiXmlElement* module, const char* name, const std::string& wanted) {
    const char* have = module->Attribute(name);
    // The comparison is exact and case-sensitive. An empty wanted text therefore matches only
    // modules that leave the attribute out or empty.
    return have == NULL || *have == '\0' || wanted == have;
}

// A missing child and one without leading text both give an empty string, so callers cannot tell
// them apart. The text is copied because the pointer belongs to the document.
std::string childText(const TiXmlElement* module, const char* name) {
    const TiXmlElement* child = module->FirstChildElement(name);
    const char* text = child ? child->GetText() : NULL;
    return text ? std::string(text) : std::string();
}

}  // namespace

ModuleConfigure::ModuleConfigure() : m_nModuleId(0) {}
ModuleConfigure::~ModuleConfigure() {}

int ModuleConfigure::getModuleId() const { return m_nModuleId; }
std::string ModuleConfigure::getParameters() const { return m_strParameters; }
std::string ModuleConfigure::getDetail() const { return m_strDetail; }
void ModuleConfigure::setModuleId(int id) { m_nModuleId = id; }
void ModuleConfigure::setParameters(const std::string& text) { m_strParameters = text; }
void ModuleConfigure::setDetail(const std::string& text) { m_strDetail = text; }

// Appends matches in file order, keeping what the list already holds and any duplicates. True
// means that the file was loaded and has a root element, even when no module matched; each false
// return comes before the list is touched.
bool ModuleConfigureParser::parse(const char* path, const std::string& hardwareModel,
                                  const std::string& hardwareCode, std::list<ModuleConfigure>& list) {
    if (path == NULL) return false;
    const std::string host = simhost::hostPath(path);
    if (host.empty()) return false;  // no device root
    TiXmlDocument doc;
    if (!doc.LoadFile(host.c_str(), TIXML_ENCODING_UTF8)) return false;
    const TiXmlElement* root = doc.RootElement();
    if (root == NULL) return false;
    // Only direct children of the root are visited, and the root's own name is not checked.
    for (const TiXmlElement* module = root->FirstChildElement("module"); module != NULL;
         module = module->NextSiblingElement("module")) {
        // Both attributes must match: a module with hardwareModel "A" and no hardwareCode is taken
        // for model "A" with every code.
        if (!matches(module, "hardwareModel", hardwareModel) || !matches(module, "hardwareCode", hardwareCode))
            continue;
        ModuleConfigure entry;
        const char* id = module->Attribute("id");
        // A module without an id is still listed, with id 0, the same value a new ModuleConfigure
        // has.
        entry.setModuleId(id ? decimalToInt(id) : 0);
        entry.setParameters(childText(module, "parameters"));
        entry.setDetail(childText(module, "detail"));
        list.push_back(entry);
    }
    return true;
}
