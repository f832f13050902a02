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
    if (path == NULL) return false;
    const std::string host = simhost::hostPath(path);
    if (host.empty()) return false;  // no device root
    std::ifstream in(host.c_str());
    if (!in) return false;

    // Keys before any section count as [machine]: hand-written files often leave the header out.
    bool inMachine = true;
    bool haveType = false;
    int type = 0;
    bool haveModel = false, haveCode = false;
    std::string model, code;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(stripComment(line));
        if (line.empty()) continue;
        if (line[0] == '[') {
            const std::string::size_type close = line.find(']');
            inMachine = close != std::string::npos && trim(line.substr(1, close - 1)) == "machine";
            continue;
        }
        const std::string::size_type eq = line.find('=');
        if (!inMachine || eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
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
    }
    if (!haveType) return false;
    info.setDeviceType(type);
    if (haveModel) info.setHardwareModel(model);
    if (haveCode) info.setHardwareCode(code);
    return true;
}

DeviceType::DeviceType() : m_nDeviceTypeId(0) {}
void DeviceType::setDeviceTypeId(int id) { m_nDeviceTypeId = id; }
int DeviceType::getDeviceTypeId() const { return m_nDeviceTypeId; }
