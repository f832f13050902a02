// Machine information and its parser for the factory INI file (the format is in sim/FORMATS.md).
#include "MachineInfo.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "simhost.h"

namespace {

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const std::string::size_type first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Drops a comment that starts with '#' or ';' at the line start or after a blank.
std::string stripComment(const std::string& line) {
    for (std::string::size_type i = 0; i < line.size(); ++i) {
        if ((line[i] == '#' || line[i] == ';') && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t'))
            return line.substr(0, i);
    }
    return line;
}

// Calls take(section, key, value) for every setting of the file in order; keys before any section count as
// [machine], since hand-written files often leave the header out. False when the file cannot be read or take
// refuses a setting (which ends the reading).
template <typename Take>
bool readSettings(const char* devicePath, Take take) {
    if (devicePath == NULL) return false;
    const std::string host = simhost::hostPath(devicePath);
    if (host.empty()) return false;  // no device root
    std::ifstream in(host.c_str());
    if (!in) return false;
    std::string section = "machine";
    std::string line;
    while (std::getline(in, line)) {
        line = trim(stripComment(line));
        if (line.empty()) continue;
        if (line[0] == '[') {
            const std::string::size_type close = line.find(']');
            // A broken header starts a section no key of ours belongs to.
            section = close != std::string::npos ? trim(line.substr(1, close - 1)) : std::string("[");
            continue;
        }
        const std::string::size_type eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (!take(section, trim(line.substr(0, eq)), trim(line.substr(eq + 1)))) return false;
    }
    return true;
}

}  // namespace

MachineInfo::MachineInfo() : m_nDeviceType(0) {}
MachineInfo::~MachineInfo() {}

int MachineInfo::getDeviceType() const { return m_nDeviceType; }
std::string MachineInfo::getHardwareModel() const { return m_strHardwareModel; }
std::string MachineInfo::getHardwareCode() const { return m_strHardwareCode; }
void MachineInfo::setDeviceType(int type) { m_nDeviceType = type; }
void MachineInfo::setHardwareModel(const std::string& model) { m_strHardwareModel = model; }
void MachineInfo::setHardwareCode(const std::string& code) { m_strHardwareCode = code; }

bool SystemInfoParser::parseMachineInfo(const char* path, MachineInfo& info) {
    bool haveType = false;
    int type = 0;
    bool haveModel = false, haveCode = false;
    std::string model, code;
    const bool read = readSettings(path, [&](const std::string& section, const std::string& key,
                                             const std::string& value) {
        if (section != "machine") return true;
        if (key == "deviceType") {
            errno = 0;
            char* end = NULL;
            const long v = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX) return false;
            type = static_cast<int>(v);
            haveType = true;
        } else if (key == "hardwareModel") {
            model = value;
            haveModel = true;
        } else if (key == "hardwareCode") {
            code = value;
            haveCode = true;
        }
        return true;
    });
    if (!read || !haveType) return false;
    info.setDeviceType(type);
    if (haveModel) info.setHardwareModel(model);
    if (haveCode) info.setHardwareCode(code);
    return true;
}

namespace simhost {

bool machineSetting(const std::string& devicePath, const std::string& section, const std::string& key,
                    std::string& value) {
    bool found = false;
    std::string last;
    const bool read = readSettings(devicePath.c_str(), [&](const std::string& inSection, const std::string& name,
                                                           const std::string& text) {
        if (inSection == section && name == key) {
            last = text;
            found = true;
        }
        return true;
    });
    if (!read || !found) return false;
    value = last;
    return true;
}

}  // namespace simhost

DeviceType::DeviceType() : m_nDeviceTypeId(0) {}
void DeviceType::setDeviceTypeId(int id) { m_nDeviceTypeId = id; }
int DeviceType::getDeviceTypeId() const { return m_nDeviceTypeId; }
