// Test fixtures: a temporary device root, a controller started on it or behind a hand-made store, and readers.
#ifndef DEVICE_FIXTURE_H
#define DEVICE_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ControllerProbe.h"
#include "ISensorController.h"
#include "ModuleConfigure.h"
#include "simhost.h"
#include "simisp.h"

// A fresh device root in a temporary folder ($TMPDIR or /tmp), set as SENSOR_ROOT for the life of the object.
// machine names one of sim/machines/*.ini ("camera", "dome", "lpr"), copied as the machine information, which
// names the machine's simulated ISP (ControllerTest loads it); an empty name starts from an empty root.
class DeviceRoot {
public:
    explicit DeviceRoot(const std::string& machine = "camera");
    ~DeviceRoot();

    const std::string& root() const { return m_root; }
    std::string hostPath(const std::string& devicePath) const { return m_root + devicePath; }
    bool exists(const std::string& devicePath) const;
    // Temporary files a writer of the file left beside it ("<name>.tmp", "<name>.tmp.<process>.<thread>").
    std::vector<std::string> temporariesOf(const std::string& devicePath) const;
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
const char* const kVersionFilePath = SNS_VERSION_FILE;

// The pairs with the first pair of each changed key set to the change's value (keys not present are ignored).
std::vector<KeyVal> withValues(std::vector<KeyVal> pairs, const std::vector<KeyVal>& changes);
// Value of the first pair with the key; fails the current test when there is none.
s32 valueOf(const std::vector<KeyVal>& pairs, u32 key);
bool hasKey(const std::vector<KeyVal>& pairs, u32 key);
bool samePairs(const std::vector<KeyVal>& a, const std::vector<KeyVal>& b);
std::string pairsText(const std::vector<KeyVal>& pairs);  // "(k,v)(k,v)", for failure messages
// Pairs compare and print as values, so that gtest can show the pairs of a failed comparison.
bool operator==(const KeyVal& a, const KeyVal& b);
std::ostream& operator<<(std::ostream& os, const KeyVal& pair);  // "{key,value}"
// A scheme array as the controller keeps one: the five schedule keys at 0, then the body.
std::vector<KeyVal> schemeOf(std::initializer_list<KeyVal> body);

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
// Every call as command and first word (-999 for a call without words), in the order they came.
std::vector<std::pair<u32, s32>> ispCommandWords();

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

// What the action printed on standard output.
template <class F>
std::string stdoutOf(F&& action)
{
    StdoutCapture capture;
    action();
    return capture.text();
}

// The action's result, with what it printed on standard output in out; checks stay outside the capture
// so that their failure messages are not swallowed.
template <class F>
auto captured(std::string& out, F&& action)
{
    StdoutCapture capture;
    auto result = action();
    out = capture.text();
    return result;
}

bool contains(const std::string& text, const std::string& part);
// How often part stands in text, overlapping matches counted.
int occurrences(const std::string& text, const std::string& part);
// A regular expression (ECMAScript) that matches the text literally.
std::string regexLiteral(const std::string& text);
// The contents of tests/data/<area>/<name>; fails the current test when there are none.
std::string readTestData(const std::string& area, const std::string& name);

// A test name for a number that may be negative: numberName("Level", -1) is "LevelMinus1".
std::string numberName(const std::string& prefix, long n);
// Names each test of a table after its case's name field (the last argument of INSTANTIATE_TEST_SUITE_P).
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

// Polls until the condition holds; false when it still does not after the time (real seconds), a bound for
// reporting a failure, generous so that a loaded machine (sanitizers, parallel runs) is no failure.
bool waitFor(const std::function<bool()>& condition, double seconds = 30.0);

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
    // Waits until the sensor thread has run the given number of whole iterations that began after the call.
    void settle(int iterations = 15);

    DeviceRoot m_root;
    simhost::RecordingVideoModule m_video;
    ISensorController m_controller;
    SensorControllerProbe m_probe;
    ModuleConfigure m_module;
    bool m_started = false;
};

// A controller without init behind a scheme store made by hand, on an empty device root; the simulated ISP
// starts each test reset. A test may release the store and install another.
class ProbeControllerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The schemes all of one length, the last one the factory scheme.
    void install(const std::vector<std::vector<KeyVal>>& schemes, int current);
    // The stored value of key in scheme s, straight from the array; fails the current test when the scheme
    // lacks the key.
    s32& stored(int s, u32 key);

    DeviceRoot m_root{""};
    ISensorController m_controller;
    SensorControllerProbe m_probe{m_controller};
    size_t m_pairs = 0;
};

#endif
