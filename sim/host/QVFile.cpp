// The host file service on POSIX stdio, with the fault injection that crash and fault tests steer.
#include "QVFile.h"

#include <fcntl.h>
#include <unistd.h>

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
};

FileFaults& faults() {
    static FileFaults* instance = new FileFaults;  // never destroyed: files may close during exit
    return *instance;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

long lowestLimit(const std::vector<LimitFault>& limits, const std::string& path) {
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
}

void shortReadsAfter(long bytes, const std::string& devicePathPrefix) {
    FileFaults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    f.readLimits.push_back(LimitFault{bytes < 0 ? 0 : bytes, devicePathPrefix});
}

void shortWritesAfter(long bytes, const std::string& devicePathPrefix) {
    FileFaults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    f.writeLimits.push_back(LimitFault{bytes < 0 ? 0 : bytes, devicePathPrefix});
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
}

void clearFileFaults() {
    FileFaults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    f.openPrefixes.clear();
    f.readLimits.clear();
    f.writeLimits.clear();
    f.fullPrefixes.clear();
}

namespace detail {

bool openFails(const std::string& devicePath) {
    FileFaults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    for (const std::string& p : f.openPrefixes) {
        if (startsWith(devicePath, p)) return true;
    }
    return false;
}

long readLimit(const std::string& devicePath) {
    FileFaults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    return lowestLimit(f.readLimits, devicePath);
}

long writeLimit(const std::string& devicePath) {
    FileFaults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    return lowestLimit(f.writeLimits, devicePath);
}

bool diskFull(const std::string& devicePath) {
    FileFaults& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    for (const std::string& p : f.fullPrefixes) {
        if (startsWith(devicePath, p)) return true;
    }
    return false;
}

}  // namespace detail
}  // namespace simhost

QVFile::QVFile() : m_pFile(NULL) {}

QVFile::~QVFile() { close(); }

bool QVFile::open(const char* path, int mode) {
    close();
    if (path == NULL || *path == '\0') return false;
    const bool wantRead = (mode & modeRead) != 0;
    const bool wantWrite = (mode & modeWrite) != 0;
    if (!wantRead && !wantWrite) return false;
    m_strPath = path;
    if (simhost::detail::openFails(m_strPath)) return false;
    const std::string host = simhost::hostPath(m_strPath);
    if (host.empty()) return false;  // no device root

    int flags = 0;
    const char* stdioMode = "rb";
    if (wantWrite) {
        // modeWrite alone keeps the content; only modeTruncate cuts it.
        flags = (wantRead ? O_RDWR : O_WRONLY) | O_CREAT;
        if (mode & modeTruncate) flags |= O_TRUNC;
        stdioMode = wantRead ? "r+b" : "wb";
    } else {
        flags = O_RDONLY;
    }
    const int fd = ::open(host.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // a folder opens for reading but is no file
        ::close(fd);
        return false;
    }
    // fdopen with "wb" does not truncate; the flags above already decided that.
    m_pFile = fdopen(fd, stdioMode);
    if (m_pFile == NULL) {
        ::close(fd);
        return false;
    }
    return true;
}

INT64 QVFile::getLength() {
    if (m_pFile == NULL) return 0;
    fflush(m_pFile);
    struct stat st;
    if (fstat(fileno(m_pFile), &st) != 0) return 0;
    return static_cast<INT64>(st.st_size);
}

int QVFile::read(void* buffer, u32 n) {
    if (m_pFile == NULL || buffer == NULL || n == 0) return 0;
    size_t want = n;
    const long limit = simhost::detail::readLimit(m_strPath);
    if (limit >= 0) {
        const long at = ftell(m_pFile);
        const long room = at < 0 || at >= limit ? 0 : limit - at;
        if (static_cast<size_t>(room) < want) want = static_cast<size_t>(room);
    }
    if (want == 0) return 0;
    return static_cast<int>(fread(buffer, 1, want, m_pFile));
}

int QVFile::write(const void* buffer, u32 n) {
    if (m_pFile == NULL || buffer == NULL || n == 0) return 0;
    if (simhost::detail::diskFull(m_strPath)) return 0;
    size_t want = n;
    const long limit = simhost::detail::writeLimit(m_strPath);
    if (limit >= 0) {
        const long at = ftell(m_pFile);
        const long room = at < 0 || at >= limit ? 0 : limit - at;
        if (static_cast<size_t>(room) < want) want = static_cast<size_t>(room);
    }
    if (want == 0) return 0;
    const size_t moved = fwrite(buffer, 1, want, m_pFile);
    // Push the bytes to the kernel now so that a crash right after still finds them in the file.
    fflush(m_pFile);
    return static_cast<int>(moved);
}

void QVFile::close() {
    if (m_pFile != NULL) {
        fclose(m_pFile);
        m_pFile = NULL;
    }
}

FILE* QVFile::getFileHandle() { return m_pFile; }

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
