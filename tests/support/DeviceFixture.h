// Test fixtures: a temporary device root with the sample tree, and a controller started on it.
#ifndef DEVICE_FIXTURE_H
#define DEVICE_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "ControllerProbe.h"
#include "ISensorController.h"
#include "ModuleConfigure.h"
#include "simhost.h"
#include "simisp.h"

// A fresh device root in a temporary folder, set as SENSOR_ROOT for the life of the object.
// machine names one of sim/machines/*.ini ("camera", "dome", "lpr"), copied as the machine information;
// an empty name starts from an empty root.
class DeviceRoot {
public:
    explicit DeviceRoot(const std::string& machine = "camera");
    ~DeviceRoot();

    const std::string& root() const { return m_root; }
    std::string hostPath(const std::string& devicePath) const { return m_root + devicePath; }
    bool exists(const std::string& devicePath) const;
    std::string readFile(const std::string& devicePath) const;
    void writeFile(const std::string& devicePath, const std::string& contents) const;
    void removeFile(const std::string& devicePath) const;
    // Writes the debug control file: level on line 1, the abort switch on line 2.
    void setDebug(int level, int abortSwitch = 0) const;
    void clearDebug() const;
    // The live error log ("" while none was written).
    std::string errorLog() const;

private:
    DeviceRoot(const DeviceRoot&) = delete;
    DeviceRoot& operator=(const DeviceRoot&) = delete;
    std::string m_root;
};

// Module configurations of the machine in the root, as the host would parse them.
std::list<ModuleConfigure> modulesForMachine();
// A module configuration built by hand.
ModuleConfigure makeModule(int id, const std::string& detail, const std::string& parameters = "");

// Reads the scheme file of scheme s as pairs.
std::vector<KeyVal> readSchemeFile(const DeviceRoot& root, int scheme);
void writeSchemeFile(const DeviceRoot& root, int scheme, const std::vector<KeyVal>& pairs);
std::string schemeFilePath(int scheme);
const char* const kVersionFilePath = "/mnt/mtd/code/config_file/snsversion.cfg";

// The pairs with the first pair of each changed key set to the change's value (keys not present are ignored).
std::vector<KeyVal> withValues(std::vector<KeyVal> pairs, const std::vector<KeyVal>& changes);
// Value of the first pair with the key; fails the current test when there is none.
s32 valueOf(const std::vector<KeyVal>& pairs, u32 key);
bool hasKey(const std::vector<KeyVal>& pairs, u32 key);
bool samePairs(const std::vector<KeyVal>& a, const std::vector<KeyVal>& b);
std::string pairsText(const std::vector<KeyVal>& pairs);  // "(k,v)(k,v)", for failure messages

// The vocabulary as the key rows write it down, independent of the table the controller builds.
bool isScheduleKey(u32 key);
// The ISP command that applying the key reaches (the key's own number for keys outside the vocabulary).
u32 commandOfKey(u32 key);
// Keys whose handler is a one-shot action: dropped while the controller starts, switches, resets or restores.
bool isOneShotKey(u32 key);
// Keys whose row sends the value unchanged as the one word of the row's command.
bool isPlainKey(u32 key);
// The commands, sorted, that applying every pair reaches while the controller is busy: the schedule keys
// and the one-shot actions send nothing.
std::vector<u32> busyCommandsFor(const std::vector<KeyVal>& pairs);

// What the simulated ISP was asked since its calls were last cleared.
std::vector<simisp::Call> ispCalls(int direction);
// Every set (direction 0) as command and first word, in the order they came.
std::vector<KeyVal> ispSets();
size_t countIspCalls(u32 command, int direction);

// Captures standard output from construction until text() (or destruction). One capture at a time.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string text();

private:
    bool m_open;
    std::string m_text;
};

// Polls until the condition holds or the time (real seconds) is over; true when it held.
bool waitFor(const std::function<bool()>& condition, double seconds = 5.0);

// The simulated ISP loaded with the sample configuration, fast waits, the clock pinned at noon, and a
// controller with a recording video module. start() runs init; TearDown runs uinit when started.
class ControllerTest : public ::testing::Test {
protected:
    explicit ControllerTest(const std::string& machine = "camera") : m_root(machine), m_probe(m_controller) {}
    void SetUp() override;
    void TearDown() override;

    // init with the machine's first module configuration (or the given one).
    void start();
    void start(const ModuleConfigure& module);
    // init without a registered video stream module.
    void startUnregistered(const ModuleConfigure& module);
    void stop();
    // uinit, the given changes written into the scheme files, the ISP's call record cleared, init with the
    // same module again: the controller starts from those files as from stored schemes.
    void restartWithSchemes(const std::map<int, std::vector<KeyVal>>& changes);
    int currentScheme();
    u32 schemeSum() const { return g_stSysConf.nSchemeSum; }
    // Lets the sensor thread run about the given number of iterations (each waits one scaled second).
    void settle(int iterations = 15);

    DeviceRoot m_root;
    simhost::RecordingVideoModule m_video;
    ISensorController m_controller;
    SensorControllerProbe m_probe;
    ModuleConfigure m_module;
    bool m_started = false;
};

#endif
