// What the benchmarks stand on: a scratch device root, the do-nothing ISP, the re-read counters and the floors.
#ifndef PRAXEL_BENCH_RIG_H
#define PRAXEL_BENCH_RIG_H

#include <atomic>
#include <string>
#include <vector>

#include "ISensorController.h"
#include "ModuleConfigure.h"
#include "ia_ioctrl.h"

namespace bench {

const char* const kControlFile = SNS_DEBUG_CONTROL_FILE;

// Seen at the C library (interposed in BenchInterpose.cpp), so the library cannot hide a re-read from us.
struct Counters {
    std::atomic<unsigned long> controlTests{0};  // existence tests of the control file
    std::atomic<unsigned long> controlOpens{0};  // opens of the control file
    std::atomic<unsigned long> ispCalls[6] = {};  // by direction 0..4; 5 counts anything else
    std::atomic<bool> recording{false};          // keep every ISP call in recordedCalls()
};
Counters& counters();
unsigned long ispSets();

// What the calling thread asked of the C library while its tally was armed (BenchInterpose.cpp). The
// interposer wraps the C library's system-call functions for files, and its stdio stream functions, whose
// own system calls the C library makes internally and so out of sight: a stream call counts in stdio.
struct Tally {
    unsigned long syscalls = 0;     // access, stat, open, read, write, close, lseek, fcntl, ... : one each
    unsigned long stdio = 0;        // fopen, fdopen, fread, getc, fgets, fclose, fflush, printf, ...
    unsigned long allocations = 0;  // malloc, calloc, realloc and the aligned forms (operator new included)
};
void armTally();   // starts counting on this thread from zero
Tally takeTally(); // stops counting on this thread and gives what it counted

// The process's heap in use (usable sizes of the live blocks, every thread), and its highest value since
// the last resetHeapPeak.
long long heapLive();
long long heapPeak();
void resetHeapPeak();

// One ISP call as the do-nothing ISP received it, kept only while recording.
struct IspCall {
    u32 command;
    int direction;
    std::vector<s32> words;  // the record on entry: 3 or 4 words for the day/night groups, else 1
};
std::vector<IspCall> takeRecordedCalls();

// The state of the control file, which every report re-reads: absent, or present with this level (and the
// abort switch off). At levels 0, 1 and 4 applying pairs prints nothing; at 7 everything prints.
enum ControlState { kControlAbsent = -1, kControlLevel0 = 0, kControlLevel1 = 1, kControlLevel4 = 4, kControlLevel7 = 7 };
const char* controlName(ControlState state);

// A copy of the sample device tree in a temporary folder, set as SENSOR_ROOT while the object lives.
class DeviceRoot {
public:
    DeviceRoot();
    ~DeviceRoot();
    const std::string& root() const { return m_root; }
    std::string hostPath(const std::string& devicePath) const { return m_root + devicePath; }
    void writeFile(const std::string& devicePath, const std::string& contents) const;
    std::string readFile(const std::string& devicePath) const;
    void setControl(ControlState state) const;

private:
    DeviceRoot(const DeviceRoot&) = delete;
    DeviceRoot& operator=(const DeviceRoot&) = delete;
    std::string m_root;
};

// Standard output of the library goes to a file in the root; the benchmark reports keep the real console.
void sendStdoutToFile(const std::string& hostFile);
// Keeps the level-7 output file from filling the disk during long runs.
void trimStdoutFile();

// A controller started on the device root with the first wait scaled out, its sensor thread idle (manual mode,
// clock pinned at noon) so that nothing but the benchmark touches the ISP.
class Rig {
public:
    explicit Rig(DeviceRoot& root);
    ~Rig();
    void start();
    // init alone, its first wait scaled out; the sensor thread then runs unthrottled until stop().
    void initOnly();
    void stop();
    bool started() const { return m_started; }
    ISensorController& controller() { return m_controller; }
    // The current scheme as the controller reports it.
    std::vector<KeyVal> currentScheme();
    // Stops the controller, stores the pairs as scheme s's file and starts again.
    void restartWithSchemeFile(int s, const std::vector<KeyVal>& pairs);
    std::vector<KeyVal> readSchemeFile(int s) const;
    // Which variant of the schemes is loaded, so that benchmarks sharing one set-up do not restart.
    int variant = -1;

private:
    DeviceRoot& m_root;
    ModuleConfigure m_module;
    ISensorController m_controller;
    bool m_started = false;
};

// --- The floors.

// One raw re-read of the control file: the mandated system calls and nothing else, on a host path formed
// beforehand: stat and, when the file is there, open, one read of its first bytes, close.
void rawReread();
// A do-nothing ISP call, through a pointer the compiler cannot see through.
void nullIspCall(u32 command, s32 value);
// The other work that an operation cannot avoid, once each: parse a style text with TinyXML, print a parsed
// document, read a whole file through QVFile, replace a scratch file with length bytes.
void parseStyleOnce(const std::string& text);
void printStyleOnce(const std::string& text);  // parses outside the measured part, then prints
void readFileOnce(const std::string& devicePath);
void writeFileOnce(size_t length);

// --- The vocabulary, written down from the key rows.

bool isScheduleKey(u32 key);
bool isOneShotKey(u32 key);
bool isGroupKey(u32 key);  // a day/night threshold or time key
u32 commandOfKey(u32 key);
// Re-reads that applying one pair must make: its "set" trace and its handler's reports. busy: during a
// switch, where one-shot actions are dropped; skipped: the pair equals the cached one.
int mandatedRereads(u32 key, bool busy, bool skipped);

}  // namespace bench

#endif
