// The process-wide system configuration, built from the module configuration, machine information and styles.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "MachineInfo.h"
#include "ModuleConfigure.h"
#include "SensorDebug.h"
#include "SensorFile.h"
#include "SensorTypes.h"

SNS_API SysConfig g_stSysConf;

namespace {

const char* const kStyleCamera = "/hd1/moduleConfig/sensorConfig/style/Style.xml";
const char* const kStyleDome = "/hd1/moduleConfig/sensorConfig/style/Style_dome.xml";
const char* const kDiversityCamera = "/hd1/moduleConfig/sensorConfig/styleDiversity/StyleDiversity.xml";
const char* const kDiversityDome = "/hd1/moduleConfig/sensorConfig/styleDiversity/StyleDiversity_dome.xml";
const u32 kDefaultSchemeSum = 4;

// The one table of device kinds: what the validity check accepts, what its report lists, which documents a
// start reads. The tools and the tests take it through getDeviceKinds and findDeviceKind.
const DeviceKind kDeviceKinds[] = {
    {DEVICE_TYPE_CAMERA, "DEVICE_TYPE_CAMERA", kStyleCamera, kDiversityCamera},
    {DEVICE_TYPE_DOME, "DEVICE_TYPE_DOME", kStyleDome, kDiversityDome},
    {DEVICE_TYPE_LPR, "DEVICE_TYPE_LPR", kStyleCamera, kDiversityCamera},
    {DEVICE_TYPE_FISHEYE, "DEVICE_TYPE_FISHEYE", kStyleCamera, kDiversityCamera},
    {DEVICE_TYPE_DOMECORE, "DEVICE_TYPE_DOMECORE", kStyleDome, kDiversityDome},
};
const u32 kDeviceKindCount = sizeof kDeviceKinds / sizeof kDeviceKinds[0];
// A type outside the table reads no style document, but a diversity document all the same.
const char* const kUnknownKindDiversity = kDiversityDome;

// The validity check as its report shows it: one comparison per row of the table, and the numbers it takes.
void describeDeviceKinds(std::string& expression, std::string& numbers)
{
    for (u32 i = 0; i < kDeviceKindCount; ++i) {
        char number[16];
        snprintf(number, sizeof number, "%d", (int)kDeviceKinds[i].nDeviceType);
        expression += std::string(i == 0 ? "" : " || ") + kDeviceKinds[i].szName + " == p_stSysConf->nDeviceType";
        numbers += std::string(i == 0 ? "" : " or ") + number;
    }
}

// A zero-filled heap buffer one byte longer than the file, so the loaded text is always terminated.
// The length is asked once, so a file that grows meanwhile cannot overrun the buffer.
char* allocTextBuffer(const std::string& fileName, INT64* length)
{
    INT64 len = getFileLen(fileName.c_str());
    if (len < 0) len = 0;
    *length = len;
    return (char*)calloc((size_t)len + 1, 1);
}

template <size_t N>
void copyText(char (&field)[N], const std::string& text)
{
    snprintf(field, N, "%s", text.c_str());
}

}  // namespace

SNS_API int initSysConf(const ModuleConfigure& p_objModuleConfigure, SysConfig* p_stSysConf)
{
    if (p_stSysConf == NULL) return SNS_SUCCESS;
    memset(p_stSysConf, 0, sizeof *p_stSysConf);
    ModuleConfig& moduleConfig = p_stSysConf->moduleConfig;
    copyText(moduleConfig.szReserved1, "xxx");
    copyText(moduleConfig.szReserved2, "xxx");
    moduleConfig.nModuleId = (u32)p_objModuleConfigure.getModuleId();
    // Texts longer than their fields are cut: the fields are fixed by the record's layout.
    copyText(moduleConfig.szDetail, p_objModuleConfigure.getDetail());
    copyText(moduleConfig.szParameters, p_objModuleConfigure.getParameters());

    if (getDetailFieldTou32(moduleConfig.szDetail, "max_scheme", &p_stSysConf->nSchemeSum) != 0) {
        p_stSysConf->nSchemeSum = kDefaultSchemeSum;
    }

    MachineInfo machineInfo;
    if (!parseMachineInfoFile(machineInfo)) {
        SNS_ASSERT_REPORT0(
            "SystemInfoParser::parseMachineInfo(\"" SNS_MACHINE_INFO_FILE "\", machineInfo)");
    }
    p_stSysConf->nDeviceType = machineInfo.getDeviceType();
    const DeviceKind* kind = findDeviceKind(p_stSysConf->nDeviceType);
    if (kind == NULL) {
        std::string expression;
        std::string numbers;
        describeDeviceKinds(expression, numbers);
        SNS_ASSERT_REPORT(expression.c_str(), "machineinfo, devicetype(%d) error, must be %s\n",
                          (int)p_stSysConf->nDeviceType, numbers.c_str());
    }

    std::string strStyleFileName = kind != NULL ? kind->szStyleFile : "";
    INT64 styleLen = 0;
    p_stSysConf->szUIStyle = allocTextBuffer(strStyleFileName, &styleLen);
    if (p_stSysConf->szUIStyle == NULL ||
        loadFromFile(strStyleFileName.c_str(), p_stSysConf->szUIStyle, styleLen) <= 0) {
        SNS_ASSERT_REPORT0(
            "loadFromFile(strStyleFileName.c_str(), p_stSysConf->szUIStyle, getFileLen(strStyleFileName.c_str())) > 0");
    }

    std::string strStyleDivFileName = kind != NULL ? kind->szDiversityFile : kUnknownKindDiversity;
    INT64 diversityLen = 0;
    char* ui_styleDiversity = allocTextBuffer(strStyleDivFileName, &diversityLen);
    if (ui_styleDiversity == NULL ||
        loadFromFile(strStyleDivFileName.c_str(), ui_styleDiversity, diversityLen) <= 0) {
        SNS_ASSERT_REPORT0("loadFromFile(strStyleDivFileName.c_str(), ui_styleDiversity, "
                           "getFileLen(strStyleDivFileName.c_str())) > 0");
    }

    mergeStyle(&moduleConfig, &p_stSysConf->szUIStyle, ui_styleDiversity);
    free(ui_styleDiversity);
    return SNS_SUCCESS;
}

SNS_API void uinitSysConf(SysConfig* p_stSysConf)
{
    if (p_stSysConf == NULL) return;
    if (p_stSysConf->pstLanguage != NULL) {
        for (u32 i = 0; i < p_stSysConf->nLanguageNum; ++i) {
            UILanguageRes& language = p_stSysConf->pstLanguage[i];
            free(language.szCommonFile);
            language.szCommonFile = NULL;
            free(language.szLanguageFile);
            language.szLanguageFile = NULL;
        }
    }
    // Cleared, so that a second release before the next initSysConf frees nothing twice.
    free(p_stSysConf->szUIStyle);
    p_stSysConf->szUIStyle = NULL;
}

SNS_API const DeviceKind* getDeviceKinds(u32* p_pnCount)
{
    if (p_pnCount != NULL) *p_pnCount = kDeviceKindCount;
    return kDeviceKinds;
}

SNS_API const DeviceKind* findDeviceKind(s32 p_nDeviceType)
{
    for (u32 i = 0; i < kDeviceKindCount; ++i)
        if (kDeviceKinds[i].nDeviceType == p_nDeviceType) return &kDeviceKinds[i];
    return NULL;
}
