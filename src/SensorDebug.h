// Report statements of the library: gated, coloured, tagged lines; assertion reports also go to the error log.
#ifndef SENSOR_DEBUG_H
#define SENSOR_DEBUG_H

#include "SensorTypes.h"

enum SensorReportKind {
    SNS_REPORT_ASSERT,
    SNS_REPORT_WARN,
    SNS_REPORT_ERR,
    SNS_REPORT_DBG,
    SNS_REPORT_DBG_BARE,
    SNS_REPORT_INFO
};

enum { SNS_COLOR_DEFAULT = 0, SNS_COLOR_RED = 31, SNS_COLOR_GREEN = 32, SNS_COLOR_MAGENTA = 35, SNS_COLOR_WHITE = 37 };

// The file name part of a source path, as reports show it.
const char* sensorBaseName(const char* path);

// Stops the process through the standard assertion failure, naming "bRet" and the enclosing function.
void sensorAssertStop(const char* file, int line, const char* function) __attribute__((noreturn));

// Every report re-reads the control file first, so editing it changes a running camera's verbosity. A trace
// is that re-read, which tells whether the level lets the kind through now, and then its output.
// sensorReReadLevel re-reads and gives the level in force; a kind is emitted above its floor.
s32 sensorReReadLevel();
inline int sensorKindFloor(SensorReportKind kind)
{
    switch (kind) {
    case SNS_REPORT_ASSERT: return -1;
    case SNS_REPORT_WARN: return 3;
    case SNS_REPORT_ERR:
    case SNS_REPORT_DBG:
    case SNS_REPORT_DBG_BARE: return 5;
    case SNS_REPORT_INFO: return 6;
    }
    return 5;
}
// Inline, so that the floor of a trace's kind is known where the trace stands.
inline bool sensorTraceDue(SensorReportKind kind) { return sensorReReadLevel() > sensorKindFloor(kind); }
void sensorTraceEmit(SensorReportKind kind, int color, const char* file, const char* func, int line,
                     const char* fmt, ...) __attribute__((format(printf, 6, 7)));
void sensorWarn(const char* file, const char* func, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// The header and expression lines of an assertion report (its first step).
void sensorAssertHead(const char* file, const char* func, int line, const char* expr);
// The detail line of an assertion report (its second step); fmt may be null for no detail.
void sensorAssertDetail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A trace's message arguments are evaluated only when the trace is emitted: they must have no side effects.
#define SNS_TRACE(kind, color, ...) SNS_TRACE_AS(__func__, kind, color, __VA_ARGS__)
#define SNS_DBG(...) SNS_TRACE(SNS_REPORT_DBG, SNS_COLOR_DEFAULT, __VA_ARGS__)
#define SNS_DBG_COLOR(color, ...) SNS_TRACE(SNS_REPORT_DBG, color, __VA_ARGS__)
#define SNS_DBG_BARE(...) SNS_TRACE(SNS_REPORT_DBG_BARE, SNS_COLOR_DEFAULT, __VA_ARGS__)
#define SNS_DBG_BARE_COLOR(color, ...) SNS_TRACE(SNS_REPORT_DBG_BARE, color, __VA_ARGS__)
#define SNS_ERR(...) SNS_TRACE(SNS_REPORT_ERR, SNS_COLOR_DEFAULT, __VA_ARGS__)
#define SNS_INFO(...) SNS_TRACE(SNS_REPORT_INFO, SNS_COLOR_DEFAULT, __VA_ARGS__)
#define SNS_INFO_COLOR(color, ...) SNS_TRACE(SNS_REPORT_INFO, color, __VA_ARGS__)
#define SNS_WARN(...) sensorWarn(__FILE__, __func__, __LINE__, __VA_ARGS__)
// A trace made by a step of a larger operation, named as that operation: the reports keep naming what the
// caller asked for however the operation is divided into steps.
#define SNS_TRACE_AS(func, kind, color, ...)                                                   \
    do {                                                                                       \
        if (sensorTraceDue(kind)) sensorTraceEmit(kind, color, __FILE__, func, __LINE__, __VA_ARGS__); \
    } while (0)

// Assertion report for a check that failed. exprText is the check as the report names it; the
// process stops when the abort switch is on.
#define SNS_ASSERT_STOP()                                                    \
    do {                                                                      \
        if (__atomic_load_n(&g_bEnAssert, __ATOMIC_RELAXED)) sensorAssertStop(__FILE__, __LINE__, __PRETTY_FUNCTION__); \
    } while (0)
#define SNS_ASSERT_REPORT(exprText, ...)                     \
    do {                                                      \
        sensorAssertHead(__FILE__, __func__, __LINE__, exprText); \
        sensorAssertDetail(__VA_ARGS__);                      \
        SNS_ASSERT_STOP();                                    \
    } while (0)
// An assertion report made by a step for the operation that called it: it names that operation, by its plain
// name in the header and by its full signature (as __PRETTY_FUNCTION__ gives it) in the stop.
#define SNS_ASSERT_REPORT_AS(func, signature, exprText, ...)                                      \
    do {                                                                                         \
        sensorAssertHead(__FILE__, func, __LINE__, exprText);                                    \
        sensorAssertDetail(__VA_ARGS__);                                                         \
        if (__atomic_load_n(&g_bEnAssert, __ATOMIC_RELAXED)) sensorAssertStop(__FILE__, __LINE__, signature); \
    } while (0)
#define SNS_ASSERT_REPORT0(exprText)                          \
    do {                                                      \
        sensorAssertHead(__FILE__, __func__, __LINE__, exprText); \
        sensorAssertDetail(NULL);                             \
        SNS_ASSERT_STOP();                                    \
    } while (0)

#endif
