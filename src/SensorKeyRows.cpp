// The key rows of SensorTypes.h as data, for the tools that read them (sensorsim, ispcheck, the tests).
//
// ispcheck builds this unit into itself: it links against an ISP alone, without the library and its host.
#include <stddef.h>

#include "SensorTypes.h"

namespace {

// The handler kind of each handler the rows name; a row naming another handler does not compile.
#define SENSOR_HANDLER_OF_doIaCmd SENSOR_HANDLER_IA_CMD
#define SENSOR_HANDLER_OF_doIaCmd_User SENSOR_HANDLER_IA_CMD_USER
#define SENSOR_HANDLER_OF_doHwdr SENSOR_HANDLER_HWDR
#define SENSOR_HANDLER_OF_doDIS SENSOR_HANDLER_DIS
#define SENSOR_HANDLER_OF_doMirror SENSOR_HANDLER_MIRROR
#define SENSOR_HANDLER_OF_doBeaway SENSOR_HANDLER_BEAWAY
#define SENSOR_HANDLER_OF_doDNThr SENSOR_HANDLER_DN_THR
#define SENSOR_HANDLER_OF_doDNTime SENSOR_HANDLER_DN_TIME
#define SENSOR_HANDLER_OF_doImageAdjust SENSOR_HANDLER_IMAGE_ADJUST
#define SENSOR_KEY_ROW_DATA(name, key, cmd, handler, kind) {#name, key, cmd, kind, SENSOR_HANDLER_OF_##handler},
#define SENSOR_KEY_SCHEME_DATA(name, key) {#name, key, 0, SENSOR_KIND_SCHEDULE, SENSOR_HANDLER_NONE},
const SensorKeyRow kRows[] = {SENSOR_KEY_ROWS(SENSOR_KEY_ROW_DATA, SENSOR_KEY_SCHEME_DATA)};
#undef SENSOR_KEY_ROW_DATA
#undef SENSOR_KEY_SCHEME_DATA

const u32 kRowCount = sizeof kRows / sizeof kRows[0];
static_assert(kRowCount == SENSOR_KEY_ROW_COUNT, "every row is counted");

}  // namespace

const SensorKeyRow* getSensorKeyRows(u32* p_pnCount)
{
    if (p_pnCount != NULL) *p_pnCount = kRowCount;
    return kRows;
}

const SensorKeyRow* findSensorKeyRow(u32 p_nKey)
{
    for (u32 i = 0; i < kRowCount; ++i)
        if (kRows[i].key == p_nKey) return &kRows[i];
    return NULL;
}
