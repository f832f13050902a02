// Records, key numbers, exported globals and free functions shared by the sensor library and its host.
#ifndef SENSOR_TYPES_H
#define SENSOR_TYPES_H

#include <string>
#include <vector>
#include "qvtypes.h"

#if defined(PRAXEL_BUILD)
#define SNS_API __attribute__((visibility("default")))
#else
#define SNS_API
#endif

#define SNS_SUCCESS 0

// What flush gives, from its window check paramCheck, for a current scheme whose window cannot be stored.
enum SensorWindowResult {
    SNS_WINDOW_BAD_START = 505,  // the start (hour * 100 + minute) lies beyond 2400
    SNS_WINDOW_BAD_END = 506,    // the end lies beyond 2400
    SNS_WINDOW_NOT_ORDERED = 507  // the start does not lie before the end
};

// The device paths the library reads and writes (below SENSOR_ROOT off the camera), named once for the
// library, the tools, the tests and the sim, which must agree on them. Literals, so that a message can hold one.
#define SNS_MACHINE_INFO_FILE "/mnt/mtd/code/factory_setting/machineinfo.ini"  // the host's machine information
#define SNS_MODULE_CONFIG_FILE "/hd1/moduleConfig/moduleConfig.xml"            // the modules, read again by a reset
#define SNS_DEBUG_CONTROL_FILE "/mnt/mtd/sign/Debug.sign"          // level and abort switch, read at every report
#define SNS_ERROR_LOG_FILE "/mnt/mtd/log/SensorError.log"          // assertion reports and warnings, by the logger
#define SNS_SCHEME_FILE_FORMAT "/mnt/mtd/code/config_file/sensor%d.cfg"  // a user scheme's pairs, by its number
#define SNS_VERSION_FILE "/mnt/mtd/code/config_file/snsversion.cfg"      // the scheme files' format version
#define SNS_MERGED_STYLE_FILE "/tmp/merge_style.xml"               // the merged style, as printed

// The most pairs a scheme holds: the factory set has no more, and every scheme has the factory set's keys.
const u32 SNS_FCT_KEYVAL_MAX = 100;

class ISensorController;
class ModuleConfigure;
class TiXmlDocument;
class TiXmlElement;
struct ia_dynamic_params_attr_st;

// One setting. Scheme files hold arrays of it exactly as they lie in memory.
struct KeyVal {
    u32 key;
    s32 value;
};

// Handler of one key: the ISP command of its row, the direction and the value being applied.
typedef int (ISensorController::*SensorKeyHandler)(u32 p_nKey, u32 p_nDir, void* p_pVal);

// One row of the key-command table.
struct keycmd {
    u32 key;
    u32 ia_cmd;
    SensorKeyHandler func;  // null in the rows of the schedule keys
    char key_name[32];
    char func_name[64];
};

// What a key is, beside its handler in the table below; tools and tests read it instead of the handler.
enum SensorKeyKind {
    SENSOR_KIND_VALUE,    // a value: sent as one word, recorded in the scheme
    SENSOR_KIND_ACTION,   // a one-shot action: sent on a user's set only, never by start-up or a switch
    SENSOR_KIND_DN_THR,   // a field of the day/night thresholds: its group travels as one dn_thr_st
    SENSOR_KIND_DN_TIME,  // a field of the day/night switching times: its group travels as one dn_time_st
    SENSOR_KIND_SCHEDULE  // a schedule key: scheme data, recorded and never sent
};

// The vocabulary of settings, one row per key in table order: name, key, ISP command, handler, kind.
// The members of a day/night group are listed in the order of their record's fields. The schedule keys
// (kind SENSOR_KIND_SCHEDULE) have no command and no handler.
#define SENSOR_KEY_ROWS(ROW, SCHEME) \
    ROW(KEY_BRIGHTNESS, 34, 34, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_SATURATION, 2337, 2337, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_CONTRAST, 2353, 2353, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_SHARPNESS, 2321, 2321, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_METER_AREA, 96, 96, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_EXPOSE_MODE, 16, 16, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_MAX_SHUTTER, 49, 49, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_FIX_SHUTTER, 50, 50, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_MAX_GAIN, 65, 65, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_FIX_GAIN, 66, 66, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_IRIS_SWITCH, 80, 80, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_IRIS_SPEED, 81, 81, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_IRIS_POSITION, 82, 82, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_IRIS_SIZE, 83, 85, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_IRIS_UP, 17, 83, doIaCmd_User, SENSOR_KIND_ACTION) \
    ROW(KEY_IRIS_DOWN, 18, 84, doIaCmd_User, SENSOR_KIND_ACTION) \
    ROW(KEY_WB_MODE, 768, 768, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_R_GAIN, 770, 770, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_B_GAIN, 771, 771, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_DN_MODE, 144, 144, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_DELAY, 147, 147, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_IR_SWITCH, 160, 160, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_IR_MODE, 161, 161, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_IR_AUTO_STRG_NEAR, 162, 162, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_IR_MANUAL_STRG_NEAR, 163, 163, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_IR_AUTO_STRG_MEDIUM, 164, 164, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_IR_MANUAL_STRG_MEDIUM, 165, 165, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_IR_AUTO_STRG_FAR, 166, 166, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_IR_MANUAL_STRG_FAR, 167, 167, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_2D_NR_SWITCH, 2304, 2304, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_2D_NR_MODE, 2305, 2305, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_2D_NR_STRG_A, 2306, 2306, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_2D_NR_STRG_M, 2307, 2307, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_3D_NR_SWITCH, 2308, 2308, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_3D_NR_MODE, 2309, 2309, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_3D_NR_STRG_A, 2312, 2312, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_3D_NR_STRG_M, 2313, 2313, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_WDR_MODE, 2368, 2368, doHwdr, SENSOR_KIND_VALUE) \
    ROW(KEY_WDR_STRG, 2369, 2369, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_HLC_SWITCH, 112, 112, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_HLC_STRG, 113, 113, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_BLC_SWITCH, 128, 128, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_BLC_MODE, 129, 129, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_BLC_STRG, 130, 130, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_ANTI_SHAKE_SWITCH, 2416, 2416, doDIS, SENSOR_KIND_VALUE) \
    ROW(KEY_ANTI_SHAKE_STRG, 2417, 2417, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_DEFLG_SWITCH, 2400, 2400, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_DEFLG_STRG, 2401, 2401, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_IN_OUT_SIDE, 176, 176, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_MIRROR, 2384, 2384, doMirror, SENSOR_KIND_VALUE) \
    ROW(KEY_BEAWAY, 2385, 2385, doBeaway, SENSOR_KIND_VALUE) \
    ROW(KEY_DTN_THR, 145, 145, doDNThr, SENSOR_KIND_DN_THR) \
    ROW(KEY_NTD_THR, 146, 146, doDNThr, SENSOR_KIND_DN_THR) \
    ROW(KEY_DN_SENSITIVITY, 154, 154, doDNThr, SENSOR_KIND_DN_THR) \
    ROW(KEY_DTN_H, 149, 149, doDNTime, SENSOR_KIND_DN_TIME) \
    ROW(KEY_DTN_M, 150, 150, doDNTime, SENSOR_KIND_DN_TIME) \
    ROW(KEY_NTD_H, 151, 151, doDNTime, SENSOR_KIND_DN_TIME) \
    ROW(KEY_NTD_M, 152, 152, doDNTime, SENSOR_KIND_DN_TIME) \
    ROW(KEY_AUTO_FOCUS_MODE, 1536, 1536, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_AUTO_FOCUS_NEAR_LIMIT, 1537, 1537, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_AUTO_FOCUS_SENSITIVITY, 1538, 1538, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_AUTO_FOCUS_ONCE, 1539, 1539, doIaCmd_User, SENSOR_KIND_ACTION) \
    ROW(KEY_LENS_RESET, 1616, 1616, doIaCmd_User, SENSOR_KIND_ACTION) \
    ROW(KEY_ZOOM_OUT, 1570, 1570, doIaCmd_User, SENSOR_KIND_ACTION) \
    ROW(KEY_ZOOM_IN, 1569, 1569, doIaCmd_User, SENSOR_KIND_ACTION) \
    ROW(KEY_FOCUS_NEAR, 1553, 1553, doIaCmd_User, SENSOR_KIND_ACTION) \
    ROW(KEY_FOCUS_FAR, 1554, 1554, doIaCmd_User, SENSOR_KIND_ACTION) \
    ROW(KEY_DIGITAL_ZOOM, 1584, 1584, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_MZOOM_SPEED, 1571, 1571, doIaCmd, SENSOR_KIND_VALUE) \
    SCHEME(KEY_SCHEME_ENABLE, 8000) \
    SCHEME(KEY_SCHEME_START_HOUR, 8001) \
    SCHEME(KEY_SCHEME_START_MIN, 8002) \
    SCHEME(KEY_SCHEME_END_HOUR, 8003) \
    SCHEME(KEY_SCHEME_END_MIN, 8004) \
    ROW(KEY_MF_POSITION, 1552, 1552, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_MZ_POSITION, 1568, 1568, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_CAP_OFF_ADJ_DIRECTION, 2432, 2432, doImageAdjust, SENSOR_KIND_VALUE) \
    ROW(KEY_CAP_OFF_ADJ_STEP, 2433, 2433, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_CAP_OFF_ADJ_H_MIN, 2434, 2434, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_CAP_OFF_ADJ_H_MAX, 2435, 2435, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_CAP_OFF_ADJ_H_CUR, 2436, 2436, doImageAdjust, SENSOR_KIND_VALUE) \
    ROW(KEY_CAP_OFF_ADJ_V_MIN, 2437, 2437, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_CAP_OFF_ADJ_V_MAX, 2438, 2438, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_CAP_OFF_ADJ_V_CUR, 2439, 2439, doImageAdjust, SENSOR_KIND_VALUE) \
    ROW(KEY_SENSOR_FPS, 2497, 2464, doIaCmd_User, SENSOR_KIND_ACTION) \
    ROW(KEY_FREEZE, 2512, 2512, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_GAMMA, 2528, 2528, doIaCmd, SENSOR_KIND_VALUE) \
    ROW(KEY_DN_AF_MODE, 2560, 2560, doIaCmd, SENSOR_KIND_VALUE)

enum SensorKey {
#define SENSOR_KEY_ENUM_ROW(name, key, cmd, handler, kind) name = (key),
#define SENSOR_KEY_ENUM_SCHEME(name, key) name = (key),
    SENSOR_KEY_ROWS(SENSOR_KEY_ENUM_ROW, SENSOR_KEY_ENUM_SCHEME)
#undef SENSOR_KEY_ENUM_ROW
#undef SENSOR_KEY_ENUM_SCHEME
    // The number of rows, counted from the table itself: each row adds one to the sum.
#define SENSOR_KEY_COUNT_ROW(name, key, cmd, handler, kind) +1  // NOLINT(bugprone-macro-parentheses): a term of the sum
#define SENSOR_KEY_COUNT_SCHEME(name, key) +1                   // NOLINT(bugprone-macro-parentheses): a term of the sum
    SENSOR_KEY_ROW_COUNT = 0 SENSOR_KEY_ROWS(SENSOR_KEY_COUNT_ROW, SENSOR_KEY_COUNT_SCHEME)
#undef SENSOR_KEY_COUNT_ROW
#undef SENSOR_KEY_COUNT_SCHEME
};

// The handler a key's row names, for those who read the rows without the controller (its members' addresses).
enum SensorHandlerKind {
    SENSOR_HANDLER_NONE,          // the schedule keys: never sent
    SENSOR_HANDLER_IA_CMD,        // doIaCmd: the value as the one word of the row's command
    SENSOR_HANDLER_IA_CMD_USER,   // doIaCmd_User: a one-shot action
    SENSOR_HANDLER_HWDR,          // doHwdr: wide dynamic range, told to the video stream module, shown by its flag
    SENSOR_HANDLER_DIS,           // doDIS: stabilisation, told to the video stream module
    SENSOR_HANDLER_MIRROR,        // doMirror: sent adjusted, told to the video stream module
    SENSOR_HANDLER_BEAWAY,        // doBeaway: the corridor view, shown by its flag
    SENSOR_HANDLER_DN_THR,        // doDNThr: a field of the day/night thresholds' record
    SENSOR_HANDLER_DN_TIME,       // doDNTime: a field of the day/night switching times' record
    SENSOR_HANDLER_IMAGE_ADJUST   // doImageAdjust: the picture's offset, told to the video stream module
};

// One key row as SENSOR_KEY_ROWS writes it, for the tools, the tests and the benchmarks: they read these
// instead of building tables of their own.
struct SensorKeyRow {
    const char* name;           // the key's constant, such as "KEY_BRIGHTNESS"
    u32 key;
    u32 command;                // the ISP command the key is sent as; 0 for the schedule keys
    SensorKeyKind kind;
    SensorHandlerKind handler;
};

// The commands with a default and a list of offered values: getSensorParamRange answers them, and only them,
// when the ISP lists them among its dynamic parameters.
const u32 SNS_RANGE_CMDS[] = {KEY_MAX_SHUTTER, KEY_FIX_SHUTTER, KEY_IRIS_POSITION, KEY_AUTO_FOCUS_NEAR_LIMIT};
const u32 SNS_RANGE_CMD_NUM = sizeof SNS_RANGE_CMDS / sizeof SNS_RANGE_CMDS[0];

// Device types as the machine information gives them.
enum {
    DEVICE_TYPE_CAMERA = 1,
    DEVICE_TYPE_DOME = 4,
    DEVICE_TYPE_LPR = 8,
    DEVICE_TYPE_FISHEYE = 9,
    DEVICE_TYPE_DOMECORE = 104
};

struct ModuleConfig {
    u32 nModuleId;
    char szReserved1[32];
    char szReserved2[10];
    char szParameters[256];
    char szDetail[512];
};

struct UILanguageRes {
    s32 nLanguageId;
    char szReserved[32];
    char* szLanguageFile;
    char* szCommonFile;
};

// A device type the machine information may give, with the style and diversity documents (device paths) the
// system configuration reads for it; szName is the constant's name.
struct DeviceKind {
    s32 nDeviceType;
    const char* szName;
    const char* szStyleFile;
    const char* szDiversityFile;
};

struct SysConfig {
    ModuleConfig moduleConfig;
    u32 nSchemeSum;  // user schemes; the factory scheme is number nSchemeSum
    u32 nLanguageNum;
    UILanguageRes* pstLanguage;
    char* szUIStyle;  // the merged style document
    s32 nDeviceType;
};

#if __cplusplus >= 201103L
static_assert(sizeof(KeyVal) == 8, "KeyVal is stored as 8 bytes");
#endif

extern "C++" {

// Diagnostics.
SNS_API extern s32 g_nDebugLevel;
SNS_API extern bool g_bEnAssert;
SNS_API void updateDebugLevel();
// The level and abort switch of the debug control file "/mnt/mtd/sign/Debug.sign", as every report reads them:
// 0 when read; 1 when the file is absent (or no regular file), with level 1 and abort off; -1 when it is
// there but cannot be read, with both left alone (a report then keeps what was in force).
SNS_API int readDebugLevel(s32* p_pnLevel, bool* p_pbEnAssert);

// The key-command table as published to the host; for reading only.
SNS_API extern keycmd* g_pKeyCmdMap;
SNS_API extern u32 g_nKeyCmdNum;

// Show flags: while false, the feature's value is forced to 0. "Falg" and "ShoW" are the first release's
// spelling of these exported names, kept so that applications built against it still link.
SNS_API extern bool g_bShowWDRFalg;
SNS_API extern bool g_bShoWBeawayFalg;
SNS_API void setshowWDRFalg(bool show);
SNS_API void setshowBeawayFalg(bool show);
SNS_API bool getshowWDRFalg();
SNS_API bool getshowBeawayFalg();

// The process-wide system configuration.
SNS_API extern SysConfig g_stSysConf;

// Text forms of key/value lists.
SNS_API void keyval_st2str(std::string& out, const KeyVal* p_pKeyval, u32 count);
// Stores at most capacity pairs: the texts come from the user interface and cannot be trusted.
SNS_API void keyval_str2st(const std::string& text, KeyVal* p_pKeyval, u32* count, u32 capacity);
SNS_API int keyval_correct(KeyVal* p_pKeyval, u32 count);

// Files and stored key/value sets.
SNS_API INT64 getFileLen(const char* path);
SNS_API int loadFromFile(const char* path, char* data, INT64 length);
SNS_API int saveToFile(char* path, char* data, INT64 length);
SNS_API int keyValFromFile(char* path, KeyVal* p_pKeyval, u32 p_nKeyValNum);
SNS_API int keyValToFile(char* path, KeyVal* p_pKeyval, u32 p_nKeyValSum);
SNS_API int getVersion(u32* version);
// The scheme files, one per user scheme: "/mnt/mtd/code/config_file/sensor%d.cfg" with the scheme's number,
// a device path (opened below SENSOR_ROOT). Written with keyValToFile, read back at start-up with keyValFromFile.
SNS_API void schemeFilePath(int p_nScheme, char* p_szPath, u32 p_nSize);
// The whole records a scheme file holds, as stored, without reports (for tools and checks); false when the
// file cannot be opened. At most the factory room of 100 pairs.
SNS_API bool schemeFromFile(int p_nScheme, std::vector<KeyVal>& pairs);
SNS_API int setVersion(u32 version);

// The first step on a file that failed on this thread since the last take, for a tool that says why a
// flush, a reset or a write of the control file stored nothing (take once before the call, to forget older
// ones, and once after it): the step ("look", "open", "read", "create", "write", "fsync", "close", "rename",
// "folder fsync", "folder open", "unlink"), the device path it worked on (a temporary file's for the steps
// before the rename) and its errno (0 where the step gives none: a look that found no regular file). Gives
// it and forgets it; false when no step has failed on this thread since the last take.
struct SensorFileFailure {
    const char* szStep;
    char szPath[128];
    s32 nError;
};
SNS_API bool takeFileFailure(SensorFileFailure* p_pFailure);
// Writes the debug control file "/mnt/mtd/sign/Debug.sign" as readDebugLevel reads it: the level on line 1,
// the abort switch on line 2, replaced whole like the scheme files. 0, or -1 with the failure kept for
// takeFileFailure.
SNS_API int writeDebugLevel(s32 p_nLevel, s32 p_nAbort);

// Style documents.
SNS_API int mergeStyle(ModuleConfig* p_pModuleConfig, char** ui_style, char* ui_styleDiversity);
SNS_API int updateStyleTab(TiXmlDocument* doc_style, const char* operation, const char* tab_key,
                           const TiXmlElement* new_tab);
SNS_API int getDnaStyle(const char* szStyle, std::string& out);
SNS_API int doDnaStyle(TiXmlElement* start, int cmd, const ia_dynamic_params_attr_st* attr);
SNS_API int getDnaValbyCmdId(TiXmlElement* start, int id, int& value);
SNS_API int getNodebyCmdId(TiXmlElement* start, int id, TiXmlElement*& node);
SNS_API int ModifyNodebyCmdId(TiXmlElement* start, int id);
SNS_API int DeleteNode(TiXmlElement* root, TiXmlElement* node);
SNS_API int getFctData(char* p_szStyle, KeyVal* p_pKeyVal, u32* p_pnKeyValNum);
SNS_API int style2KeyVal(TiXmlElement* element, KeyVal* p_pKeyVal, u32* p_pnKeyValNum);

// Detail fields of the module configuration, written as (name=value).
SNS_API int getDetailFieldTou32(const char* detail, const char* name, u32* value);
// Copies at most size - 1 characters of the value and adds no terminating zero: the caller clears the buffer.
SNS_API int getDetailFieldToStr(const char* detail, const char* name, char* value, u32 size);

// The system configuration.
SNS_API int initSysConf(const ModuleConfigure& p_objModuleConfigure, SysConfig* p_stSysConf);
// Whether a device runs the plate-recognition rules (day scheme 0, night scheme 1 by the ISP's day/night
// state): a plate-recognition camera whose module detail says nothing about infrared.
SNS_API bool isLprMode(s32 p_nDeviceType, const char* p_szDetail);
SNS_API void uinitSysConf(SysConfig* p_stSysConf);
// The key rows in table order: *p_pnCount rows (SENSOR_KEY_ROW_COUNT), never released; row i describes row i of
// the key-command table that init builds.
SNS_API const SensorKeyRow* getSensorKeyRows(u32* p_pnCount);
// The first row of a key, as the dispatch finds it; NULL for a key outside the vocabulary.
SNS_API const SensorKeyRow* findSensorKeyRow(u32 p_nKey);
// The schedule's rule, as the sensor thread decides by it: a scheme array (the five schedule keys lead it:
// enable, start hour, start minute, end hour, end minute) holds the time of day p_nTime, hour * 100 +
// minute, when it is enabled and start <= p_nTime < end, both bounds hour * 100 + minute in unsigned
// arithmetic; false for fewer than five pairs. Of the user schemes the first that holds the time wins.
SNS_API bool schemeWindowHolds(const KeyVal* p_pScheme, u32 p_nPairs, u32 p_nTime);
// The device types the library knows, in the order of their numbers: *p_pnCount rows, never released.
SNS_API const DeviceKind* getDeviceKinds(u32* p_pnCount);
// The row of a device type; NULL for a type the library does not know, which reads no style document and
// the diversity document of the domes.
SNS_API const DeviceKind* findDeviceKind(s32 p_nDeviceType);

}

#endif
