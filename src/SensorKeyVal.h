// What the text operations ask of the key/value reader beyond its exported functions.
#ifndef SENSOR_KEY_VAL_H
#define SENSOR_KEY_VAL_H

#include <string>

#include "SensorTypes.h"

// The pairs that keyval_str2st would read from the text, counted up to limit (the count stops there): a
// text beyond what its array can hold is told apart before a pair is stored, without a copy of anything.
u32 keyvalPairCount(const std::string& text, u32 limit);

#endif
