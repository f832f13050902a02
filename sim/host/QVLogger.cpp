// The host logger: one "<tag> <text>" line per call, appended to a size-bounded file set that rotates.
#include "QVLogger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "HostInternal.h"
#include "simhost.h"

namespace {

// Serialises appends and rotations among threads and processes. The lock sits on the log's folder, so no
// lock file joins the rotated set; flock on separate descriptors excludes threads of one process too.
class FolderLock {
public:
    explicit FolderLock(const std::string& hostPath) : m_fd(-1) {
        const std::string::size_type slash = hostPath.rfind('/');
        const std::string folder =
            slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : hostPath.substr(0, slash));
        m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd >= 0) {
            while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock() {
        if (m_fd >= 0) ::close(m_fd);  // closing the last descriptor drops the lock
    }

private:
    FolderLock(const FolderLock&);
    FolderLock& operator=(const FolderLock&);
    int m_fd;
};

std::string rotated(const std::string& path, int n) { return path + "." + std::to_string(n); }

void rotate(const std::string& host, int keepFiles) {
    if (keepFiles <= 1) {
        ::unlink(host.c_str());
        return;
    }
    ::unlink(rotated(host, keepFiles - 1).c_str());
    for (int n = keepFiles - 2; n >= 1; --n) ::rename(rotated(host, n).c_str(), rotated(host, n + 1).c_str());
    ::rename(host.c_str(), rotated(host, 1).c_str());
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

QVLogger::QVLogger() : m_nMaxBytes(0), m_nKeepFiles(0) {}

QVLogger::~QVLogger() {}

bool QVLogger::init(const char* path, int maxBytes, int keepFiles) {
    if (path == NULL || *path == '\0') return false;
    m_strPath = path;
    m_nMaxBytes = maxBytes;
    m_nKeepFiles = keepFiles < 1 ? 1 : keepFiles;
    return true;
}

bool QVLogger::writeLog(const char* tag, const char* text) {
    if (m_strPath.empty()) return false;
    if (simhost::detail::diskFull(m_strPath.c_str())) return false;
    std::string line = tag ? tag : "";
    line += ' ';
    line += text ? text : "";
    if (line[line.size() - 1] != '\n') line += '\n';
    // A single line longer than a whole file is cut so that the bound on every file holds.
    if (m_nMaxBytes > 0 && line.size() > static_cast<size_t>(m_nMaxBytes)) {
        line.resize(static_cast<size_t>(m_nMaxBytes));
        line[line.size() - 1] = '\n';
    }

    const std::string host = simhost::hostPath(m_strPath);
    if (host.empty() || !simhost::detail::makeParents(host)) return false;
    FolderLock lock(host);
    struct stat st;
    if (m_nMaxBytes > 0 && ::stat(host.c_str(), &st) == 0 && st.st_size > 0 &&
        static_cast<long long>(st.st_size) + static_cast<long long>(line.size()) > m_nMaxBytes) {
        rotate(host, m_nKeepFiles);
    }
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = writeAll(fd, line);
    ::close(fd);
    return ok;
}
