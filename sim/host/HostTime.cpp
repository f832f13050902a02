// Host time: the scaled sleep and the device clock whose hour and minute tests can pin.
#include "QVDeviceTime.h"
#include "QuelvaTime.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "HostInternal.h"
#include "SensorDecimal.h"
#include "simhost.h"

namespace {

// Built on first use, so a wait made while other files' statics are still being set up already
// finds the factor 1.0.
std::atomic<double>& scale() {
    static std::atomic<double> factor(1.0);
    return factor;
}

// Reads the variable once per process, so later changes to it have no effect. Unset, empty,
// non-numeric or negative text leaves the factor as it is, and so does NaN, which fails v >= 0.0.
void loadScaleFromEnv() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* text = std::getenv("SENSOR_WAIT_SCALE");
        if (text == nullptr || *text == '\0') return;
        char* end = nullptr;
        const double v = std::strtod(text, &end);
        if (end != text && v >= 0.0) scale().store(v);
    });
}

// Minutes since midnight of the pin, or -1 when the clock runs free.
std::atomic<int>& pin() {
    static std::atomic<int> minutes(-1);
    return minutes;
}

void loadPinFromEnv() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* text = std::getenv("SENSOR_CLOCK");
        if (text == nullptr || *text == '\0') return;
        // Read as the library reads its numbers: past the int range INT_MIN or INT_MAX, on every target.
        const char* end = nullptr;
        const int hour = decimalToInt(text, &end);
        bool whole = end != text && *end == ':';
        int minute = -1;
        if (whole) {
            const char* minutes = end + 1;
            minute = decimalToInt(minutes, &end);
            whole = end != minutes && *end == '\0';
        }
        // "7:05" gives hour 7 and minute 5, stored as 7 * 60 + 5 = 425. "24:00" fails the range
        // check and is reported, and the pin stays at -1.
        if (whole && hour >= 0 && hour < 24 && minute >= 0 && minute < 60) {
            pin().store(hour * 60 + minute);
        } else {
            std::fprintf(stderr, "simhost: SENSOR_CLOCK \"%s\" is not HH:MM; the clock runs free\n", text);
        }
    });
}

}  // namespace

namespace simhost {

void setWaitScale(double factor) {
    loadScaleFromEnv();  // so that a later first wait does not bring the environment's factor back
    scale().store(factor < 0.0 ? 0.0 : factor);
}

double waitScale() {
    loadScaleFromEnv();
    return scale().load();
}

// The environment is loaded first, otherwise the first clock reading would load it later and
// overwrite this pin. Values out of range are clamped: (25, 70) pins 23:59, stored as 1439.
void pinClock(int hour, int minute) {
    loadPinFromEnv();
    if (hour < 0) hour = 0;
    if (hour > 23) hour = 23;
    if (minute < 0) minute = 0;
    if (minute > 59) minute = 59;
    pin().store(hour * 60 + minute);
}

// Loading before clearing uses up the one-time read, so SENSOR_CLOCK cannot pin the clock again
// afterwards.
void unpinClock() {
    loadPinFromEnv();
    pin().store(-1);
}

}  // namespace simhost

QuelvaTime::QuelvaTime(long seconds, long microseconds) : m_nSeconds(seconds), m_nMicroseconds(microseconds) {}

namespace {
std::atomic<unsigned long> g_waitCalls{0};
}  // namespace

unsigned long simhost::waitCalls() { return g_waitCalls.load(); }

void QuelvaTime::wait(const QuelvaTime& span) {
    // Counted before the early return, so waits scaled down to nothing count too.
    g_waitCalls.fetch_add(1);
    const double micros = (static_cast<double>(span.m_nSeconds) * 1e6 + static_cast<double>(span.m_nMicroseconds)) *
                          simhost::waitScale();
    // Written as a negation so that a NaN product returns here as well as zero and negative spans.
    if (!(micros > 0.0)) return;
    // At scale 0.1, a span of 1 s and 500000 us becomes 150000 us: tv_sec 0, tv_nsec 150000000.
    struct timespec left;
    left.tv_sec = static_cast<time_t>(micros / 1e6);
    left.tv_nsec = static_cast<long>((micros - static_cast<double>(left.tv_sec) * 1e6) * 1e3);
    // nanosleep refuses a tv_nsec of 1000000000 or more with EINVAL, which would end the loop
    // below without any sleep.
    if (left.tv_nsec >= 1000000000L) left.tv_nsec = 999999999L;
    // Receives the unslept remainder when a signal interrupts the sleep; going on from it keeps
    // signals from cutting the wait short.
    struct timespec rest;
    while (nanosleep(&left, &rest) != 0 && errno == EINTR) left = rest;
}

QVDateTime QVDeviceTime::getCurrentTime() {
    loadPinFromEnv();
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    QVDateTime t;
    t.year = static_cast<u16>(local.tm_year + 1900);
    t.month = static_cast<u16>(local.tm_mon + 1);
    t.day = static_cast<u16>(local.tm_mday);
    t.weekday = static_cast<u16>(local.tm_wday);
    t.hour = static_cast<u16>(local.tm_hour);
    t.minute = static_cast<u16>(local.tm_min);
    t.second = static_cast<u16>(local.tm_sec);
    t.millisecond = static_cast<u16>(now.tv_nsec / 1000000L);
    // Loaded once, so hour and minute come from the same pin even if another thread changes it
    // meanwhile. Only these two are replaced: date, weekday, seconds and milliseconds keep running
    // with the host's local time.
    const int pinned = pin().load();
    if (pinned >= 0) {
        t.hour = static_cast<u16>(pinned / 60);
        t.minute = static_cast<u16>(pinned % 60);
    }
    return t;
}
