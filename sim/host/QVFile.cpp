// The host file service on POSIX descriptors and stdio, with the fault injection that crash and fault tests steer.
#include "QVFile.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "HostInternal.h"
#include "simhost.h"

namespace {

struct LimitFault {
    long bytes;
    std::string prefix;
};

struct FileFaults {
    std::mutex lock;
    std::vector<std::string> openPrefixes;
    std::vector<LimitFault> readLimits;
    std::vector<LimitFault> writeLimits;
    std::vector<std::string> fullPrefixes;
    // How many faults are armed, kept under the lock: with none, a check needs neither the lock nor a scan.
    std::atomic<size_t> armed{0};
    void recount() {
        armed.store(openPrefixes.size() + readLimits.size() + writeLimits.size() + fullPrefixes.size());
    }
};

FileFaults& faults() {
    static FileFaults* instance = new FileFaults;  // never destroyed: files may close during exit
    return *instance;
}

bool startsWith(const char* text, const std::string& prefix) {
    return std::strncmp(text, prefix.c_str(), prefix.size()) == 0;
}

long lowestLimit(const std::vector<LimitFault>& limits, const char* path) {
    long lowest = -1;
    for (const LimitFault& f : limits) {
        if (startsWith(path, f.prefix) && (lowest < 0 || f.bytes < lowest)) lowest = f.bytes;
    }
    return lowest;
}

}  // namespace

namespace simhost {

void failOpens(const std::string& devicePathPrefix) {
    FileFaults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    f.openPrefixes.push_back(devicePathPrefix);
    f.recount();
}

void shortReadsAfter(long bytes, const std::string& devicePathPrefix) {
    FileFaults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    f.readLimits.push_back(LimitFault{bytes < 0 ? 0 : bytes, devicePathPrefix});
    f.recount();
}

void shortWritesAfter(long bytes, const std::string& devicePathPrefix) {
    FileFaults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    f.writeLimits.push_back(LimitFault{bytes < 0 ? 0 : bytes, devicePathPrefix});
    f.recount();
}

void setDiskFull(bool full, const std::string& devicePathPrefix) {
    FileFaults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    if (full) {
        f.fullPrefixes.push_back(devicePathPrefix);
    } else {
        std::vector<std::string> kept;
        for (const std::string& p : f.fullPrefixes) {
            if (p != devicePathPrefix) kept.push_back(p);
        }
        f.fullPrefixes.swap(kept);
    }
    f.recount();
}

void clearFileFaults() {
    FileFaults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    f.openPrefixes.clear();
    f.readLimits.clear();
    f.writeLimits.clear();
    f.fullPrefixes.clear();
    f.recount();
}

namespace detail {

bool openFails(const char* devicePath) {
    FileFaults& f = faults();
    if (f.armed.load() == 0) return false;
    std::lock_guard<std::mutex> guard(f.lock);
    for (const std::string& p : f.openPrefixes) {
        if (startsWith(devicePath, p)) return true;
    }
    return false;
}

long readLimit(const char* devicePath) {
    FileFaults& f = faults();
    if (f.armed.load() == 0) return -1;
    std::lock_guard<std::mutex> guard(f.lock);
    return lowestLimit(f.readLimits, devicePath);
}

long writeLimit(const char* devicePath) {
    FileFaults& f = faults();
    if (f.armed.load() == 0) return -1;
    std::lock_guard<std::mutex> guard(f.lock);
    return lowestLimit(f.writeLimits, devicePath);
}

bool diskFull(const char* devicePath) {
    FileFaults& f = faults();
    if (f.armed.load() == 0) return false;
    std::lock_guard<std::mutex> guard(f.lock);
    for (const std::string& p : f.fullPrefixes) {
        if (startsWith(devicePath, p)) return true;
    }
    return false;
}

}  // namespace detail
}  // namespace simhost

QVFile::QVFile() : m_pFile(NULL), m_nFd(-1), m_aHead(), m_nHeadLength(0), m_nHeadUsed(0), m_nOffset(0) {
    m_szPath[0] = '\0';
}

QVFile::~QVFile() { close(); }

const char* QVFile::path() const { return m_strLongPath.empty() ? m_szPath : m_strLongPath.c_str(); }

bool QVFile::open(const char* path, int mode) {
    close();
    if (path == NULL || *path == '\0') return false;
    const bool wantRead = (mode & modeRead) != 0;
    const bool wantWrite = (mode & modeWrite) != 0;
    if (!wantRead && !wantWrite) return false;
    const size_t length = std::strlen(path);
    if (length < sizeof m_szPath) {
        std::memcpy(m_szPath, path, length + 1);
    } else {
        m_strLongPath = path;
    }
    if (simhost::detail::openFails(this->path())) return false;
    char shortHost[256];
    std::string longHost;
    const char* host = shortHost;
    if (!simhost::detail::hostPathInto(path, shortHost, sizeof shortHost)) {
        longHost = simhost::hostPath(path);
        if (longHost.empty()) return false;  // no device root
        host = longHost.c_str();
    }

    int flags = O_RDONLY;
    const char* stdioMode = NULL;
    if (wantWrite) {
        // modeWrite alone keeps the content; only modeTruncate cuts it.
        flags = (wantRead ? O_RDWR : O_WRONLY) | O_CREAT;
        if (mode & modeTruncate) flags |= O_TRUNC;
        stdioMode = wantRead ? "r+b" : "wb";
    }
    const int fd = ::open(host, flags | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    if (stdioMode == NULL) {
        // A folder opens for reading but is no file: its first read says so (EISDIR).
        ssize_t got;
        do {
            got = ::read(fd, m_aHead, sizeof m_aHead);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            ::close(fd);
            return false;
        }
        m_nFd = fd;
        m_nHeadLength = static_cast<u32>(got);
        return true;
    }
    // A folder does not open for writing (EISDIR), so no further check is needed here. fdopen with "wb" does
    // not truncate; the flags above already decided that.
    m_pFile = fdopen(fd, stdioMode);
    if (m_pFile == NULL) {
        ::close(fd);
        return false;
    }
    m_nFd = fd;
    return true;
}

INT64 QVFile::getLength() {
    if (m_nFd < 0) return 0;
    if (m_pFile != NULL) fflush(m_pFile);
    struct stat st;
    if (fstat(m_nFd, &st) != 0) return 0;
    return static_cast<INT64>(st.st_size);
}

int QVFile::read(void* buffer, u32 n) {
    if (m_nFd < 0 || buffer == NULL || n == 0) return 0;
    size_t want = n;
    const long limit = simhost::detail::readLimit(path());
    if (limit >= 0) {
        const INT64 at = m_pFile != NULL ? static_cast<INT64>(ftell(m_pFile)) : m_nOffset;
        const INT64 room = at < 0 || at >= limit ? 0 : limit - at;
        if (static_cast<INT64>(want) > room) want = static_cast<size_t>(room);
    }
    if (want == 0) return 0;
    if (m_pFile != NULL) return static_cast<int>(fread(buffer, 1, want, m_pFile));

    // First what the open read, then the descriptor, until the request is met or the file ends.
    char* out = static_cast<char*>(buffer);
    size_t moved = 0;
    if (m_nHeadUsed < m_nHeadLength) {
        const size_t part = want < m_nHeadLength - m_nHeadUsed ? want : m_nHeadLength - m_nHeadUsed;
        std::memcpy(out, m_aHead + m_nHeadUsed, part);
        m_nHeadUsed += static_cast<u32>(part);
        moved = part;
    }
    // A head shorter than its buffer already met the end of a regular file.
    bool atEnd = m_nHeadLength < sizeof m_aHead && m_nHeadUsed == m_nHeadLength;
    while (moved < want && !atEnd) {
        const size_t asked = want - moved;
        const ssize_t got = ::read(m_nFd, out + moved, asked);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        moved += static_cast<size_t>(got);
        atEnd = static_cast<size_t>(got) < asked;  // a regular file gives all it has: a short read is its end
    }
    m_nOffset += static_cast<INT64>(moved);
    return static_cast<int>(moved);
}

int QVFile::write(const void* buffer, u32 n) {
    if (m_pFile == NULL || buffer == NULL || n == 0) return 0;  // a read-only file has no stream to write
    if (simhost::detail::diskFull(path())) return 0;
    size_t want = n;
    const long limit = simhost::detail::writeLimit(path());
    if (limit >= 0) {
        const long at = ftell(m_pFile);
        const long room = at < 0 || at >= limit ? 0 : limit - at;
        if (static_cast<size_t>(room) < want) want = static_cast<size_t>(room);
    }
    if (want == 0) return 0;
    const size_t moved = fwrite(buffer, 1, want, m_pFile);
    // Push the bytes to the kernel now so that a crash right after still finds them in the file. A full or
    // failing flash shows only here: bytes that reached the buffer alone are not written.
    if (fflush(m_pFile) != 0) return 0;
    return static_cast<int>(moved);
}

void QVFile::close() {
    if (m_pFile != NULL) {
        fclose(m_pFile);  // closes the descriptor too
    } else if (m_nFd >= 0) {
        ::close(m_nFd);
    }
    m_pFile = NULL;
    m_nFd = -1;
    m_nHeadLength = 0;
    m_nHeadUsed = 0;
    m_nOffset = 0;
    m_szPath[0] = '\0';
    m_strLongPath.clear();
}

FILE* QVFile::getFileHandle() {
    if (m_pFile == NULL && m_nFd >= 0) {
        // The stream starts where the reads so far stopped: the descriptor stands past the whole head.
        if (lseek(m_nFd, static_cast<off_t>(m_nOffset), SEEK_SET) < 0) return NULL;
        m_nHeadUsed = m_nHeadLength;
        m_pFile = fdopen(m_nFd, "rb");
    }
    return m_pFile;
}
std::string QVFile::ReadOneLine(FILE* stream) {
    std::string line;
    if (stream == NULL) return line;
    int c;
    while ((c = getc(stream)) != EOF) {
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line[line.size() - 1] == '\r') line.erase(line.size() - 1);
    return line;
}
