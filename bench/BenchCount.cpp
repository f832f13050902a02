// The benchmark's side of the counting plugin: the marker calls around a window and the record it reads back.
#include "BenchCount.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sstream>

#include "count/CountRecord.h"

namespace bench {

Counts& Counts::operator+=(const Counts& other)
{
    instructions += other.instructions;
    syscalls += other.syscalls;
    for (const auto& kind : other.byNumber) byNumber[kind.first] += kind.second;
    return *this;
}

Counts Counts::scaled(double factor) const
{
    Counts out;
    out.instructions = instructions * factor;
    out.syscalls = syscalls * factor;
    for (const auto& kind : byNumber) out.byNumber[kind.first] = kind.second * factor;
    return out;
}

namespace {

// The plugin writes each thread's record into that thread's own descriptor.
int recordDescriptor()
{
    static thread_local int fd = -1;
    if (fd < 0) {
        fd = memfd_create("praxel-count", MFD_CLOEXEC);
        if (fd < 0) {
            FILE* file = tmpfile();
            if (file != nullptr) fd = dup(fileno(file));
            if (file != nullptr) fclose(file);
        }
    }
    return fd;
}

void marker(uint64_t what, int fd)
{
    // Natively the kernel refuses the number with ENOSYS; errno is kept as the program left it.
    const int saved = errno;
    // Every argument as a long, one register each on 32-bit targets too.
    syscall(praxel_count::kMarkerCall, (long)what, (long)fd, (long)praxel_count::kCookie);
    errno = saved;
}

// The record of the window just closed; false when none came (no plugin).
bool readRecord(int fd, praxel_count::Record& record)
{
    memset(&record, 0, sizeof record);
    const ssize_t got = pread(fd, &record, sizeof record, 0);
    return got == (ssize_t)sizeof record && record.magic == praxel_count::kRecordMagic;
}

// Closes the calling thread's window; false when no record came (no plugin).
bool closeWindow(praxel_count::Record& record)
{
    const int fd = recordDescriptor();
    marker(praxel_count::kEnd, fd);
    return fd >= 0 && readRecord(fd, record);
}

// What an empty window counts: the marker calls' own code, taken off every window.
double g_emptyWindow = 0;

bool probe()
{
    static const bool available = [] {
        const int fd = recordDescriptor();
        if (fd < 0 || ftruncate(fd, 0) != 0) return false;
        countBegin();
        praxel_count::Record record;
        if (!closeWindow(record)) return false;
        // Empty windows through the very calls that every window makes; the first ones may still resolve
        // symbols, so the least of several is the figure.
        double least = 1e300;
        for (int i = 0; i < 8; ++i) {
            countBegin();
            const Counts empty = countEnd();
            if (empty.instructions < least) least = empty.instructions;
        }
        g_emptyWindow = least;
        return true;
    }();
    return available;
}

}  // namespace

bool countingAvailable() { return probe(); }

void countBegin() { marker(praxel_count::kBegin, recordDescriptor()); }

Counts countEnd()
{
    Counts counts;
    praxel_count::Record record;
    if (!closeWindow(record)) return counts;
    counts.instructions = (double)record.instructions - g_emptyWindow;
    counts.syscalls = (double)record.syscalls;
    for (uint32_t i = 0; i < record.kinds && i < praxel_count::kMaxKinds; ++i) {
        const long number = record.kind[i].number == praxel_count::kOtherNumbers ? -1 : (long)record.kind[i].number;
        counts.byNumber[number] += record.kind[i].count;
    }
    return counts;
}

CallKind callKind(long number)
{
    static const std::map<long, CallKind> kKinds = {
#ifdef SYS_newfstatat
        {SYS_newfstatat, kStatCall},
#endif
#ifdef SYS_fstatat64
        {SYS_fstatat64, kStatCall},
#endif
#ifdef SYS_statx
        {SYS_statx, kStatCall},
#endif
#ifdef SYS_stat64
        {SYS_stat64, kStatCall},
#endif
#ifdef SYS_stat
        {SYS_stat, kStatCall},
#endif
#ifdef SYS_open
        {SYS_open, kOpenCall},
#endif
        {SYS_openat, kOpenCall}, {SYS_read, kReadCall}, {SYS_close, kCloseCall},
    };
    const auto found = kKinds.find(number);
    return found != kKinds.end() ? found->second : kOtherCall;
}

std::string syscallName(long number)
{
    struct Name {
        long number;
        const char* name;
    };
    static const Name kNames[] = {
#define BENCH_SYSCALL(name) {SYS_##name, #name},
#ifdef SYS_stat
        BENCH_SYSCALL(stat)
#endif
#ifdef SYS_stat64
        BENCH_SYSCALL(stat64)
#endif
#ifdef SYS_newfstatat
        BENCH_SYSCALL(newfstatat)
#endif
#ifdef SYS_fstatat64
        BENCH_SYSCALL(fstatat64)
#endif
#ifdef SYS_statx
        BENCH_SYSCALL(statx)
#endif
#ifdef SYS_fstat
        BENCH_SYSCALL(fstat)
#endif
#ifdef SYS_fstat64
        BENCH_SYSCALL(fstat64)
#endif
#ifdef SYS_access
        BENCH_SYSCALL(access)
#endif
#ifdef SYS_faccessat
        BENCH_SYSCALL(faccessat)
#endif
#ifdef SYS_open
        BENCH_SYSCALL(open)
#endif
        BENCH_SYSCALL(openat)
        BENCH_SYSCALL(read)
        BENCH_SYSCALL(pread64)
        BENCH_SYSCALL(write)
        BENCH_SYSCALL(close)
#ifdef SYS_lseek
        BENCH_SYSCALL(lseek)
#endif
#ifdef SYS__llseek
        BENCH_SYSCALL(_llseek)
#endif
#ifdef SYS_fcntl
        BENCH_SYSCALL(fcntl)
#endif
#ifdef SYS_fcntl64
        BENCH_SYSCALL(fcntl64)
#endif
        BENCH_SYSCALL(fsync)
        BENCH_SYSCALL(rename)
        BENCH_SYSCALL(unlink)
        BENCH_SYSCALL(mkdir)
        BENCH_SYSCALL(getpid)
        BENCH_SYSCALL(getppid)
        BENCH_SYSCALL(gettid)
        BENCH_SYSCALL(futex)
        BENCH_SYSCALL(brk)
#ifdef SYS_mmap
        BENCH_SYSCALL(mmap)
#endif
#ifdef SYS_mmap2
        BENCH_SYSCALL(mmap2)
#endif
        BENCH_SYSCALL(munmap)
        BENCH_SYSCALL(madvise)
        BENCH_SYSCALL(clock_gettime)
#ifdef SYS_clock_gettime64
        BENCH_SYSCALL(clock_gettime64)
#endif
        BENCH_SYSCALL(clock_nanosleep)
        BENCH_SYSCALL(nanosleep)
#undef BENCH_SYSCALL
    };
    for (const Name& n : kNames)
        if (n.number == number) return n.name;
    return number < 0 ? "others" : "call " + std::to_string(number);
}

std::string syscallList(const std::map<long, double>& byNumber)
{
    std::ostringstream text;
    for (const auto& kind : byNumber) {
        if (kind.second == 0) continue;
        if (text.tellp() > 0) text << ", ";
        text << syscallName(kind.first) << " " << kind.second;
    }
    return text.tellp() > 0 ? text.str() : "none";
}

}  // namespace bench
