// The ISP control function that the host process provides, with its directions, commands and records.
#ifndef IA_IOCTRL_H
#define IA_IOCTRL_H

#include "qvtypes.h"

// Command numbers are plain 32-bit numbers; the key-command table maps UI keys onto them.
typedef u32 ia_cmd_e;

enum ia_cmd_opt_e {
    IA_CMD_OPT_SET = 0,              // apply the record
    IA_CMD_OPT_GET = 1,              // fill the record with the current setting
    IA_CMD_OPT_GET_PARAM_RNAGE = 2,  // fill an ia_dynamic_params_attr_st with what is offered ("RNAGE": the
                                     // ISPs' own header spells it so, and they are built against it)
    IA_CMD_OPT_CORRECT_PARAM = 3,    // rewrite the value in place into an accepted one
    IA_CMD_OPT_GET_EXEC_STATUS = 4   // write the command's execution status into the value
};

enum {
    IA_CMD_IRIS_UP = 83,  // one iris step: the commands of the KEY_IRIS_UP and KEY_IRIS_DOWN rows
    IA_CMD_IRIS_DOWN = 84,
    IA_CMD_PTZ_RUN_STATE = 1632,
    IA_CMD_AF_STATISTIC = 1648,
    IA_CMD_UI_MIRROR = 2384,
    IA_CMD_DN_STATE = 153,
    IA_CMD_CAMERA_VERSION = 2496,
    IA_CMD_SENSOR_CHECK = 2816,
    IA_CMD_DYNAMIC_PARAMS_CMDS_GET = 4112
};

enum { IA_DNA_CMD_MAX = 16, IA_DNA_ITEM_MAX = 64, IA_VERSION_TEXT_LEN = 50 };

// Answer of IA_CMD_DYNAMIC_PARAMS_CMDS_GET: which commands have dynamic parameters.
struct dnaCmdList {
    s32 cmd_cnt;
    u32 cmd_list[IA_DNA_CMD_MAX];
};

// Answer of IA_CMD_OPT_GET_PARAM_RNAGE for one command.
struct ia_dynamic_params_attr_st {
    s32 attr_type;       // 0: a list of offered values follows
    s32 default_value;
    s32 reserved[2];
    s32 items_cnt;
    s32 item[IA_DNA_ITEM_MAX];
};

// Day/night thresholds, sent under commands 145, 146 and 154.
struct dn_thr_st {
    u32 d2n_thr;
    u32 n2d_thr;
    u32 dn_sensitivity;
};

// Day/night switching times, sent under commands 149 to 152.
struct dn_time_st {
    u32 d2n_hour;
    u32 d2n_min;
    u32 n2d_hour;
    u32 n2d_min;
};

// Sensor check (command 2816): three request words, the fourth is the ISP's answer.
struct ia_sensor_check_st {
    s32 word[4];
};

// Any record, for a caller that must give a command room for whatever it may carry.
union ia_record_u {
    s32 word;
    struct dn_thr_st dn_thr;
    struct dn_time_st dn_time;
    char version[IA_VERSION_TEXT_LEN];
    struct dnaCmdList cmd_list;
    struct ia_sensor_check_st sensor_check;
    struct ia_dynamic_params_attr_st attr;
};

// What one command carries in one direction. Both sides of ia_ioctrl go by this table: a record shorter
// than its command's lets the ISP write into whatever lies behind it.
enum ia_record_e {
    IA_RECORD_UNKNOWN = 0,   // a command this table does not describe: its record may be any of these
    IA_RECORD_WORD,          // one signed word
    IA_RECORD_DN_THR,        // struct dn_thr_st
    IA_RECORD_DN_TIME,       // struct dn_time_st
    IA_RECORD_VERSION,       // the version text, IA_VERSION_TEXT_LEN bytes with its terminating zero
    IA_RECORD_CMD_LIST,      // struct dnaCmdList
    IA_RECORD_SENSOR_CHECK,  // struct ia_sensor_check_st
    IA_RECORD_ATTR           // struct ia_dynamic_params_attr_st
};

// Directions a row of the table covers.
#define IA_DIR_SET (1u << IA_CMD_OPT_SET)
#define IA_DIR_GET (1u << IA_CMD_OPT_GET)
#define IA_DIR_SET_GET (IA_DIR_SET | IA_DIR_GET)

// The commands the host and the library use with set and get: ROW(first, last, directions, record), one
// row per run of command numbers. Whatever the command, the range query (direction 2) carries the
// attribute record, and the correction and the execution status (directions 3 and 4) one word.
#define IA_RECORD_ROWS(ROW)                                   \
    ROW(145, 146, IA_DIR_SET_GET, IA_RECORD_DN_THR)          \
    ROW(154, 154, IA_DIR_SET_GET, IA_RECORD_DN_THR)          \
    ROW(149, 152, IA_DIR_SET_GET, IA_RECORD_DN_TIME)         \
    ROW(2496, 2496, IA_DIR_GET, IA_RECORD_VERSION)           \
    ROW(4112, 4112, IA_DIR_GET, IA_RECORD_CMD_LIST)          \
    ROW(2816, 2816, IA_DIR_SET_GET, IA_RECORD_SENSOR_CHECK)  \
    ROW(16, 16, IA_DIR_SET_GET, IA_RECORD_WORD)              \
    ROW(34, 34, IA_DIR_SET_GET, IA_RECORD_WORD)              \
    ROW(49, 50, IA_DIR_SET_GET, IA_RECORD_WORD)              \
    ROW(65, 66, IA_DIR_SET_GET, IA_RECORD_WORD)              \
    ROW(80, 85, IA_DIR_SET_GET, IA_RECORD_WORD)              \
    ROW(96, 96, IA_DIR_SET_GET, IA_RECORD_WORD)              \
    ROW(112, 113, IA_DIR_SET_GET, IA_RECORD_WORD)            \
    ROW(128, 130, IA_DIR_SET_GET, IA_RECORD_WORD)            \
    ROW(144, 144, IA_DIR_SET_GET, IA_RECORD_WORD)            \
    ROW(147, 147, IA_DIR_SET_GET, IA_RECORD_WORD)            \
    ROW(153, 153, IA_DIR_SET_GET, IA_RECORD_WORD)            \
    ROW(160, 167, IA_DIR_SET_GET, IA_RECORD_WORD)            \
    ROW(176, 176, IA_DIR_SET_GET, IA_RECORD_WORD)            \
    ROW(768, 768, IA_DIR_SET_GET, IA_RECORD_WORD)            \
    ROW(770, 771, IA_DIR_SET_GET, IA_RECORD_WORD)            \
    ROW(1536, 1539, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(1552, 1554, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(1568, 1571, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(1584, 1584, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(1616, 1616, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(1632, 1632, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(1648, 1648, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(2304, 2309, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(2312, 2313, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(2321, 2321, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(2337, 2337, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(2353, 2353, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(2368, 2369, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(2384, 2385, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(2400, 2401, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(2416, 2417, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(2432, 2439, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(2464, 2464, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(2512, 2512, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(2528, 2528, IA_DIR_SET_GET, IA_RECORD_WORD)          \
    ROW(2560, 2560, IA_DIR_SET_GET, IA_RECORD_WORD)

#ifdef __cplusplus
#define IA_RECORD_FN constexpr
#else
#define IA_RECORD_FN static inline
#endif

// The record of a command in a direction; one expression, so that the build can check callers against it.
#define IA_RECORD_MATCH(first, last, dirs, record) \
    (command >= (first) && command <= (last) && ((dirs) & (1u << direction)) != 0) ? (record) :
IA_RECORD_FN enum ia_record_e ia_record_of(ia_cmd_e command, u32 direction)
{
    return direction == IA_CMD_OPT_GET_PARAM_RNAGE ? IA_RECORD_ATTR
           : direction == IA_CMD_OPT_CORRECT_PARAM || direction == IA_CMD_OPT_GET_EXEC_STATUS ? IA_RECORD_WORD
           : direction > IA_CMD_OPT_GET ? IA_RECORD_UNKNOWN
           : IA_RECORD_ROWS(IA_RECORD_MATCH) IA_RECORD_UNKNOWN;
}
#undef IA_RECORD_MATCH

// Bytes of a record; an unknown record gets the room of the largest.
IA_RECORD_FN u32 ia_record_size(enum ia_record_e record)
{
    return record == IA_RECORD_WORD           ? (u32)sizeof(s32)
           : record == IA_RECORD_DN_THR       ? (u32)sizeof(struct dn_thr_st)
           : record == IA_RECORD_DN_TIME      ? (u32)sizeof(struct dn_time_st)
           : record == IA_RECORD_VERSION      ? (u32)IA_VERSION_TEXT_LEN
           : record == IA_RECORD_CMD_LIST     ? (u32)sizeof(struct dnaCmdList)
           : record == IA_RECORD_SENSOR_CHECK ? (u32)sizeof(struct ia_sensor_check_st)
           : record == IA_RECORD_ATTR         ? (u32)sizeof(struct ia_dynamic_params_attr_st)
                                              : (u32)sizeof(union ia_record_u);
}

// Bytes that a command carries in a direction, the largest record's when the table does not know it.
IA_RECORD_FN u32 ia_cmd_record_size(ia_cmd_e command, u32 direction)
{
    return ia_record_size(ia_record_of(command, direction));
}
#undef IA_RECORD_FN

enum { IA_RECORD_MAX_SIZE = 276 };

#if __cplusplus >= 201103L
static_assert(sizeof(union ia_record_u) == IA_RECORD_MAX_SIZE, "the attribute record is the largest");
static_assert(ia_record_size(IA_RECORD_UNKNOWN) == IA_RECORD_MAX_SIZE, "an unknown record gets the largest room");
static_assert(ia_cmd_record_size(145, IA_CMD_OPT_SET) == sizeof(dn_thr_st), "145 sets the thresholds");
static_assert(ia_cmd_record_size(149, IA_CMD_OPT_SET) == sizeof(dn_time_st), "149 sets the switching times");
static_assert(ia_cmd_record_size(IA_CMD_CAMERA_VERSION, IA_CMD_OPT_GET) == IA_VERSION_TEXT_LEN,
              "2496 answers the version text");
static_assert(ia_cmd_record_size(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET) == sizeof(dnaCmdList),
              "4112 answers the command list");
static_assert(ia_cmd_record_size(IA_CMD_SENSOR_CHECK, IA_CMD_OPT_GET) == sizeof(ia_sensor_check_st),
              "2816 carries the sensor check");
static_assert(ia_cmd_record_size(IA_CMD_UI_MIRROR, IA_CMD_OPT_SET) == sizeof(s32), "2384 carries one word");
static_assert(ia_cmd_record_size(1, IA_CMD_OPT_GET_PARAM_RNAGE) == sizeof(ia_dynamic_params_attr_st),
              "the range query carries the attribute record");
static_assert(sizeof(dnaCmdList) == 68, "dnaCmdList is 68 bytes");
static_assert(sizeof(ia_dynamic_params_attr_st) == 276, "ia_dynamic_params_attr_st is 276 bytes");
static_assert(sizeof(dn_thr_st) == 12, "dn_thr_st is 12 bytes");
static_assert(sizeof(dn_time_st) == 16, "dn_time_st is 16 bytes");
static_assert(sizeof(ia_sensor_check_st) == 16, "sensor check record is 16 bytes");
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Returns 0 on success, any other value on failure. Defined by the host process.
QV_HOST_API int ia_ioctrl(ia_cmd_e command, ia_cmd_opt_e direction, void* data);

#ifdef __cplusplus
}
#endif

#endif
