// What the counting plugin (praxel_count.cpp, built for the host) and the benchmark (BenchCount.cpp, built for
// the guest) agree on: the marker system call and the record the plugin writes at the end of a window. Fixed
// widths and no padding, so that a 32-bit guest reads what the 64-bit host wrote.
#ifndef PRAXEL_COUNT_RECORD_H
#define PRAXEL_COUNT_RECORD_H

#include <stdint.h>

namespace praxel_count {

// A number that no Linux ABI the benchmark runs on assigns (ARM's private calls start at 0xf0000).
const long kMarkerCall = 31351;
const uint64_t kBegin = 1;
const uint64_t kEnd = 2;
const uint64_t kCookie = 0x50524158;  // "PRAX": a stray call with the marker's number does nothing

const uint32_t kRecordMagic = 0x54435850;  // "PXCT"
const uint32_t kMaxKinds = 48;
const uint32_t kOtherNumbers = 0xffffffffu;  // the kind that stands for every number beyond the plugin's table

struct Kind {
    uint32_t number;  // the system call's number in the guest's ABI
    uint32_t count;
};

struct Record {
    uint32_t magic;
    uint32_t kinds;          // entries of kind in use
    uint64_t instructions;   // executed by the thread in the window
    uint64_t syscalls;       // made by the thread in the window, the markers left out
    Kind kind[kMaxKinds];    // by number, ascending
};

static_assert(sizeof(Record) == 24 + 8 * kMaxKinds, "one layout on every target");

}  // namespace praxel_count

#endif
