// The controller's state beyond its published members, kept in the block of the scheme store's pointer array.
//
// The application allocates the ISensorController itself, from the header it was built with, so the class
// keeps exactly the members of its first release and no more. What the controller needs beside them lives
// here: one block, allocated with the scheme store in init and released with it in uinit, holds this record
// and, right after it, the pointer array that m_ppUserKeyVal points at. The record is found from that
// pointer, without a member of its own and without a lookup.
#ifndef SENSOR_RUNTIME_H
#define SENSOR_RUNTIME_H

#include <stdlib.h>

#include <atomic>
#include <new>

#include "SensorTypes.h"

// What the ISP holds for one position of the scheme arrays.
enum SensorIspState {
    SNS_ISP_AS_CACHED = 0,  // what the scheme compared with holds (the current scheme, or during a switch the previous one)
    SNS_ISP_HOLDS_VALUE,    // the value in SensorRuntime::ispValue, whatever the schemes hold
    SNS_ISP_HOLDS_UNKNOWN   // unknown since a send failed: the next pair for it is sent
};

// Aligned as a pointer, so that its size keeps the pointer array after it aligned.
struct alignas(alignof(KeyVal*)) SensorRuntime {
    // Per position of the scheme arrays (every scheme has the same keys in the same order).
    std::atomic<u8> ispState[SNS_FCT_KEYVAL_MAX];
    std::atomic<s32> ispValue[SNS_FCT_KEYVAL_MAX];
};

static_assert(sizeof(SensorRuntime) % alignof(KeyVal*) == 0, "the scheme pointers follow the record aligned");

// A zeroed record and, after it, room for nSchemes scheme pointers; returns the pointer array (null when the
// allocation fails). Release it with sensorRuntimeFree.
inline KeyVal** sensorRuntimeAlloc(size_t nSchemes)
{
    const size_t pointerSize = sizeof(KeyVal*);  // NOLINT(bugprone-sizeof-expression): the array holds one pointer per scheme
    if (nSchemes > (SIZE_MAX - sizeof(SensorRuntime)) / pointerSize) return NULL;
    void* block = calloc(1, sizeof(SensorRuntime) + nSchemes * pointerSize);
    if (block == NULL) return NULL;
    new (block) SensorRuntime();
    return reinterpret_cast<KeyVal**>(static_cast<char*>(block) + sizeof(SensorRuntime));
}

// The record in front of a pointer array that sensorRuntimeAlloc returned; null for null.
inline SensorRuntime* sensorRuntimeOf(KeyVal** schemes)
{
    if (schemes == NULL) return NULL;
    return reinterpret_cast<SensorRuntime*>(reinterpret_cast<char*>(schemes) - sizeof(SensorRuntime));
}

inline void sensorRuntimeFree(KeyVal** schemes)
{
    SensorRuntime* runtime = sensorRuntimeOf(schemes);
    if (runtime == NULL) return;
    runtime->~SensorRuntime();
    free(runtime);
}

#endif
