// Deterministic counts of the calling thread's work: instructions executed and system calls made, all of them
// and by number, between countBegin and countEnd. They come from the counting plugin when the benchmark runs
// under qemu with it (bench/count/praxel_count.cpp); natively nothing counts and countingAvailable is false.
#ifndef PRAXEL_BENCH_COUNT_H
#define PRAXEL_BENCH_COUNT_H

#include <stdint.h>

#include <map>
#include <string>

namespace bench {

struct Counts {
    double instructions = 0;  // the window's own cost (an empty window's) taken off
    double syscalls = 0;
    std::map<long, double> byNumber;  // system call number -> calls

    Counts& operator+=(const Counts& other);
    Counts scaled(double factor) const;  // every figure times factor, e.g. per call
};

// Probes once whether the plugin answers, and measures what an empty window counts.
bool countingAvailable();
void countBegin();
Counts countEnd();

// The kinds of system call that re-reading the control file makes, whatever this ABI numbers them.
enum CallKind { kStatCall, kOpenCall, kReadCall, kCloseCall, kOtherCall };
CallKind callKind(long number);

// The name of a system call of this ABI, for reports: the calls a benchmark expects and a few it must not
// make; the number itself for any other.
std::string syscallName(long number);
// "stat 233, openat 1" for a histogram.
std::string syscallList(const std::map<long, double>& byNumber);

}  // namespace bench

#endif
