// Fixed-width integer names shared by the host framework and the sensor library.
#ifndef QV_TYPES_H
#define QV_TYPES_H

#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int32_t s32;
typedef int64_t INT64;

// Host services are defined by the host process; the library only refers to them.
#define QV_HOST_API __attribute__((visibility("default")))

#endif
