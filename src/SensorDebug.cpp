// Diagnostics: the debug control file, the report kinds and the persistent error log.
// The abort switch works in release builds too, so the standard assertion failure must stay declared.
#undef NDEBUG
#include <assert.h>

#include "SensorDebug.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DeviceFile.h"
#include "SensorDecimal.h"
#include "QVLogger.h"

SNS_API s32 g_nDebugLevel = 1;
SNS_API bool g_bEnAssert = false;

namespace {

const char* const kControlFile = SNS_DEBUG_CONTROL_FILE;
const char* const kErrorLog = SNS_ERROR_LOG_FILE;
const int kLogMaxBytes = 10240;
const int kLogKeepFiles = 3;
const size_t kLogLineSize = 500;  // one formatted error-log line, terminator included

const char* const kTagAssert = "[sensor assert]";
const char* const kTagWarn = "[sensor warn]";

const char* baseName(const char* path) { return sensorBaseName(path); }

// The header tag of a kind's reports; bare traces have none.
const char* kindTag(SensorReportKind kind)
{
    switch (kind) {
    case SNS_REPORT_ASSERT: return kTagAssert;
    case SNS_REPORT_WARN: return kTagWarn;
    case SNS_REPORT_ERR: return "[sensor err]";
    case SNS_REPORT_DBG: return "[sensor dbg]";
    case SNS_REPORT_DBG_BARE: return NULL;
    case SNS_REPORT_INFO: return "[sensor info]";
    }
    return NULL;
}

void printColorPrefix(int color) { printf("\033[%dm\033[%dm", 0, color); }
void printColorSuffix() { printf("\033[0m"); }

void printHeader(const char* tag, const char* file, const char* func, int line)
{
    printf("%s file:%s fun:%s line:%d\n", tag, baseName(file), func, line);
}

// A logger object lives for one step of one report, so threads share no logger state.
void writeErrorLog(const char* tag, const char* const* lines, int count)
{
    QVLogger logger;
    logger.init(kErrorLog, kLogMaxBytes, kLogKeepFiles);
    for (int i = 0; i < count; ++i) logger.writeLog(tag, lines[i]);
}

void formatLogLine(char (&buffer)[kLogLineSize], const char* fmt, va_list args)
{
    // A longer text is cut at the buffer's end rather than overrunning it.
    vsnprintf(buffer, sizeof buffer, fmt, args);
}

void formatLogLinef(char (&buffer)[kLogLineSize], const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void formatLogLinef(char (&buffer)[kLogLineSize], const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    formatLogLine(buffer, fmt, args);
    va_end(args);
}

// A report reads this many bytes of the control file, in one read: the two lines of any sane control file fit,
// and a file of any other size costs no more. The second line counts as far as it lies within them.
const u32 kControlReadBytes = 64;

// Cuts the line that starts at text (of length bytes) at its end, drops a carriage return before that, and
// gives where the next line starts (NULL when this one runs to the end of the bytes read). empty tells
// whether the line holds nothing.
char* cutLine(char* text, size_t length, bool& empty)
{
    char* end = static_cast<char*>(memchr(text, '\n', length));
    char* next = end != NULL ? end + 1 : NULL;
    if (end == NULL) end = text + length;
    if (end > text && end[-1] == '\r') --end;
    *end = '\0';
    empty = end == text;
    return next;
}

// The existence test of the control file, which also tells its kind; the host path is formed once per
// thread and device root, and the root is not looked up at every report.
thread_local DeviceHostPathCache t_controlPath;

__attribute__((noinline)) DeviceHostPathCache& controlPathCache() { return t_controlPath; }

int statControlFile(struct stat& st)
{
    // The thread's cache is found once per report: every other access goes through the reference.
    DeviceHostPathCache& cache = controlPathCache();
    return deviceFileStat(cache, kControlFile, st);
}

// Every report re-reads the level, from whichever thread makes it.
void setLevel(s32 level, bool enAssert)
{
    __atomic_store_n(&g_nDebugLevel, level, __ATOMIC_RELAXED);
    __atomic_store_n(&g_bEnAssert, enAssert, __ATOMIC_RELAXED);
}
s32 level() { return __atomic_load_n(&g_nDebugLevel, __ATOMIC_RELAXED); }

}  // namespace

const char* sensorBaseName(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void sensorAssertStop(const char* file, int line, const char* function)
{
    __assert_fail("bRet", file, (unsigned)line, function);
}

namespace {

// The lines of a control file that is there; -1 when it cannot be opened. Apart from the existence test,
// which every report makes with or without the file, so that the test stays short.
__attribute__((noinline)) int readControlLines(s32* p_pnLevel, bool* p_pbEnAssert)
{
    char text[kControlReadBytes + 1];
    const DeviceFileResult r = readLookedAtDeviceFile(kControlFile, text, kControlReadBytes);
    if (r.failed == kFileOpenFailed) return -1;
    const size_t length = r.bytes;
    text[length] = '\0';
    bool levelEmpty = true;
    bool abortEmpty = true;
    char* second = cutLine(text, length, levelEmpty);
    if (second != NULL) cutLine(second, length - (size_t)(second - text), abortEmpty);
    // A line's value is read as atoi does, but clamped to the int range, as a 32-bit board reads it, so
    // that one file gives one level on every target.
    *p_pnLevel = levelEmpty ? 1 : decimalToInt(text);
    *p_pbEnAssert = abortEmpty ? false : decimalToInt(second) != 0;
    return 0;
}

// What readDebugLevel gives, inline in every report.
inline int readLevel(s32* p_pnLevel, bool* p_pbEnAssert)
{
    struct stat st;
    // A FIFO or a device (also behind a link) counts as absent: reading one may block or never end.
    if (statControlFile(st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
        *p_pnLevel = 1;
        *p_pbEnAssert = false;
        return 1;
    }
    if (S_ISDIR(st.st_mode)) return -1;  // there, but no file to open
    return readControlLines(p_pnLevel, p_pbEnAssert);
}

inline void reReadLevel()
{
    s32 nLevel = 1;
    bool bEnAssert = false;
    // A control file that is there but cannot be read keeps what was in force.
    if (readLevel(&nLevel, &bEnAssert) >= 0) setLevel(nLevel, bEnAssert);
}

}  // namespace

SNS_API int readDebugLevel(s32* p_pnLevel, bool* p_pbEnAssert) { return readLevel(p_pnLevel, p_pbEnAssert); }

SNS_API int writeDebugLevel(s32 p_nLevel, s32 p_nAbort)
{
    char text[32];
    const int length = snprintf(text, sizeof text, "%d\n%d\n", (int)p_nLevel, (int)p_nAbort);
    makeDeviceFolders(kControlFile);
    return replaceDeviceFile(kControlFile, text, (u32)length).done() ? 0 : -1;
}

void updateDebugLevel() { reReadLevel(); }

s32 sensorReReadLevel()
{
    s32 nLevel = 1;
    bool bEnAssert = false;
    // A control file that is there but cannot be read keeps what was in force.
    if (readLevel(&nLevel, &bEnAssert) < 0) return level();
    setLevel(nLevel, bEnAssert);
    return nLevel;
}

void sensorTraceEmit(SensorReportKind kind, int color, const char* file, const char* func, int line,
                     const char* fmt, ...)
{
    const char* tag = kindTag(kind);
    printColorPrefix(color);
    if (tag != NULL) printHeader(tag, file, func, line);
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
    printColorSuffix();
    fflush(stdout);
}

void sensorWarn(const char* file, const char* func, int line, const char* fmt, ...)
{
    updateDebugLevel();
    if (!(level() > 3)) return;
    va_list args;
    va_start(args, fmt);
    char message[kLogLineSize];
    va_list copy;
    va_copy(copy, args);
    formatLogLine(message, fmt, copy);
    va_end(copy);

    printColorPrefix(SNS_COLOR_DEFAULT);
    printHeader(kTagWarn, file, func, line);
    vprintf(fmt, args);
    va_end(args);
    printColorSuffix();
    fflush(stdout);

    char header[kLogLineSize];
    formatLogLinef(header, "file:%s fun:%s line:%d\n", baseName(file), func, line);
    const char* lines[] = {header, message};
    writeErrorLog(kTagWarn, lines, 2);
}

void sensorAssertHead(const char* file, const char* func, int line, const char* expr)
{
    updateDebugLevel();
    if (level() < 0) return;
    printColorPrefix(SNS_COLOR_RED);
    printHeader(kTagAssert, file, func, line);
    printf("%s   ~~~Assertion failed.\n", expr);
    printColorSuffix();
    fflush(stdout);

    char header[kLogLineSize];
    char expression[kLogLineSize];
    formatLogLinef(header, "file:%s fun:%s line:%d\n", baseName(file), func, line);
    formatLogLinef(expression, "%s   ~~~Assertion failed.\n", expr);
    const char* lines[] = {header, expression};
    writeErrorLog(kTagAssert, lines, 2);
}

void sensorAssertDetail(const char* fmt, ...)
{
    updateDebugLevel();
    if (level() < 0) return;
    char detail[kLogLineSize] = "";
    printColorPrefix(SNS_COLOR_RED);
    if (fmt != NULL) {
        va_list args;
        va_start(args, fmt);
        va_list copy;
        va_copy(copy, args);
        formatLogLine(detail, fmt, copy);
        va_end(copy);
        vprintf(fmt, args);
        va_end(args);
    }
    printColorSuffix();
    fflush(stdout);

    const char* lines[] = {detail};
    writeErrorLog(kTagAssert, lines, 1);
}
