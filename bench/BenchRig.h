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

const char* const kControlFile = "/mnt/mtd/sign/Debug.sign";

// Seen at the C library (interposed in BenchInterpose.cpp), so the library cannot hide a re-read from us.
struct Counters {
    std::atomic<unsigned long> controlTests{0};  // existence tests of the control file
    std::atomic<unsigned long> controlOpens{0};  // opens of the control file
    std::atomic<unsigned long> ispCalls[6] = {};  // by direction 0..4; 5 counts anything else
    std::atomic<bool> recording{false};          // keep every ISP call in recordedCalls()
};
Counters& counters();
unsigned long ispSets();

// One ISP call as the do-nothing ISP received it, kept only while recording.
struct IspCall {
    u32 command;
    int direction;
    std::vector<s32> words;  // the record on entry: 3 or 4 words for the day/night groups, else 1
};
std::vector<IspCall> takeRecordedCalls();

// The state of the control file, which every report re-reads.
enum ControlState { kControlAbsent = -1, kControlLevel1 = 1, kControlLevel7 = 7 };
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

// One bare re-read of the control file: existence test and, when it exists, open, two line reads and close,
// through the same C library and QVFile service that the library uses.
void bareReread();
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
