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

#include "SensorKeyIndex.h"
#include "SensorTypes.h"

// What the ISP holds for one position of the scheme arrays. A started controller knows it exactly: nothing
// before its first switch, then what each pair's send left. A store built by hand for a test starts with
// SNS_ISP_AS_CACHED, the rule of the records alone.
enum SensorIspState {
    SNS_ISP_UNKNOWN = 0,   // nothing known (before the first send, or since a send failed): the next pair is sent
    SNS_ISP_HOLDS_VALUE,   // the value in SensorRuntime::ispValue, whatever the schemes hold
    SNS_ISP_AS_CACHED      // what the scheme compared with holds (the current one, during a switch the previous one)
};

// A position's claim word. One party at a time holds a position while it compares, sends and records a pair
// of it: a host operation or a switch of the sensor thread. A party that finds the position held does not
// wait: it leaves its pair to the holder, which applies it when its own pair is done.
enum SensorClaimBits {
    SNS_CLAIM_HELD = 0x1,    // a party is applying a pair of this position
    SNS_CLAIM_VALUE = 0x2,   // a pair left for the holder: its value is in SensorRuntime::pendingValue
    SNS_CLAIM_CACHED = 0x4,  // ... to be recorded in the current scheme as well
    SNS_CLAIM_SYNC = 0x8     // a switch met the holder: the ISP is to hold the current scheme's value afterwards
};

// Aligned as a pointer, so that its size keeps the pointer array after it aligned.
struct alignas(alignof(KeyVal*)) SensorRuntime {
    // Per position of the scheme arrays (every scheme has the same keys in the same order).
    std::atomic<u32> claim[SNS_FCT_KEYVAL_MAX];
    std::atomic<s32> pendingValue[SNS_FCT_KEYVAL_MAX];
    std::atomic<u8> ispState[SNS_FCT_KEYVAL_MAX];
    std::atomic<s32> ispValue[SNS_FCT_KEYVAL_MAX];
    // A pair that a switch did not get into the ISP, sent again by the sensor thread: at iteration retryDue,
    // then at a doubling interval (retryInterval iterations, at most a minute's), reported once.
    std::atomic<u8> retry[SNS_FCT_KEYVAL_MAX];
    std::atomic<u8> retryReported[SNS_FCT_KEYVAL_MAX];
    std::atomic<u32> retryDue[SNS_FCT_KEYVAL_MAX];
    std::atomic<u8> retryInterval[SNS_FCT_KEYVAL_MAX];  // at most kRetryMaxInterval (60)
    std::atomic<u32> iteration;  // sensor iterations since init
    // The plate-recognition rules sent the current scheme with the day/night mode at 0: its retries send 0 too.
    std::atomic<bool> dnModeForced;
    // A switch has made its scheme current (set right after m_nCurScheme, cleared before switching_flag).
    std::atomic<bool> switchEntered;
    // Rows and positions by key, built with the key-command table (not built for a store made by hand).
    SensorKeyIndex keys;
};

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
