// The device root: where the simulated camera's file system lies on this host.
#include "simhost.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "HostInternal.h"

namespace simhost {

std::string deviceRoot() {
    const char* root = std::getenv("SENSOR_ROOT");
    return root ? std::string(root) : std::string();
}

namespace {

// Set once the refusal has been reported, cleared whenever a root is seen: one line each time the root
// goes missing, not one per file.
std::atomic<bool> g_refusalReported(false);

}  // namespace

std::string hostPath(const std::string& devicePath) {
    // Read on every call: tests point the root at a fresh folder per case.
    const std::string root = deviceRoot();
    if (root.empty()) {
        // Without a root the device paths would be this machine's own /mnt, /hd1 and /tmp.
        if (!g_refusalReported.exchange(true))
            std::fprintf(stderr, "%s\n", kNoDeviceRootMessage);
        return std::string();
    }
    g_refusalReported.store(false);
    return root + devicePath;
}

bool staysInRoot(const std::string& devicePath) {
    if (devicePath.empty() || devicePath[0] != '/') return false;
    for (std::string::size_type start = 1; start <= devicePath.size();) {
        std::string::size_type end = devicePath.find('/', start);
        if (end == std::string::npos) end = devicePath.size();
        if (devicePath.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

namespace detail {

// Without a root this gives false, and hostPath, which the caller falls back to, reports the refusal. The
// root is read at every call; its copy is kept per thread, so that an unchanged root costs no copy.
bool hostPathInto(const char* devicePath, char* out, size_t size) {
    struct RootCopy {
        size_t length;
        char text[256];
    };
    static thread_local RootCopy copy;
    const char* root = std::getenv("SENSOR_ROOT");
    if (root == nullptr || root[0] == '\0') return false;
    if (copy.length == 0 || std::strncmp(copy.text, root, copy.length) != 0 || root[copy.length] != '\0') {
        const size_t length = std::strlen(root);
        if (length >= sizeof copy.text) return false;
        std::memcpy(copy.text, root, length + 1);
        copy.length = length;
    }
    g_refusalReported.store(false, std::memory_order_relaxed);
    const size_t pathLength = std::strlen(devicePath);
    if (copy.length + pathLength >= size) return false;
    std::memcpy(out, copy.text, copy.length);  // NOLINT(bugprone-not-null-terminated-result): the next copy adds the zero
    std::memcpy(out + copy.length, devicePath, pathLength + 1);
    return true;
}

bool makeParents(const std::string& hostPath) {
    const std::string::size_type slash = hostPath.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    const std::string parent = hostPath.substr(0, slash);
    struct stat st;
    if (stat(parent.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    for (std::string::size_type pos = 1; pos <= parent.size(); ++pos) {
        if (pos == parent.size() || parent[pos] == '/') {
            const std::string part = parent.substr(0, pos);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace detail
}  // namespace simhost
