// The benchmark's own ISP, which counts and drops every command, and the C-library hooks that count re-reads.
// Only libc's access and open are wrapped: the library and QVFile reach them through the PLT, so every
// existence test and open of the control file passes through here, and so do the floors' own.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include <mutex>

#include "BenchRig.h"

namespace bench {
namespace {

// Replaces the ISP entry point and many C library functions with versions that count a call and
// then drop it or hand it on. Control-file tests, opens and ISP calls go into process-wide atomics
// behind counters(), and ISP calls can also be recorded one by one under a mutex. System calls,
// stdio calls and allocations go into a thread-local tally, which counts only between armTally and
// takeTally on the same thread. Heap use is followed for the whole process from the first
// allocation, armed or not, because each free must subtract what its allocation added.
const char kControlSuffix[] = SNS_DEBUG_CONTROL_FILE;
// Leaves out the terminating NUL, which the comparison below must not include.
const size_t kControlSuffixLen = sizeof kControlSuffix - 1;

// Compares only the end of the path, because callers pass host paths with a scratch root in front
// of the device path. The length test comes first so that the subtraction cannot reach before the
// string. A null path is simply no match.
bool isControlFile(const char* path)
{
    if (path == nullptr) return false;
    const size_t n = strlen(path);
    return n >= kControlSuffixLen && memcmp(path + n - kControlSuffixLen, kControlSuffix, kControlSuffixLen) == 0;
}

// Guards recorded(). Both are function-local statics, so they are constructed at their first use,
// even if that comes during another file's static initialisation.
std::mutex& recordLock()
{
    static std::mutex lock;
    return lock;
}

// Touch the returned vector only while holding recordLock(), since ISP calls may arrive from
// several threads.
std::vector<IspCall>& recorded()
{
    static std::vector<IspCall> calls;
    return calls;
}

// How many s32 words ia_ioctrl copies out of the caller's record, so a value that is too high
// would read past the caller's data. Only sets have longer records: a set of 146 gives 3 and of
// 150 gives 4, while a set of 153, or a get of 150, gives 1.
size_t wordsOf(u32 command, int direction)
{
    if (direction != IA_CMD_OPT_SET) return 1;
    if (command == 145 || command == 146 || command == 154) return 3;
    if (command >= 149 && command <= 152) return 4;
    return 1;
}

// The answers that make the style work real: the sample ISP's dynamic parameters (sim/device/etc/simisp.conf).
struct Dynamic {
    u32 command;
    s32 defaultValue;
    // The size of this list becomes items_cnt in the answer, so the attribute's item array must
    // have room for all of it.
    std::vector<s32> offers;
};
const std::vector<Dynamic>& dynamics()
{
    static const std::vector<Dynamic> table = {
        {49, 6, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        {50, 8, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
        {82, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {1537, 3, {1, 2, 3, 4, 5, 6}},
        {2528, 1, {0, 1, 2}},
    };
    return table;
}

// Serves the two steps of a query: first the list of dynamic commands, then the default and the
// offers of one of them. For command 1537 the second step gives default 3 and six items, 1 to 6.
// Anything else leaves data as the caller filled it, although ia_ioctrl still returns 0.
void answerQuery(u32 command, int direction, void* data)
{
    if (data == nullptr) return;
    if (command == IA_CMD_DYNAMIC_PARAMS_CMDS_GET && direction == IA_CMD_OPT_GET) {
        dnaCmdList* list = static_cast<dnaCmdList*>(data);
        list->cmd_cnt = (s32)dynamics().size();
        for (size_t i = 0; i < dynamics().size(); ++i) list->cmd_list[i] = dynamics()[i].command;
        return;
    }
    if (direction != IA_CMD_OPT_GET_PARAM_RNAGE) return;
    for (const Dynamic& d : dynamics()) {
        if (d.command != command) continue;
        ia_dynamic_params_attr_st* attr = static_cast<ia_dynamic_params_attr_st*>(data);
        attr->attr_type = 0;
        attr->default_value = d.defaultValue;
        attr->items_cnt = (s32)d.offers.size();
        for (size_t k = 0; k < d.offers.size(); ++k) attr->item[k] = d.offers[k];
    }
}

}  // namespace

Counters& counters()
{
    static Counters instance;
    return instance;
}

// Reads the slot that ia_ioctrl fills for the set direction; this works because directions 0 to 4
// serve directly as indexes.
unsigned long ispSets() { return counters().ispCalls[IA_CMD_OPT_SET].load(std::memory_order_relaxed); }

std::vector<IspCall> takeRecordedCalls()
{
    std::lock_guard<std::mutex> guard(recordLock());
    std::vector<IspCall> calls;
    // The swap empties the shared list in the same locked step, so a call is handed out once and
    // the next take starts afresh. The recording flag stays as it was.
    calls.swap(recorded());
    return calls;
}

}  // namespace bench

// Sets are counted and dropped; only the dynamic-parameter queries get an answer.
extern "C" int ia_ioctrl(ia_cmd_e command, ia_cmd_opt_e direction, void* data)
{
    bench::Counters& c = bench::counters();
    // Directions 0 to 4 keep their own slot; others, such as -1 or 7, share slot 5, which keeps
    // the index inside the six counters.
    const int slot = (int)direction >= 0 && (int)direction < 5 ? (int)direction : 5;
    c.ispCalls[slot].fetch_add(1, std::memory_order_relaxed);
    if (c.recording.load(std::memory_order_relaxed)) {
        bench::IspCall call;
        call.command = command;
        call.direction = (int)direction;
        // For these two commands, and for null data, the call is still recorded but its words stay
        // empty.
        if (data != nullptr && command != IA_CMD_DYNAMIC_PARAMS_CMDS_GET && command != IA_CMD_CAMERA_VERSION) {
            const size_t n = bench::wordsOf(command, (int)direction);
            call.words.resize(n);
            // Must run before answerQuery, which may overwrite data: the recording holds the
            // record as it was on entry.
            memcpy(call.words.data(), data, n * sizeof(s32));
        }
        // The call is built before the lock is taken, so only the append is serialised. Recording
        // allocates through the malloc below, so on an armed thread it adds to the allocation
        // tally.
        std::lock_guard<std::mutex> guard(bench::recordLock());
        bench::recorded().push_back(call);
    }
    bench::answerQuery(command, (int)direction, data);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The tally of the measured thread: system calls, stdio calls and heap allocations while armed.

namespace {

// Plain integers are enough because only the owning thread touches its tally. Thread-local storage
// starts zeroed, so a new thread is unarmed.
struct ThreadTally {
    bool armed;
    unsigned long syscalls;
    unsigned long stdio;
    unsigned long allocations;
};
// Initial-exec TLS of the executable: reading it never allocates, so malloc may use it.
__thread ThreadTally t_tally __attribute__((tls_model("initial-exec")));

inline void countSyscall()
{
    if (t_tally.armed) ++t_tally.syscalls;
}
inline void countStdio()
{
    if (t_tally.armed) ++t_tally.stdio;
}

std::atomic<long long> g_heapLive{0};
std::atomic<long long> g_heapPeak{0};

// Call after each successful allocation. The allocation count belongs to the armed thread, while
// live and peak cover the process.
inline void heapGrew(void* block)
{
    if (block == nullptr) return;
    if (t_tally.armed) ++t_tally.allocations;
    // fetch_add returns the value from before, so the size is added once more: with 1000 bytes
    // live and a block of 24, live becomes 1024. The usable size is used because free can ask for
    // the same figure later, when the requested size is no longer known.
    const long long live = g_heapLive.fetch_add((long long)malloc_usable_size(block), std::memory_order_relaxed) +
                           (long long)malloc_usable_size(block);
    long long peak = g_heapPeak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once this thread has stored its value or
    // another has stored one at least as high.
    while (live > peak && !g_heapPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}
// Must run while the block is still allocated, since its size is read from the block itself.
inline void heapShrank(void* block)
{
    if (block != nullptr) g_heapLive.fetch_sub((long long)malloc_usable_size(block), std::memory_order_relaxed);
}

// RTLD_NEXT skips the definition in this object and finds the next one in search order, normally
// the C library's. Without it a wrapper would find and call itself.
template <typename Fn>
Fn realFunction(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int access(const char* path, int mode) noexcept
{
    typedef int (*AccessFn)(const char*, int);
    // Looked up once, at the first call; the initialisation of a local static is thread-safe.
    static const AccessFn real = reinterpret_cast<AccessFn>(dlsym(RTLD_NEXT, "access"));
    if (bench::isControlFile(path)) bench::counters().controlTests.fetch_add(1, std::memory_order_relaxed);
    countSyscall();
    return real(path, mode);
}

// The existence test that the library makes: stat, which also tells the file's kind.
extern "C" int stat(const char* path, struct stat* st) noexcept
{
    typedef int (*StatFn)(const char*, struct stat*);
    static const StatFn real = realFunction<StatFn>("stat");
    if (bench::isControlFile(path)) bench::counters().controlTests.fetch_add(1, std::memory_order_relaxed);
    countSyscall();
    return real(path, st);
}

namespace {
typedef int (*OpenFn)(const char*, int, ...);

// Counts attempts, not successes: opening an absent control file still adds one. The real call
// comes last, so its errno reaches the caller untouched.
int countedOpen(OpenFn real, const char* path, int flags, mode_t mode)
{
    if (bench::isControlFile(path)) bench::counters().controlOpens.fetch_add(1, std::memory_order_relaxed);
    countSyscall();
    return real(path, flags, mode);
}

// Reading a variadic argument that was not passed is undefined, hence the test of the flags.
// O_TMPFILE consists of several bits, O_DIRECTORY among them, so the whole mask is compared;
// otherwise a plain directory open would look like a creating one.
mode_t modeArgument(int flags, va_list args)
{
    // The mode is passed only when the call may create a file.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) return (mode_t)va_arg(args, int);
    return 0;
}
}  // namespace

extern "C" int open(const char* path, int flags, ...)
{
    static const OpenFn real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return countedOpen(real, path, flags, mode);
}

// Needs its own wrapper because code built with large-file support binds to this name instead of
// open.
extern "C" int open64(const char* path, int flags, ...)
{
    static const OpenFn real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open64"));
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return countedOpen(real, path, flags, mode);
}

namespace bench {

void armTally()
{
    // Cleared before arming, so nothing from an earlier window carries over.
    t_tally.syscalls = t_tally.stdio = t_tally.allocations = 0;
    t_tally.armed = true;
}

Tally takeTally()
{
    // Disarms first. The thread's figures are not cleared, so a second take without arming again
    // returns the same ones.
    t_tally.armed = false;
    Tally tally;
    tally.syscalls = t_tally.syscalls;
    tally.stdio = t_tally.stdio;
    tally.allocations = t_tally.allocations;
    return tally;
}

long long heapLive() { return g_heapLive.load(); }
long long heapPeak() { return g_heapPeak.load(); }
// Starts the peak from the present level, so heapPeak() minus the live figure at the reset is the
// growth since then.
void resetHeapPeak() { g_heapPeak.store(g_heapLive.load()); }

}  // namespace bench

// The allocator: the C library's own entry points, so that no dlsym runs inside malloc.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size) noexcept
{
    void* block = __libc_malloc(size);
    heapGrew(block);
    return block;
}
void* calloc(size_t count, size_t size) noexcept
{
    void* block = __libc_calloc(count, size);
    // The size comes from the block, not from count times size, so an overflowing product, for
    // which the C library returns null, adds nothing.
    heapGrew(block);
    return block;
}
void* realloc(void* old, size_t size) noexcept
{
    // Has to come before the real call, which may free or move the old block and so make its size
    // unreadable.
    heapShrank(old);
    void* block = __libc_realloc(old, size);
    // On failure the old block stays valid, so its size is added back and no allocation is
    // counted. A null result for size 0 is different: glibc has freed the block, and the
    // subtraction stands.
    if (block == nullptr && old != nullptr && size != 0) {
        g_heapLive.fetch_add((long long)malloc_usable_size(old), std::memory_order_relaxed);  // old stays
        return nullptr;
    }
    heapGrew(block);
    return block;
}
void free(void* block) noexcept
{
    heapShrank(block);
    __libc_free(block);
}
// The aligned forms are wrapped too, because their blocks come back through the same free:
// unwrapped, they would be subtracted without ever having been added.
void* memalign(size_t alignment, size_t size) noexcept
{
    void* block = __libc_memalign(alignment, size);
    heapGrew(block);
    return block;
}
// Goes through the wrapper above, which does the counting; a heapGrew here would count the block
// twice.
void* aligned_alloc(size_t alignment, size_t size) noexcept { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) noexcept
{
    void* block = __libc_memalign(alignment, size);
    // Failure is reported by the return value, and *out keeps its old content.
    if (block == nullptr) return ENOMEM;
    heapGrew(block);
    *out = block;
    return 0;
}
void* valloc(size_t size) noexcept { return memalign((size_t)sysconf(_SC_PAGESIZE), size); }
}  // extern "C"

// The system-call functions for files, waits and the stdio streams: counted, then passed on.
#define BENCH_PASS(kind, ret, name, params, args)                                          \
    extern "C" ret name params                                                              \
    {                                                                                       \
        typedef ret(*Fn) params;                                                            \
        static const Fn real = realFunction<Fn>(#name);                                     \
        count##kind();                                                                      \
        return real args;                                                                   \
    }
// Glibc declares these functions as non-throwing in C++, and a definition must repeat that to
// compile. The kind is pasted into the name of the counter, so Syscall selects countSyscall.
#define BENCH_PASS_NOTHROW(kind, ret, name, params, args)                                  \
    extern "C" ret name params noexcept                                                     \
    {                                                                                       \
        typedef ret(*Fn) params;                                                            \
        static const Fn real = realFunction<Fn>(#name);                                     \
        count##kind();                                                                      \
        return real args;                                                                   \
    }

// These wrappers add only to the thread's tally. A control-file test made through faccessat or
// stat64, say, does not reach controlTests.
BENCH_PASS_NOTHROW(Syscall, int, faccessat, (int dir, const char* p, int m, int f), (dir, p, m, f))
BENCH_PASS_NOTHROW(Syscall, int, lstat, (const char* p, struct stat* st), (p, st))
BENCH_PASS_NOTHROW(Syscall, int, fstat, (int fd, struct stat* st), (fd, st))
BENCH_PASS_NOTHROW(Syscall, int, fstatat, (int dir, const char* p, struct stat* st, int f), (dir, p, st, f))
BENCH_PASS_NOTHROW(Syscall, int, stat64, (const char* p, struct stat64* st), (p, st))
BENCH_PASS_NOTHROW(Syscall, int, lstat64, (const char* p, struct stat64* st), (p, st))
BENCH_PASS_NOTHROW(Syscall, int, fstat64, (int fd, struct stat64* st), (fd, st))
BENCH_PASS_NOTHROW(Syscall, int, statx, (int dir, const char* p, int f, unsigned m, struct statx* st), (dir, p, f, m, st))
BENCH_PASS(Syscall, ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))
BENCH_PASS(Syscall, ssize_t, pread, (int fd, void* b, size_t n, off_t at), (fd, b, n, at))
BENCH_PASS(Syscall, ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
BENCH_PASS(Syscall, ssize_t, pwrite, (int fd, const void* b, size_t n, off_t at), (fd, b, n, at))
BENCH_PASS(Syscall, int, close, (int fd), (fd))
BENCH_PASS_NOTHROW(Syscall, off_t, lseek, (int fd, off_t at, int whence), (fd, at, whence))
BENCH_PASS(Syscall, int, fsync, (int fd), (fd))
BENCH_PASS(Syscall, int, fdatasync, (int fd), (fd))
BENCH_PASS_NOTHROW(Syscall, int, rename, (const char* a, const char* b), (a, b))
BENCH_PASS_NOTHROW(Syscall, int, unlink, (const char* p), (p))
BENCH_PASS_NOTHROW(Syscall, int, mkdir, (const char* p, mode_t m), (p, m))
BENCH_PASS(Syscall, int, nanosleep, (const struct timespec* a, struct timespec* b), (a, b))
BENCH_PASS(Syscall, int, clock_nanosleep, (clockid_t c, int f, const struct timespec* a, struct timespec* b), (c, f, a, b))
BENCH_PASS(Syscall, int, usleep, (useconds_t us), (us))
BENCH_PASS_NOTHROW(Syscall, int, sched_yield, (), ())

BENCH_PASS(Stdio, FILE*, fopen, (const char* p, const char* m), (p, m))
BENCH_PASS(Stdio, FILE*, fopen64, (const char* p, const char* m), (p, m))
BENCH_PASS_NOTHROW(Stdio, FILE*, fdopen, (int fd, const char* m), (fd, m))
BENCH_PASS(Stdio, int, fclose, (FILE * f), (f))
BENCH_PASS(Stdio, size_t, fread, (void* b, size_t s, size_t n, FILE* f), (b, s, n, f))
BENCH_PASS(Stdio, size_t, fwrite, (const void* b, size_t s, size_t n, FILE* f), (b, s, n, f))
BENCH_PASS(Stdio, char*, fgets, (char* b, int n, FILE* f), (b, n, f))
BENCH_PASS(Stdio, int, getc, (FILE * f), (f))
BENCH_PASS(Stdio, int, fgetc, (FILE * f), (f))
BENCH_PASS(Stdio, int, _IO_getc, (FILE * f), (f))
BENCH_PASS(Stdio, int, fflush, (FILE * f), (f))
BENCH_PASS(Stdio, int, vprintf, (const char* fmt, va_list a), (fmt, a))
BENCH_PASS(Stdio, int, vfprintf, (FILE * f, const char* fmt, va_list a), (f, fmt, a))
BENCH_PASS(Stdio, int, puts, (const char* s), (s))
BENCH_PASS(Stdio, int, fputs, (const char* s, FILE* f), (s, f))

#undef BENCH_PASS
#undef BENCH_PASS_NOTHROW

extern "C" int printf(const char* fmt, ...)
{
    countStdio();
    va_list args;
    va_start(args, fmt);
    typedef int (*Fn)(const char*, va_list);
    // Variadic arguments cannot be forwarded as they are, so the list goes to the C library's
    // vprintf. Looking it up past this object avoids the vprintf wrapper above, which would count
    // the call a second time.
    static const Fn real = realFunction<Fn>("vprintf");
    const int n = real(fmt, args);
    va_end(args);
    return n;
}

extern "C" int fcntl(int fd, int command, ...)
{
    typedef int (*Fn)(int, int, ...);
    static const Fn real = realFunction<Fn>("fcntl");
    countSyscall();
    va_list args;
    va_start(args, command);
    // The optional argument is an int or a pointer depending on the command; it is fetched as a
    // pointer and passed on without looking at the command.
    void* argument = va_arg(args, void*);
    va_end(args);
    return real(fd, command, argument);
}
