// Test fixtures: a temporary device root with the sample tree, and a controller started on it.
#include "DeviceFixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "MachineInfo.h"
#include "simisp.h"

namespace fs = std::filesystem;

DeviceRoot::DeviceRoot(const std::string& machine)
{
    char pattern[] = "/tmp/praxel-root-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    m_root = made;
    if (!machine.empty()) {
        fs::copy(PRAXEL_SAMPLE_TREE, m_root, fs::copy_options::recursive);
        fs::copy_file(std::string(PRAXEL_SAMPLE_TREE) + "/../machines/" + machine + ".ini",
                      hostPath("/mnt/mtd/code/factory_setting/machineinfo.ini"),
                      fs::copy_options::overwrite_existing);
    }
    setenv("SENSOR_ROOT", m_root.c_str(), 1);
}

DeviceRoot::~DeviceRoot()
{
    unsetenv("SENSOR_ROOT");
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

bool DeviceRoot::exists(const std::string& devicePath) const { return fs::exists(hostPath(devicePath)); }

std::string DeviceRoot::readFile(const std::string& devicePath) const
{
    std::ifstream in(hostPath(devicePath), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void DeviceRoot::writeFile(const std::string& devicePath, const std::string& contents) const
{
    fs::create_directories(fs::path(hostPath(devicePath)).parent_path());
    std::ofstream out(hostPath(devicePath), std::ios::binary | std::ios::trunc);
    out << contents;
}

void DeviceRoot::removeFile(const std::string& devicePath) const { fs::remove(hostPath(devicePath)); }

void DeviceRoot::setDebug(int level, int abortSwitch) const
{
    writeFile("/mnt/mtd/sign/Debug.sign", std::to_string(level) + "\n" + std::to_string(abortSwitch) + "\n");
}

void DeviceRoot::clearDebug() const { removeFile("/mnt/mtd/sign/Debug.sign"); }

std::list<ModuleConfigure> modulesForMachine()
{
    MachineInfo info;
    SystemInfoParser::parseMachineInfo("/mnt/mtd/code/factory_setting/machineinfo.ini", info);
    std::list<ModuleConfigure> modules;
    ModuleConfigureParser::parse("/hd1/moduleConfig/moduleConfig.xml", info.getHardwareModel(),
                                 info.getHardwareCode(), modules);
    return modules;
}

ModuleConfigure makeModule(int id, const std::string& detail, const std::string& parameters)
{
    ModuleConfigure module;
    module.setModuleId(id);
    module.setDetail(detail);
    module.setParameters(parameters);
    return module;
}

std::string schemeFilePath(int scheme)
{
    return "/mnt/mtd/code/config_file/sensor" + std::to_string(scheme) + ".cfg";
}

std::vector<KeyVal> readSchemeFile(const DeviceRoot& root, int scheme)
{
    const std::string bytes = root.readFile(schemeFilePath(scheme));
    std::vector<KeyVal> pairs(bytes.size() / sizeof(KeyVal));
    if (!pairs.empty()) memcpy(pairs.data(), bytes.data(), pairs.size() * sizeof(KeyVal));
    return pairs;
}

bool waitFor(const std::function<bool()>& condition, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

void ControllerTest::SetUp()
{
    simisp::reset(false);
    simisp::loadConfig("/etc/simisp.conf");
    simisp::clearCalls();
    simhost::clearFileFaults();
    simhost::setWaitScale(0.01);
    simhost::pinClock(12, 0);
    m_video.clearNotifications();
}

void ControllerTest::TearDown()
{
    stop();
    simhost::unpinClock();
    simhost::clearFileFaults();
    simisp::reset(false);
}

void ControllerTest::start()
{
    std::list<ModuleConfigure> modules = modulesForMachine();
    ASSERT_FALSE(modules.empty()) << "the sample tree lists no module for this machine";
    start(modules.front());
}

void ControllerTest::start(const ModuleConfigure& module)
{
    m_controller.setVideoStreamModule(&m_video);
    ASSERT_TRUE(m_controller.init(module));
    m_started = true;
}

void ControllerTest::stop()
{
    if (!m_started) return;
    m_controller.uinit();
    m_started = false;
}

int ControllerTest::currentScheme()
{
    int scheme = -2;
    m_controller.getParamScheme(scheme);
    return scheme;
}
