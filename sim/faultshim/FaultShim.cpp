// Fault injection under the C library: the file calls of the kernel interface, failing on request (faultshim.h).
#undef _FORTIFY_SOURCE  // the shim defines open itself; the checked inline wrappers would clash with it
// open and open64 are both defined here; with 64-bit offsets on a 32-bit target the headers would rename
// open to open64.
#undef _FILE_OFFSET_BITS
#include "faultshim.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace {

struct Armed {
    faultshim::Fault fault;
    int seen = 0;   // matching calls so far
    int acted = 0;  // calls failed (or cut short) so far
};

struct State {
    std::mutex lock;
    std::vector<Armed> faults;
    std::atomic<bool> any{false};  // the fast path: nothing armed, nothing to look up
    int delivered = 0;
    std::string plantPart;  // beforeCreate: the path part, and the action still to run
    std::function<void(const std::string&)> plant;
};

State& state()
{
    static State* instance = new State;  // never destroyed: files close while the process exits
    return *instance;
}

template <class F>
F realFunction(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::string pathOfDescriptor(int fd)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, (size_t)n) : std::string();
}

bool matches(const faultshim::Fault& f, faultshim::Call call, const std::string& a, const std::string& b)
{
    if (f.call != call) return false;
    if (f.pathPart.empty()) return true;
    return a.find(f.pathPart) != std::string::npos || (!b.empty() && b.find(f.pathPart) != std::string::npos);
}

// What the call must do: nothing (go on), fail with an errno, or (write) move only some bytes.
struct Verdict {
    int error = 0;
    long shortBytes = -1;
};

Verdict judge(faultshim::Call call, const std::string& a, const std::string& b = std::string())
{
    Verdict verdict;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (Armed& armed : s.faults) {
        const faultshim::Fault& f = armed.fault;
        if (!matches(f, call, a, b)) continue;
        if (armed.seen++ < f.skip) continue;
        // A short write acts once; the failures after it (none without an error) count against times.
        const int shortActs = f.shortBytes >= 0 ? 1 : 0;
        const int failures = f.error == 0 ? 0 : f.times;
        if (failures >= 0 && armed.acted >= shortActs + failures) continue;
        const bool shortNow = f.shortBytes >= 0 && armed.acted == 0;
        ++armed.acted;
        ++s.delivered;
        if (shortNow) {
            verdict.shortBytes = f.shortBytes;
        } else {
            verdict.error = f.error;
        }
        return verdict;
    }
    return verdict;
}

bool armedFor(faultshim::Call) { return state().any.load(std::memory_order_acquire); }

bool takesMode(int flags)
{
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE) return true;
#endif
    return (flags & O_CREAT) != 0;
}

thread_local bool g_probeSeen = false;
const int kProbeFd = -12345;

// The errno an armed fault gives the call on these paths (on the descriptor's path), else 0.
int pathFault(faultshim::Call call, const char* a, const char* b = NULL)
{
    if (!armedFor(call)) return 0;
    return judge(call, a != NULL ? a : "", b != NULL ? b : "").error;
}

int descriptorFault(faultshim::Call call, int fd)
{
    if (!armedFor(call)) return 0;
    return judge(call, pathOfDescriptor(fd)).error;
}

// Sets errno when there is a fault to report.
bool failed(int error)
{
    if (error == 0) return false;
    errno = error;
    return true;
}

// The planting action for a create at this path, taken out so that it runs once and outside the lock.
void plantBeforeCreate(const char* path, int flags)
{
    if ((flags & O_CREAT) == 0 || path == NULL || !state().any.load(std::memory_order_acquire)) return;
    std::function<void(const std::string&)> action;
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.plant || std::string(path).find(s.plantPart) == std::string::npos) return;
        action.swap(s.plant);
    }
    action(path);
}

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*OpenAtFn)(int, const char*, int, ...);

mode_t modeArgument(int flags, va_list args)
{
    return takesMode(flags) ? (mode_t)va_arg(args, int) : 0;
}

}  // namespace

namespace faultshim {

void arm(const Fault& fault)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    Armed armed;
    armed.fault = fault;
    s.faults.push_back(armed);
    s.any.store(true, std::memory_order_release);
}

void failNext(Call call, const std::string& pathPart, int error)
{
    Fault f;
    f.call = call;
    f.pathPart = pathPart;
    f.error = error;
    arm(f);
}

void shortWriteThenFail(const std::string& pathPart, long bytes, int error)
{
    Fault f;
    f.call = Write;
    f.pathPart = pathPart;
    f.error = error;
    f.shortBytes = bytes;
    arm(f);
}

void beforeCreate(const std::string& pathPart, std::function<void(const std::string& path)> action)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.plantPart = pathPart;
    s.plant = std::move(action);
    s.any.store(true, std::memory_order_release);
}

void clear()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faults.clear();
    s.plant = nullptr;
    s.delivered = 0;
    s.any.store(false, std::memory_order_release);
}

int delivered()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.delivered;
}

bool interposed()
{
    typedef int (*Fsync)(int);
    // The global lookup is the one libpraxel.so and the sim get: it must find the shim's fsync.
    Fsync global = reinterpret_cast<Fsync>(dlsym(RTLD_DEFAULT, "fsync"));
    g_probeSeen = false;
    if (global != NULL) global(kProbeFd);
    return g_probeSeen;
}

bool denyWrites(int error)
{
    const unsigned kAllow = SECCOMP_RET_ALLOW;
    const unsigned kDeny = SECCOMP_RET_ERRNO | ((unsigned)error & SECCOMP_RET_DATA);
#if defined(__x86_64__)
    const unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    const unsigned kArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
    const unsigned kArch = AUDIT_ARCH_ARM;
#elif defined(__i386__)
    const unsigned kArch = AUDIT_ARCH_I386;
#else
    return false;  // the call numbers below would be read for another architecture's
#endif
    std::vector<sock_filter> program;
    // Calls of another architecture (an emulator's own, say) carry other numbers: let them through.
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
    std::vector<long> calls = {SYS_write, SYS_writev, SYS_pwrite64, SYS_pwritev};
#ifdef SYS_pwritev2
    calls.push_back(SYS_pwritev2);
#endif
    // nr is one of the calls: go to the descriptor test; otherwise allow.
    for (size_t i = 0; i < calls.size(); ++i) {
        const unsigned char toTest = (unsigned char)(calls.size() - i);
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)calls[i], toTest, 0));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, kAllow));
    // The low word of the first argument: the descriptor (little-endian on every target we build for).
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 2, 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, kDeny));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, kAllow));
    sock_fprog prog;
    prog.len = (unsigned short)program.size();
    prog.filter = program.data();
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) == 0;
}

}  // namespace faultshim

// ---------------------------------------------------------------- the interposed calls

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    static OpenFn real = realFunction<OpenFn>("open");
    if (failed(pathFault(faultshim::Open, path))) return -1;
    plantBeforeCreate(path, flags);
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    static OpenFn real = realFunction<OpenFn>("open64");
    if (failed(pathFault(faultshim::Open, path))) return -1;
    plantBeforeCreate(path, flags);
    return real(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    static OpenAtFn real = realFunction<OpenAtFn>("openat");
    if (failed(pathFault(faultshim::Open, path))) return -1;
    plantBeforeCreate(path, flags);
    return real(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    static OpenAtFn real = realFunction<OpenAtFn>("openat64");
    if (failed(pathFault(faultshim::Open, path))) return -1;
    plantBeforeCreate(path, flags);
    return real(dirfd, path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t n)
{
    typedef ssize_t (*Write)(int, const void*, size_t);
    static Write real = realFunction<Write>("write");
    if (armedFor(faultshim::Write)) {
        const Verdict v = judge(faultshim::Write, pathOfDescriptor(fd));
        if (v.error != 0) {
            errno = v.error;
            return -1;
        }
        if (v.shortBytes >= 0 && (size_t)v.shortBytes < n) {
            if (v.shortBytes == 0) return 0;
            return real(fd, data, (size_t)v.shortBytes);
        }
    }
    return real(fd, data, n);
}

int fsync(int fd)
{
    if (fd == kProbeFd) {
        g_probeSeen = true;
        errno = EBADF;
        return -1;
    }
    typedef int (*Sync)(int);
    static Sync real = realFunction<Sync>("fsync");
    return failed(descriptorFault(faultshim::Fsync, fd)) ? -1 : real(fd);
}

int fdatasync(int fd)
{
    typedef int (*Sync)(int);
    static Sync real = realFunction<Sync>("fdatasync");
    return failed(descriptorFault(faultshim::Fsync, fd)) ? -1 : real(fd);
}

int close(int fd)
{
    typedef int (*Close)(int);
    static Close real = realFunction<Close>("close");
    const int error = descriptorFault(faultshim::Close, fd);
    if (error == 0) return real(fd);
    // As the kernel does: the descriptor is released even though close reports an error.
    real(fd);
    return failed(error) ? -1 : 0;
}

int rename(const char* from, const char* to)
{
    typedef int (*Rename)(const char*, const char*);
    static Rename real = realFunction<Rename>("rename");
    return failed(pathFault(faultshim::Rename, from, to)) ? -1 : real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    typedef int (*RenameAt)(int, const char*, int, const char*);
    static RenameAt real = realFunction<RenameAt>("renameat");
    return failed(pathFault(faultshim::Rename, from, to)) ? -1 : real(fromDir, from, toDir, to);
}

}  // extern "C"
