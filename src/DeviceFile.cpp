// The library's file steps, each with what failed, and the device root applied to their paths.
#include "DeviceFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "QVFile.h"
#include "SensorTypes.h"

std::string deviceHostPath(const char* devicePath)
{
    const char* root = getenv("SENSOR_ROOT");
    if (root == NULL || root[0] == '\0') return devicePath;
    return std::string(root) + devicePath;
}

namespace {

const char kRootVariable[] = "SENSOR_ROOT=";

// Looks SENSOR_ROOT up in the environment and notes where its entry stands.
void lookUpRoot(DeviceHostPathCache& cache, const char* devicePath)
{
    char** environment = environ;
    size_t slot = 0;
    const char* root = NULL;
    if (environment != NULL) {
        for (; environment[slot] != NULL; ++slot) {
            if (strncmp(environment[slot], kRootVariable, sizeof kRootVariable - 1) == 0) {
                root = environment[slot] + sizeof kRootVariable - 1;
                break;
            }
        }
    }
    cache.environment = environment;
    cache.slot = slot;
    cache.entry = environment != NULL ? environment[slot] : NULL;
    cache.rooted = false;
    cache.built = false;
    if (root == NULL || root[0] == '\0') {
        cache.built = true;
        return;
    }
    const size_t rootLength = strlen(root);
    const size_t pathLength = strlen(devicePath);
    if (rootLength + pathLength >= sizeof cache.path) return;
    memcpy(cache.path, root, rootLength);
    memcpy(cache.path + rootLength, devicePath, pathLength + 1);
    cache.rooted = true;
    cache.built = true;
}

}  // namespace

unsigned g_deviceRootGeneration = 0;

void deviceRootMayHaveChanged() { __atomic_add_fetch(&g_deviceRootGeneration, 1u, __ATOMIC_RELAXED); }

const char* lookUpDeviceHostPath(DeviceHostPathCache& cache, const char* devicePath)
{
    cache.generation = __atomic_load_n(&g_deviceRootGeneration, __ATOMIC_RELAXED);
    lookUpRoot(cache, devicePath);
    if (!cache.built) return NULL;
    return cache.rooted ? cache.path : devicePath;
}

namespace {

// The first step that failed on this thread since the last takeFileFailure; kFileDone when none is kept.
struct FileFailure {
    DeviceFileStep step;
    int error;
    char path[sizeof(((SensorFileFailure*)NULL)->szPath)];
};
thread_local FileFailure t_firstFailure;

DeviceFileResult startResult()
{
    DeviceFileResult r;
    r.failed = kFileDone;
    r.error = 0;
    r.bytes = 0;
    return r;
}

// Ends r at the step that failed, with its errno and device path, and keeps it for takeFileFailure unless
// an earlier one is kept: the first failure of an operation is its cause, what follows often its echo.
DeviceFileResult& failAt(DeviceFileResult& r, DeviceFileStep step, int error, const std::string& path)
{
    r.failed = step;
    r.error = error;
    r.path = path;
    if (t_firstFailure.step != kFileDone) return r;
    t_firstFailure.step = step;
    t_firstFailure.error = error;
    snprintf(t_firstFailure.path, sizeof t_firstFailure.path, "%s", path.c_str());
    return r;
}

}  // namespace

const char* deviceFileStepName(DeviceFileStep step)
{
    switch (step) {
    case kFileDone: return NULL;
    case kFileLookFailed: return "look";
    case kFileOpenFailed: return "open";
    case kFileReadShort: return "read";
    case kFileCreateFailed: return "create";
    case kFileWriteFailed: return "write";
    case kFileSyncFailed: return "fsync";
    case kFileCloseFailed: return "close";
    case kFileRenameFailed: return "rename";
    case kFileFolderSyncFailed: return "folder fsync";
    case kFileFolderOpenFailed: return "folder open";
    case kFileUnlinkFailed: return "unlink";
    }
    return NULL;
}

SNS_API bool takeFileFailure(SensorFileFailure* p_pFailure)
{
    const FileFailure failure = t_firstFailure;
    t_firstFailure.step = kFileDone;
    if (failure.step == kFileDone) return false;
    if (p_pFailure != NULL) {
        p_pFailure->szStep = deviceFileStepName(failure.step);
        p_pFailure->nError = failure.error;
        memcpy(p_pFailure->szPath, failure.path, sizeof p_pFailure->szPath);
    }
    return true;
}

DeviceFileResult readLookedAtDeviceFile(const char* devicePath, void* data, u32 bytes)
{
    DeviceFileResult r = startResult();
    QVFile file;
    errno = 0;
    if (!file.open(devicePath, QVFile::modeRead)) return failAt(r, kFileOpenFailed, errno, devicePath);
    errno = 0;
    const int got = file.read(data, bytes);
    const int readError = errno;
    file.close();
    r.bytes = got > 0 ? (u32)got : 0;
    if (r.bytes == bytes) return r;
    // The end of a shorter file is no failure of a step, only what the caller asked more than: noted, with
    // the path, only when the read itself failed (the control file is read so at every report, without an
    // allocation).
    if (readError != 0) return failAt(r, kFileReadShort, readError, devicePath);
    r.failed = kFileReadShort;
    return r;
}

namespace {

// The look that comes before every read: only a regular file is opened.
bool lookAtFile(DeviceFileResult& r, const char* devicePath)
{
    struct stat st;
    if (devicePath == NULL) {
        failAt(r, kFileLookFailed, ENOENT, "");
        return false;
    }
    if (stat(deviceHostPath(devicePath).c_str(), &st) != 0) {
        failAt(r, kFileLookFailed, errno, devicePath);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        failAt(r, kFileLookFailed, 0, devicePath);
        return false;
    }
    return true;
}

}  // namespace

DeviceFileResult readDeviceFile(const char* devicePath, void* data, u32 bytes)
{
    DeviceFileResult r = startResult();
    if (!lookAtFile(r, devicePath)) return r;
    return readLookedAtDeviceFile(devicePath, data, bytes);
}

DeviceFileResult deviceFileLength(const char* devicePath, INT64* length)
{
    DeviceFileResult r = startResult();
    *length = 0;
    if (!lookAtFile(r, devicePath)) return r;
    QVFile file;
    errno = 0;
    if (!file.open(devicePath, QVFile::modeRead)) return failAt(r, kFileOpenFailed, errno, devicePath);
    *length = file.getLength();
    return r;
}

bool deviceFileExists(const char* devicePath) { return access(deviceHostPath(devicePath).c_str(), F_OK) == 0; }

bool deviceEntryExists(const char* devicePath)
{
    struct stat st;
    return devicePath != NULL && lstat(deviceHostPath(devicePath).c_str(), &st) == 0;
}

DeviceFileKind deviceFileKind(const char* devicePath)
{
    struct stat st;
    if (devicePath == NULL || stat(deviceHostPath(devicePath).c_str(), &st) != 0) return kFileAbsent;
    if (S_ISREG(st.st_mode)) return kFileRegular;
    return S_ISDIR(st.st_mode) ? kFileFolder : kFileOther;
}

bool deviceFileHolds(const char* devicePath, const void* data, u32 bytes)
{
    // Not through a link, and without blocking on a FIFO: what is not a regular file of its own is replaced.
    const int fd = ::open(deviceHostPath(devicePath).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == (off_t)bytes;
    char chunk[1024];
    for (u32 done = 0; same && done < bytes;) {
        const u32 want = bytes - done < sizeof chunk ? bytes - done : (u32)sizeof chunk;
        const ssize_t n = ::read(fd, chunk, want);
        if (n < 0 && errno == EINTR) continue;
        same = n == (ssize_t)want && memcmp(chunk, static_cast<const char*>(data) + done, want) == 0;
        done += want;
    }
    ::close(fd);
    return same;
}

int deviceFileStatUncached(const char* devicePath, struct stat& st)
{
    if (devicePath == NULL) {
        errno = ENOENT;
        return -1;
    }
    return stat(deviceHostPath(devicePath).c_str(), &st);  // a root too long for the cache's buffer
}

void makeDeviceFolders(const char* devicePath)
{
    const std::string hostPath = deviceHostPath(devicePath);
    for (size_t slash = hostPath.find('/', 1); slash != std::string::npos; slash = hostPath.find('/', slash + 1)) {
        mkdir(hostPath.substr(0, slash).c_str(), 0755);
    }
}

namespace {

long threadId() { return (long)syscall(SYS_gettid); }

// "<name>.tmp.<process>.<thread>": the process and thread of a writer's temporary, or false for another name.
bool temporaryOwner(const char* suffix, long* process, long* thread)
{
    char* end = NULL;
    if (*suffix != '.') return false;
    *process = strtol(suffix + 1, &end, 10);
    if (end == suffix + 1 || *end != '.') return false;
    const char* second = end + 1;
    *thread = strtol(second, &end, 10);
    return end != second && *end == '\0';
}

// Temporaries of the file in its folder that no live writer owns: the old fixed name "<name>.tmp", ours,
// and those of writing threads that are gone. unlink removes a planted link, FIFO or device node itself, never
// what it points at; a folder stays (the exclusive create then refuses our own name).
void removeStaleTemporaries(const std::string& hostPath)
{
    const size_t slash = hostPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : hostPath.substr(0, slash));
    const std::string prefix = hostPath.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp";
    DIR* dir = opendir(folder.c_str());
    if (dir == NULL) return;
    const long self = (long)getpid();
    const long thread = threadId();
    for (struct dirent* entry = readdir(dir); entry != NULL; entry = readdir(dir)) {
        if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        const char* suffix = entry->d_name + prefix.size();
        long process = 0;
        long owner = 0;
        bool stale = *suffix == '\0';
        if (!stale && temporaryOwner(suffix, &process, &owner)) {
            // A live writer is the thread that named it, in the process that named it: a process number in
            // use again (the application after a reboot, another program) or a thread of ours that has ended
            // left a leftover. The thread is asked within its process, so another process's threads never
            // count; a thread of another user's process answers EPERM and is left alone.
            stale = process == self && owner == thread;
            if (!stale) {
                stale = process <= 0 || owner <= 0 || (pid_t)process != process || (pid_t)owner != owner ||
                        (syscall(SYS_tgkill, (pid_t)process, (pid_t)owner, 0) != 0 && errno == ESRCH);
            }
        }
        if (stale) unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

// A descriptor of the temporary file; closed, and the file removed, unless keep() says it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& hostPath) : m_path(hostPath), m_fd(-1), m_created(false) {}
    ~TemporaryFile()
    {
        if (m_fd >= 0) ::close(m_fd);
        // Only a file of our own: what stands at the name after a failed create is not ours to remove.
        if (m_created && !m_path.empty()) unlink(m_path.c_str());
    }
    bool create()
    {
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        m_created = m_fd >= 0;
        return m_created;
    }
    int fd() const { return m_fd; }
    int closeNow()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd);
    }
    void keep() { m_path.clear(); }  // renamed into place: nothing left to remove

private:
    TemporaryFile(const TemporaryFile&);
    TemporaryFile& operator=(const TemporaryFile&);
    std::string m_path;
    int m_fd;
    bool m_created;
};

// Writes all bytes; a short write goes on from where it stopped, as the kernel allows.
bool writeAll(int fd, const char* data, u32 bytes, u32* written, int* error)
{
    *written = 0;
    while (*written < bytes) {
        const ssize_t n = ::write(fd, data + *written, bytes - *written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n == 0 ? ENOSPC : errno;
            return false;
        }
        *written += (u32)n;
    }
    return true;
}

int syncFolderOf(const std::string& hostPath)
{
    size_t slash = hostPath.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : hostPath.substr(0, slash));
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

}  // namespace

std::string deviceTemporaryPath(const char* devicePath)
{
    char suffix[48];
    snprintf(suffix, sizeof suffix, ".tmp.%ld.%ld", (long)getpid(), threadId());
    return std::string(devicePath) + suffix;
}

DeviceFileResult replaceDeviceFile(const char* devicePath, const void* data, u32 bytes)
{
    DeviceFileResult r = startResult();
    const std::string tmpPath = deviceTemporaryPath(devicePath);
    const std::string hostPath = deviceHostPath(devicePath);
    const std::string tmpHostPath = deviceHostPath(tmpPath.c_str());
    removeStaleTemporaries(hostPath);
    TemporaryFile tmp(tmpHostPath);
    if (!tmp.create()) return failAt(r, kFileCreateFailed, errno, tmpPath);
    int error = 0;
    if (!writeAll(tmp.fd(), static_cast<const char*>(data), bytes, &r.bytes, &error))
        return failAt(r, kFileWriteFailed, error, tmpPath);
    if (fsync(tmp.fd()) != 0) return failAt(r, kFileSyncFailed, errno, tmpPath);
    if (tmp.closeNow() != 0) return failAt(r, kFileCloseFailed, errno, tmpPath);
    if (rename(tmpHostPath.c_str(), hostPath.c_str()) != 0) return failAt(r, kFileRenameFailed, errno, devicePath);
    tmp.keep();
    error = syncFolderOf(hostPath);
    if (error != 0) return failAt(r, kFileFolderSyncFailed, error, devicePath);
    return r;
}

namespace {

bool startsWithText(const char* name, const char* prefix) { return strncmp(name, prefix, strlen(prefix)) == 0; }

// A folder below dirFd opened as itself, never through a link.
int openFolderAt(int dirFd, const char* name)
{
    return openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The matching entries of one folder, not followed and never a folder.
void removeEntries(int folderFd, const std::string& folderPath, const char* namePrefix, DeviceFileResult& r)
{
    DIR* dir = fdopendir(folderFd);
    if (dir == NULL) {
        ::close(folderFd);
        return;
    }
    for (struct dirent* entry = readdir(dir); entry != NULL; entry = readdir(dir)) {
        if (!startsWithText(entry->d_name, namePrefix)) continue;
        struct stat st;
        if (fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        if (unlinkat(folderFd, entry->d_name, 0) == 0) {
            ++r.bytes;
        } else if (r.failed == kFileDone) {
            failAt(r, kFileUnlinkFailed, errno, folderPath + "/" + entry->d_name);
        }
    }
    closedir(dir);
}

}  // namespace

DeviceFileResult removeDeviceFiles(const char* parentFolder, const char* folderPrefix, const char* namePrefix)
{
    DeviceFileResult r = startResult();
    // The device root itself is the user's choice and may be a link; below it nothing is followed.
    const std::string root = deviceHostPath("/");
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = errno;
    std::string path;
    for (const char* at = parentFolder; fd >= 0 && *at != '\0';) {
        while (*at == '/') ++at;
        const char* end = strchr(at, '/');
        const std::string part = end != NULL ? std::string(at, (size_t)(end - at)) : std::string(at);
        at = end != NULL ? end : at + part.size();
        if (part.empty()) continue;
        path += "/" + part;
        const int next = openFolderAt(fd, part.c_str());
        error = errno;
        ::close(fd);
        fd = next;
    }
    if (fd < 0) {
        // No folder there: nothing to remove. Anything else (a link on the way) is a failure of its own.
        if (error != ENOENT) failAt(r, kFileFolderOpenFailed, error, path);
        return r;
    }
    DIR* parent = fdopendir(fd);
    if (parent == NULL) {
        ::close(fd);
        return r;
    }
    for (struct dirent* entry = readdir(parent); entry != NULL; entry = readdir(parent)) {
        if (!startsWithText(entry->d_name, folderPrefix)) continue;
        // A link or a file of that name is no folder of ours: skipped, as the shell skips a file.
        const int folder = openFolderAt(dirfd(parent), entry->d_name);
        if (folder >= 0) removeEntries(folder, path + "/" + entry->d_name, namePrefix, r);
    }
    closedir(parent);
    return r;
}
