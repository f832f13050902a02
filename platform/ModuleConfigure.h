// Host module configuration: the module id with its parameters and detail texts.
#ifndef MODULE_CONFIGURE_H
#define MODULE_CONFIGURE_H

#include "qvtypes.h"

#include <list>
#include <string>

class QV_HOST_API ModuleConfigure {
public:
    ModuleConfigure();
    ~ModuleConfigure();

    int getModuleId() const;
    std::string getParameters() const;
    std::string getDetail() const;
    void setModuleId(int id);
    void setParameters(const std::string& text);
    void setDetail(const std::string& text);

private:
    int m_nModuleId;
    std::string m_strParameters;
    std::string m_strDetail;
};

class QV_HOST_API ModuleConfigureParser {
public:
    // Appends the module configurations listed for the hardware model and code; true when the file was read.
    static bool parse(const char* path, const std::string& hardwareModel,
                      const std::string& hardwareCode, std::list<ModuleConfigure>& list);
};

#endif
