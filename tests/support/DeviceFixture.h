// Test fixtures: a temporary device root with the sample tree, and a controller started on it.
#ifndef DEVICE_FIXTURE_H
#define DEVICE_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>

#include "ISensorController.h"
#include "ModuleConfigure.h"
#include "simhost.h"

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
std::string schemeFilePath(int scheme);

// Polls until the condition holds or the time (real seconds) is over; true when it held.
bool waitFor(const std::function<bool()>& condition, double seconds = 5.0);

// The simulated ISP loaded with the sample configuration, fast waits, the clock pinned at noon, and a
// controller with a recording video module. start() runs init; TearDown runs uinit when started.
class ControllerTest : public ::testing::Test {
protected:
    explicit ControllerTest(const std::string& machine = "camera") : m_root(machine) {}
    void SetUp() override;
    void TearDown() override;

    // init with the machine's first module configuration (or the given one).
    void start();
    void start(const ModuleConfigure& module);
    void stop();
    int currentScheme();

    DeviceRoot m_root;
    simhost::RecordingVideoModule m_video;
    ISensorController m_controller;
    bool m_started = false;
};

#endif
