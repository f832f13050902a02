// The rows of the key-command table, filled from the key rows of SensorTypes.h.
//
// The controller fills its table with them in init; a test that gives a controller a scheme store without
// init fills its table the same way, from this one definition.
#ifndef SENSOR_KEY_TABLE_H
#define SENSOR_KEY_TABLE_H

#include <stdio.h>

#include "ISensorController.h"
#include "SensorTypes.h"

const u32 kSensorKeyCmdRows = SENSOR_KEY_ROW_COUNT;

// Writes the kSensorKeyCmdRows rows, in table order, into rows.
inline void fillKeyCmdRows(keycmd* rows)
{
    struct Row {
        u32 key;
        u32 ia_cmd;
        SensorKeyHandler func;
        const char* keyName;
        const char* funcName;
    };
#define SENSOR_TABLE_ROW(name, key, cmd, handler, kind) \
    {key, cmd, &ISensorController::handler, #name, "&ISensorController::" #handler},
#define SENSOR_TABLE_SCHEME(name, key) {key, 0, NULL, #name, "NULL"},
    static const Row kRows[] = {SENSOR_KEY_ROWS(SENSOR_TABLE_ROW, SENSOR_TABLE_SCHEME)};
#undef SENSOR_TABLE_ROW
#undef SENSOR_TABLE_SCHEME
    static_assert(sizeof kRows / sizeof kRows[0] == kSensorKeyCmdRows, "every row is counted");
    static_assert(kSensorKeyCmdRows == 88, "the table has 88 rows");
    for (u32 i = 0; i < kSensorKeyCmdRows; ++i) {
        keycmd& row = rows[i];
        row.key = kRows[i].key;
        row.ia_cmd = kRows[i].ia_cmd;
        row.func = kRows[i].func;
        snprintf(row.key_name, sizeof row.key_name, "%s", kRows[i].keyName);
        snprintf(row.func_name, sizeof row.func_name, "%s", kRows[i].funcName);
    }
}

#endif
