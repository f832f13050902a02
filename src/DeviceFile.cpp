// The files the library opens itself, and the device root applied to their paths.
#include "DeviceFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

std::string deviceHostPath(const char* devicePath)
{
    const char* root = getenv("SENSOR_ROOT");
    if (root == NULL || root[0] == '\0') return devicePath;
    return std::string(root) + devicePath;
}

namespace {

const char kRootVariable[] = "SENSOR_ROOT=";

unsigned g_rootGeneration = 0;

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

void deviceRootMayHaveChanged() { __atomic_add_fetch(&g_rootGeneration, 1u, __ATOMIC_RELAXED); }

const char* cachedDeviceHostPath(DeviceHostPathCache& cache, const char* devicePath)
{
    const unsigned generation = __atomic_load_n(&g_rootGeneration, __ATOMIC_RELAXED);
    char** environment = environ;
    if (!cache.built || cache.generation != generation || cache.environment != environment ||
        (environment != NULL && environment[cache.slot] != cache.entry)) {
        cache.generation = generation;
        lookUpRoot(cache, devicePath);
        if (!cache.built) return NULL;
    }
    return cache.rooted ? cache.path : devicePath;
}

bool deviceFileExists(const char* devicePath) { return access(deviceHostPath(devicePath).c_str(), F_OK) == 0; }

int deviceFileStat(DeviceHostPathCache& cache, const char* devicePath, struct stat& st)
{
    if (devicePath == NULL) {
        errno = ENOENT;
        return -1;
    }
    const char* path = cachedDeviceHostPath(cache, devicePath);
    if (path != NULL) return stat(path, &st);
    return stat(deviceHostPath(devicePath).c_str(), &st);  // a root too long for the buffer
}

void makeDeviceFolders(const char* devicePath)
{
    const std::string hostPath = deviceHostPath(devicePath);
    for (size_t slash = hostPath.find('/', 1); slash != std::string::npos; slash = hostPath.find('/', slash + 1)) {
        mkdir(hostPath.substr(0, slash).c_str(), 0755);
    }
}

namespace {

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
        // A temporary file left by a crash goes first. unlink removes a planted link, FIFO or device node
        // itself, never what it points at; a folder stays, and the exclusive create below then refuses it.
        unlink(m_path.c_str());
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

Replacement replaceDeviceFile(const char* devicePath, const void* data, u32 bytes)
{
    Replacement r;
    r.failed = kReplaced;
    r.error = 0;
    r.written = 0;
    r.tmpPath = std::string(devicePath) + ".tmp";
    const std::string hostPath = deviceHostPath(devicePath);
    const std::string tmpHostPath = hostPath + ".tmp";
    TemporaryFile tmp(tmpHostPath);
    if (!tmp.create()) {
        r.failed = kOpenFailed;
        r.error = errno;
        return r;
    }
    if (!writeAll(tmp.fd(), static_cast<const char*>(data), bytes, &r.written, &r.error)) {
        r.failed = kWriteFailed;
        return r;
    }
    if (fsync(tmp.fd()) != 0) {
        r.failed = kSyncFailed;
        r.error = errno;
        return r;
    }
    if (tmp.closeNow() != 0) {
        r.failed = kCloseFailed;
        r.error = errno;
        return r;
    }
    if (rename(tmpHostPath.c_str(), hostPath.c_str()) != 0) {
        r.failed = kRenameFailed;
        r.error = errno;
        return r;
    }
    tmp.keep();
    r.error = syncFolderOf(hostPath);
    if (r.error != 0) r.failed = kFolderSyncFailed;
    return r;
}
