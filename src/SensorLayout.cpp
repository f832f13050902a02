// Compile-time checks of the record layouts that scheme files, the version file and the ISP rely on.
//
// Scheme files are KeyVal arrays copied byte for byte, the ISP reads and writes its records in place,
// and the key-command table is handed to the host as raw rows. All of that holds only while the
// compiler lays the records out as below, on the 32-bit board as on a 64-bit development host, so a
// layout that drifts stops the build instead of corrupting files written on one and read on the other.
// The controller's own layout, which applications allocate, is checked in its constructor
// (ISensorController.cpp), where its private members may be named.
#include <stddef.h>

#include "ISensorController.h"
#include "SensorTypes.h"
#include "ia_ioctrl.h"

// Files hold the memory image of the records, which is defined as little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "stored records are little-endian memory images");

// One stored setting: 8 bytes, key then value, no padding, so record i starts at byte 8 * i.
static_assert(sizeof(u32) == 4 && sizeof(s32) == 4, "the record fields are 32 bits wide");
static_assert(sizeof(KeyVal) == 8, "KeyVal is stored as 8 bytes");
static_assert(offsetof(KeyVal, key) == 0, "KeyVal.key opens the record");
static_assert(offsetof(KeyVal, value) == 4, "KeyVal.value follows the key");
static_assert(sizeof(KeyVal[3]) == 24, "KeyVal arrays have no gaps between records");

// The version file holds one u32; the file lengths are signed 64-bit on every target.
static_assert(sizeof(INT64) == 8, "file lengths are 64 bits wide");

// A handler is a member-function pointer: a code address and an adjustment, two pointers wide on both
// ABIs this library is built for (8 bytes on ARM, 16 on x86-64).
static_assert(sizeof(SensorKeyHandler) == 2 * sizeof(void*), "a handler is two pointers wide");

// Table rows: the numbers, the handler and the two texts in this order, without gaps.
static_assert(offsetof(keycmd, key) == 0, "keycmd.key opens the row");
static_assert(offsetof(keycmd, ia_cmd) == 4, "keycmd.ia_cmd follows the key");
static_assert(offsetof(keycmd, func) == 8, "keycmd.func follows the two numbers");
static_assert(sizeof(keycmd::func) == 2 * sizeof(void*), "keycmd.func is two pointers wide");
static_assert(offsetof(keycmd, key_name) == offsetof(keycmd, func) + sizeof(SensorKeyHandler),
              "keycmd.key_name follows the handler");
static_assert(sizeof(keycmd::key_name) == 32, "keycmd.key_name is 32 characters");
static_assert(offsetof(keycmd, func_name) == offsetof(keycmd, key_name) + 32, "keycmd.func_name follows key_name");
static_assert(sizeof(keycmd::func_name) == 64, "keycmd.func_name is 64 characters");

// ISP records: every field 32 bits, in the order the ISP fills them.
static_assert(sizeof(ia_cmd_e) == 4, "ISP command numbers are 32 bits wide");
static_assert(offsetof(dnaCmdList, cmd_cnt) == 0 && offsetof(dnaCmdList, cmd_list) == 4,
              "dnaCmdList: the count, then the commands");
static_assert(offsetof(ia_dynamic_params_attr_st, attr_type) == 0 &&
                  offsetof(ia_dynamic_params_attr_st, default_value) == 4 &&
                  offsetof(ia_dynamic_params_attr_st, items_cnt) == 16 &&
                  offsetof(ia_dynamic_params_attr_st, item) == 20,
              "ia_dynamic_params_attr_st: type, default, two unread words, count, items");
static_assert(offsetof(dn_thr_st, d2n_thr) == 0 && offsetof(dn_thr_st, n2d_thr) == 4 &&
                  offsetof(dn_thr_st, dn_sensitivity) == 8,
              "dn_thr_st: day-to-night, night-to-day, sensitivity");
static_assert(offsetof(dn_time_st, d2n_hour) == 0 && offsetof(dn_time_st, d2n_min) == 4 &&
                  offsetof(dn_time_st, n2d_hour) == 8 && offsetof(dn_time_st, n2d_min) == 12,
              "dn_time_st: day-to-night hour and minute, then night-to-day");
static_assert(sizeof(ia_sensor_check_st) == 16, "the sensor check is four words");

// Every row's kind is the one its handler serves, so that a reader of the kind and the dispatch agree.
namespace kinds {
constexpr SensorKeyKind doIaCmd = SENSOR_KIND_VALUE;
constexpr SensorKeyKind doIaCmd_User = SENSOR_KIND_ACTION;
constexpr SensorKeyKind doHwdr = SENSOR_KIND_VALUE;
constexpr SensorKeyKind doImageAdjust = SENSOR_KIND_VALUE;
constexpr SensorKeyKind doDIS = SENSOR_KIND_VALUE;
constexpr SensorKeyKind doMirror = SENSOR_KIND_VALUE;
constexpr SensorKeyKind doBeaway = SENSOR_KIND_VALUE;
constexpr SensorKeyKind doDNThr = SENSOR_KIND_DN_THR;
constexpr SensorKeyKind doDNTime = SENSOR_KIND_DN_TIME;
}  // namespace kinds

// The record a key of each kind is sent as: a day/night group as its whole record, any other key as a word.
constexpr ia_record_e recordOfKind(SensorKeyKind kind)
{
    return kind == SENSOR_KIND_DN_THR ? IA_RECORD_DN_THR : kind == SENSOR_KIND_DN_TIME ? IA_RECORD_DN_TIME : IA_RECORD_WORD;
}

// Every key's command carries, by the ISP's record table, the record that the key's kind sends.
#define SENSOR_LAYOUT_ROW(name, key, cmd, handler, kind)                                            \
    static_assert(kinds::handler == (kind), #name ": the kind " #kind " is the one " #handler " serves"); \
    static_assert(ia_record_of(cmd, IA_CMD_OPT_SET) == recordOfKind(kind) &&                       \
                      ia_record_of(cmd, IA_CMD_OPT_GET) == recordOfKind(kind),                     \
                  #name ": the record table gives command " #cmd " the record that " #kind " sends");
#define SENSOR_LAYOUT_SCHEME(name, key)
SENSOR_KEY_ROWS(SENSOR_LAYOUT_ROW, SENSOR_LAYOUT_SCHEME)
#undef SENSOR_LAYOUT_ROW
#undef SENSOR_LAYOUT_SCHEME
static_assert(sizeof(ia_record_u) == ia_record_size(IA_RECORD_UNKNOWN), "the room of any record");

// The lens and status commands go out as one word each (the controller sends them by number).
static_assert(ia_record_of(KEY_EXPOSE_MODE, IA_CMD_OPT_SET) == IA_RECORD_WORD &&
                  ia_record_of(IA_CMD_IRIS_UP, IA_CMD_OPT_SET) == IA_RECORD_WORD &&
                  ia_record_of(IA_CMD_IRIS_DOWN, IA_CMD_OPT_SET) == IA_RECORD_WORD &&
                  ia_record_of(IA_CMD_DN_STATE, IA_CMD_OPT_GET) == IA_RECORD_WORD &&
                  ia_record_of(IA_CMD_PTZ_RUN_STATE, IA_CMD_OPT_SET) == IA_RECORD_WORD &&
                  ia_record_of(IA_CMD_AF_STATISTIC, IA_CMD_OPT_GET) == IA_RECORD_WORD &&
                  ia_record_of(KEY_MZ_POSITION, IA_CMD_OPT_GET) == IA_RECORD_WORD &&
                  ia_record_of(KEY_MF_POSITION, IA_CMD_OPT_GET) == IA_RECORD_WORD &&
                  ia_record_of(KEY_AUTO_FOCUS_MODE, IA_CMD_OPT_GET) == IA_RECORD_WORD &&
                  ia_record_of(KEY_WDR_MODE, IA_CMD_OPT_GET) == IA_RECORD_WORD,
              "the lens and status commands carry one word");
// The version text, the command list and the attribute record as the callers declare them.
static_assert(ia_record_size(IA_RECORD_VERSION) == IA_VERSION_TEXT_LEN, "the version text is 50 bytes");
static_assert(ia_record_size(IA_RECORD_CMD_LIST) == sizeof(dnaCmdList), "the command list is a dnaCmdList");
static_assert(ia_record_size(IA_RECORD_ATTR) == sizeof(ia_dynamic_params_attr_st), "the range answer");
static_assert(ia_record_of(1, IA_CMD_OPT_CORRECT_PARAM) == IA_RECORD_WORD, "a correction rewrites one word");
