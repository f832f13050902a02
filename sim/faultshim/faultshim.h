// Faults of the kernel's file calls for tests: chosen open, write, fsync, close and rename calls fail with an errno;
// a chosen create meets a file planted just before it.
//
// The shim defines open, open64, openat, openat64, write, fsync, fdatasync, close, rename and renameat in a
// shared library linked into a test program ahead of the C library (tests/CMakeLists.txt links it into every
// suite), so every direct call of these functions from the program, libpraxel.so or the sim resolves to the
// shim first. With no fault armed each call goes straight to the C library's own.
//
// What it cannot reach: the C library calls the kernel from inside stdio (fwrite, fflush, fclose) without
// going through these symbols, so buffered stdio writes never see a fault armed here. A fault under stdio
// needs the kernel itself: a full file system, RLIMIT_FSIZE or a seccomp filter (see faultshim::denyWrites).
//
// Matching: a fault names a part of the host path ("sensor0.cfg" matches ".../sensor0.cfg" and
// ".../sensor0.cfg.tmp"). open, openat and rename match on the paths they are given (rename on either);
// write, fsync, fdatasync and close on the path their descriptor is open at (/proc/self/fd). All state is
// process-wide and thread-safe; faults are tried in the order they were armed, the first that matches acts.
#ifndef FAULT_SHIM_H
#define FAULT_SHIM_H

#include <functional>
#include <string>

namespace faultshim {

enum Call { Open, Write, Fsync, Close, Rename };

struct Fault {
    Call call;
    std::string pathPart;  // "" matches every path
    int error;             // the errno the call fails with: ENOSPC, EIO, EROFS, EDQUOT, ...
    int skip = 0;          // matching calls let through before the fault acts
    int times = 1;         // calls the fault acts on; -1: every later matching call
    // Write only: the first call the fault acts on moves this many bytes (at most what was asked) and returns
    // that count, a short write; then `times` calls fail with error (none when error is 0). -1: no short write.
    long shortBytes = -1;
};

// Arms a fault. Several may be armed at once.
void arm(const Fault& fault);
// Shorthands: the next matching call of that kind fails with error.
void failNext(Call call, const std::string& pathPart, int error);
// The next write on a matching path moves at most bytes and returns that count; the one after it fails with
// error (ENOSPC by default): how a write that reaches a full disk ends.
void shortWriteThenFail(const std::string& pathPart, long bytes, int error = 28 /* ENOSPC */);
// Disarms every fault and the planting action, and zeroes the counters.
void clear();
// How many calls the armed faults have failed (a short write counts) since the last clear.
int delivered();
// Runs action with the host path given to the next open that creates a file (O_CREAT) at a matching path, on
// the caller's thread just before that open reaches the kernel: what another process could put at the name
// between the caller's last look and its create. Once; a later call replaces an action that has not run.
void beforeCreate(const std::string& pathPart, std::function<void(const std::string& path)> action);

// True when the shim's functions are the ones the program calls (linked ahead of the C library).
bool interposed();

// For a child process only (fork, then call this, then run the code under test): from now on the kernel
// fails every write, writev, pwrite64 and pwritev on a descriptor above 2 with error, through a seccomp
// filter, so buffered stdio meets the fault as well. Standard output and error stay writable. Cannot be
// undone. False when the kernel refuses the filter.
bool denyWrites(int error);

}  // namespace faultshim

#endif
