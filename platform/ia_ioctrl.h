// The ISP control function that the host process provides, with its directions, commands and records.
#ifndef IA_IOCTRL_H
#define IA_IOCTRL_H

#include "qvtypes.h"

// Command numbers are plain 32-bit numbers; the key-command table maps UI keys onto them.
typedef u32 ia_cmd_e;

enum ia_cmd_opt_e {
    IA_CMD_OPT_SET = 0,              // apply the record
    IA_CMD_OPT_GET = 1,              // fill the record with the current setting
    IA_CMD_OPT_GET_PARAM_RNAGE = 2,  // fill an ia_dynamic_params_attr_st with what is offered
    IA_CMD_OPT_CORRECT_PARAM = 3,    // rewrite the value in place into an accepted one
    IA_CMD_OPT_GET_EXEC_STATUS = 4   // write the command's execution status into the value
};

enum {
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

#if __cplusplus >= 201103L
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
