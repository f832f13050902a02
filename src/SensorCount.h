// Counts that an ISP record or a document states for its own items, clamped to the room the items have.
#ifndef SENSOR_COUNT_H
#define SENSOR_COUNT_H

#include "qvtypes.h"

// The ISP and the flash are not trusted to keep their counts within the record: a negative count reads as
// none, a count beyond the room as the room, so that no walk reads past the items.
inline s32 clampCount(s32 count, s32 room) { return count < 0 ? 0 : (count > room ? room : count); }

#endif
