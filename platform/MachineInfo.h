// Host machine information: device type and hardware identity, parsed from the factory file.
#ifndef MACHINE_INFO_H
#define MACHINE_INFO_H

#include "qvtypes.h"

#include <string>

class QV_HOST_API MachineInfo {
public:
    MachineInfo();
    ~MachineInfo();

    int getDeviceType() const;
    std::string getHardwareModel() const;
    std::string getHardwareCode() const;

    void setDeviceType(int type);
    void setHardwareModel(const std::string& model);
    void setHardwareCode(const std::string& code);

private:
    int m_nDeviceType;
    std::string m_strHardwareModel;
    std::string m_strHardwareCode;
};

class QV_HOST_API SystemInfoParser {
public:
    // True when the file was read; fields the file lacks keep their earlier values.
    static bool parseMachineInfo(const char* path, MachineInfo& info);
};

// A holder for a device type number.
class QV_HOST_API DeviceType {
public:
    DeviceType();
    void setDeviceTypeId(int id);
    int getDeviceTypeId() const;

private:
    int m_nDeviceTypeId;
};

#endif
