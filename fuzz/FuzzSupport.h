// Shared set-up of the fuzz targets: a private device root, quiet standard output, byte-level helpers.
#ifndef PRAXEL_FUZZ_SUPPORT_H
#define PRAXEL_FUZZ_SUPPORT_H

#include <fcntl.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "simhost.h"

namespace fuzzsupport {

// Every file the library touches lies under this root, never on the build machine's own /mnt or /tmp.
inline const std::string& deviceRoot()
{
    static std::string root;
    return root;
}

inline void makeFolders(const std::string& hostPath)
{
    for (size_t slash = hostPath.find('/', 1); slash != std::string::npos; slash = hostPath.find('/', slash + 1))
        mkdir(hostPath.substr(0, slash).c_str(), 0755);
    mkdir(hostPath.c_str(), 0755);
}

inline int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

inline void removeRoot() { nftw(deviceRoot().c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

// A fresh root with the folders a camera's flash has, set as SENSOR_ROOT; the library's reports go to
// /dev/null so that libFuzzer's own output stays readable. Called once per process.
inline void setUp()
{
    // Memory-backed when the machine has it: the scheme writes sync every file, which flash-like disks make slow.
    struct stat shm;
    std::string pattern = stat("/dev/shm", &shm) == 0 && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    pattern += "/praxel-fuzz-XXXXXX";
    const char* made = mkdtemp(&pattern[0]);
    if (made == NULL) abort();
    const_cast<std::string&>(deviceRoot()) = made;
    setenv("SENSOR_ROOT", made, 1);
    atexit(removeRoot);
    makeFolders(deviceRoot() + "/mnt/mtd/code/config_file");
    makeFolders(deviceRoot() + "/mnt/mtd/log");
    makeFolders(deviceRoot() + "/mnt/mtd/sign");
    makeFolders(deviceRoot() + "/tmp");
    simhost::setWaitScale(0.0);
    if (freopen("/dev/null", "w", stdout) == NULL) abort();
}

inline std::string hostPath(const std::string& devicePath) { return deviceRoot() + devicePath; }

inline void writeDeviceFile(const std::string& devicePath, const void* bytes, size_t size)
{
    const int fd = open(hostPath(devicePath).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) abort();
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = write(fd, at, size);
        if (n <= 0) abort();
        at += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

inline std::string readDeviceFile(const std::string& devicePath)
{
    std::string out;
    FILE* f = fopen(hostPath(devicePath).c_str(), "rb");
    if (f == NULL) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    fclose(f);
    return out;
}

// The input cut at its NUL bytes: texts that reach the library as C strings cannot hold a NUL anyway.
inline std::vector<std::string> splitAtNul(const uint8_t* data, size_t size, size_t parts)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t p = 0; p + 1 < parts; ++p) {
        const void* nul = from < size ? memchr(data + from, 0, size - from) : NULL;
        const size_t end = nul != NULL ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
        out.push_back(std::string(reinterpret_cast<const char*>(data) + from, end - from));
        from = end < size ? end + 1 : size;
    }
    out.push_back(std::string(reinterpret_cast<const char*>(data) + from, size - from));
    return out;
}

// A text whose terminating zero is the last byte before an unmapped page. The XML library is not built with
// the sanitizers' checks, so this guard is what stops a read past the end of the text, at once.
class GuardedText {
public:
    explicit GuardedText(const std::string& text)
    {
        const size_t length = strlen(text.c_str());
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        m_size = ((length + 1 + page - 1) / page + 1) * page;
        void* base = mmap(NULL, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) abort();
        m_base = static_cast<char*>(base);
        if (mprotect(m_base + m_size - page, page, PROT_NONE) != 0) abort();
        m_text = m_base + m_size - page - (length + 1);
        memcpy(m_text, text.c_str(), length + 1);
    }
    ~GuardedText() { munmap(m_base, m_size); }
    char* get() { return m_text; }

private:
    GuardedText(const GuardedText&);
    GuardedText& operator=(const GuardedText&);
    char* m_base;
    size_t m_size;
    char* m_text;
};

// A broken property of the code under test: stop with a message, as a sanitizer report would.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            fprintf(stderr, "fuzz check failed: %s at %s:%d\n", #condition, __FILE__, __LINE__); \
            abort();                                                                              \
        }                                                                                         \
    } while (0)

}  // namespace fuzzsupport

#endif
