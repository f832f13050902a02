// The scratch device root, the started controller and the floors that every benchmark is measured against.
#include "BenchRig.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>
#include <stdexcept>

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include "MachineInfo.h"
#include "QVFile.h"
#include "simhost.h"

namespace fs = std::filesystem;

namespace bench {

const char* controlName(ControlState state)
{
    switch (state) {
    case kControlAbsent: return "absent";
    case kControlLevel0: return "level0";
    case kControlLevel1: return "level1";
    case kControlLevel4: return "level4";
    case kControlLevel7: return "level7";
    }
    return "?";
}

DeviceRoot::DeviceRoot()
{
    char pattern[] = "/tmp/praxel-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    m_root = made;
    fs::copy(PRAXEL_SAMPLE_TREE, m_root, fs::copy_options::recursive);
    // The variable's text lies at the same alignment in every run (setenv would place it wherever the heap
    // stands after the arguments were parsed): the re-reads compare and copy it, and the counted figures
    // of the string functions follow the alignment of what they read.
    alignas(64) static char variable[64 + sizeof pattern];
    snprintf(variable, sizeof variable, "SENSOR_ROOT=%s", m_root.c_str());
    putenv(variable);
}

DeviceRoot::~DeviceRoot()
{
    unsetenv("SENSOR_ROOT");
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

void DeviceRoot::writeFile(const std::string& devicePath, const std::string& contents) const
{
    fs::create_directories(fs::path(hostPath(devicePath)).parent_path());
    std::ofstream out(hostPath(devicePath), std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string DeviceRoot::readFile(const std::string& devicePath) const
{
    std::ifstream in(hostPath(devicePath), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void DeviceRoot::setControl(ControlState state) const
{
    if (state == kControlAbsent) {
        std::error_code ignored;
        fs::remove(hostPath(kControlFile), ignored);
        return;
    }
    writeFile(kControlFile, std::to_string((int)state) + "\n0\n");
}

// ---------------------------------------------------------------------------------------------

namespace {
const long kStdoutFileLimit = 64L << 20;
}

void sendStdoutToFile(const std::string& hostFile)
{
    fflush(stdout);
    if (freopen(hostFile.c_str(), "w", stdout) == nullptr) throw std::runtime_error("freopen of stdout failed");
}

void trimStdoutFile()
{
    if (ftell(stdout) < kStdoutFileLimit) return;
    fflush(stdout);
    if (ftruncate(fileno(stdout), 0) == 0) rewind(stdout);
}

// ---------------------------------------------------------------------------------------------

Rig::Rig(DeviceRoot& root) : m_root(root)
{
    MachineInfo info;
    SystemInfoParser::parseMachineInfo(SNS_MACHINE_INFO_FILE, info);
    std::list<ModuleConfigure> modules;
    ModuleConfigureParser::parse(SNS_MODULE_CONFIG_FILE, info.getHardwareModel(),
                                 info.getHardwareCode(), modules);
    if (modules.empty()) throw std::runtime_error("the sample tree lists no module for its machine");
    m_module = modules.front();
    simhost::pinClock(12, 0);
}

Rig::~Rig() { stop(); }

void Rig::start()
{
    if (m_started) return;
    simhost::setWaitScale(0);
    m_controller.init(m_module);
    // The sensor thread now sleeps 10 ms a turn and, in manual mode, never switches: the ISP is ours alone,
    // once an iteration has begun after the change (the one under way may have decided before it).
    simhost::setWaitScale(0.01);
    m_controller.setParamMode(0);
    const unsigned long iterations = simhost::threadIterations("SensorThread");
    while (simhost::threadIterations("SensorThread") < iterations + 2) usleep(1000);
    m_started = true;
}

void Rig::initOnly()
{
    if (m_started) return;
    simhost::setWaitScale(0);
    m_controller.init(m_module);
    m_started = true;
}

void Rig::stop()
{
    if (!m_started) return;
    m_controller.uinit();
    m_started = false;
}

std::vector<KeyVal> Rig::currentScheme()
{
    std::string text;
    m_controller.getAllParameters(text);
    std::vector<KeyVal> pairs(SNS_FCT_KEYVAL_MAX);
    u32 n = 0;
    keyval_str2st(text, pairs.data(), &n, (u32)pairs.size());
    pairs.resize(n);
    return pairs;
}

std::vector<KeyVal> Rig::readSchemeFile(int s) const
{
    std::vector<KeyVal> pairs;
    schemeFromFile(s, pairs);
    return pairs;
}

void Rig::restartWithSchemeFile(int s, const std::vector<KeyVal>& pairs)
{
    stop();
    char path[64];
    schemeFilePath(s, path, sizeof path);
    std::vector<KeyVal> stored = pairs;
    keyValToFile(path, stored.data(), (u32)stored.size());
    start();
}

// ---------------------------------------------------------------------------------------------

namespace {
// The host path of the control file, formed once: the library looks the device root up at a start or when
// the environment changes, never at a re-read, and the benchmark's root stays. A fixed buffer, so that it
// lies at the same alignment in every run.
const char* controlHostPath()
{
    alignas(64) static char path[512];
    if (path[0] == '\0') {
        const char* root = getenv("SENSOR_ROOT");
        snprintf(path, sizeof path, "%s%s", root != nullptr ? root : "", kControlFile);
    }
    return path;
}

int doNothingIsp(ia_cmd_e, ia_cmd_opt_e, void* data)
{
    benchmark::DoNotOptimize(data);
    return 0;
}
int (*volatile g_nullIsp)(ia_cmd_e, ia_cmd_opt_e, void*) = doNothingIsp;

}  // namespace

void rawReread()
{
    struct stat st;
    if (stat(controlHostPath(), &st) != 0) return;
    // The open goes through the host's file service, as the library's must: what that service costs, its
    // mapping of the device path under the root included, is the host's, and lies on both sides.
    QVFile file;
    if (!file.open(kControlFile, QVFile::modeRead)) return;
    char text[64];
    benchmark::DoNotOptimize(file.read(text, sizeof text));
    file.close();
}

void nullIspCall(u32 command, s32 value)
{
    g_nullIsp((ia_cmd_e)command, IA_CMD_OPT_SET, &value);
}

void parseStyleOnce(const std::string& text)
{
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    benchmark::DoNotOptimize(doc.RootElement());
}

void printStyleOnce(const std::string& text)
{
    // The document of the last text stays parsed, so that only the print is repeated.
    static std::string parsedText;
    static TiXmlDocument doc;
    if (parsedText != text) {
        doc.Clear();
        doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
        parsedText = text;
    }
    TiXmlPrinter printer;
    doc.Accept(&printer);
    std::string printed = printer.Str();
    benchmark::DoNotOptimize(printed);
}

void readFileOnce(const std::string& devicePath)
{
    QVFile file;
    if (!file.open(devicePath.c_str(), QVFile::modeRead)) return;
    std::vector<char> buffer((size_t)file.getLength() + 1);
    file.read(buffer.data(), (u32)buffer.size() - 1);
    file.close();
    benchmark::DoNotOptimize(buffer.data());
}

void writeFileOnce(size_t length)
{
    const std::string data(length, 'x');
    QVFile file;
    if (!file.open("/tmp/bench-write.tmp", QVFile::modeWrite | QVFile::modeTruncate)) return;
    file.write(data.data(), (u32)data.size());
    file.close();
}

// ---------------------------------------------------------------------------------------------

namespace {
bool kindIs(u32 key, SensorKeyKind kind)
{
    const SensorKeyRow* row = findSensorKeyRow(key);
    return row != nullptr && row->kind == kind;
}
}  // namespace

bool isScheduleKey(u32 key) { return kindIs(key, SENSOR_KIND_SCHEDULE); }

bool isOneShotKey(u32 key) { return kindIs(key, SENSOR_KIND_ACTION); }

bool isGroupKey(u32 key) { return kindIs(key, SENSOR_KIND_DN_THR) || kindIs(key, SENSOR_KIND_DN_TIME); }

u32 commandOfKey(u32 key)
{
    const SensorKeyRow* row = findSensorKeyRow(key);
    return row != nullptr ? row->command : key;
}

int mandatedRereads(u32 key, bool busy, bool skipped)
{
    if (skipped) return 1;  // the "ignore" trace
    if (isScheduleKey(key)) return 0;
    const SensorKeyRow* row = findSensorKeyRow(key);
    // An unknown key: the failed lookup's trace, the assertion's two steps, "not find", then as doIaCmd.
    if (row == nullptr) return 4 + 3;
    const int set = 1;   // the "set" trace before the handler
    const int send = 2;  // doIaCmd's begin and end traces
    if (row->kind == SENSOR_KIND_ACTION) return busy ? set + 1 : set + send;
    if (row->handler == SENSOR_HANDLER_HWDR) return getshowWDRFalg() ? set + send : set;
    if (row->handler == SENSOR_HANDLER_BEAWAY) return getshowBeawayFalg() ? set + send : set;
    if (row->handler == SENSOR_HANDLER_MIRROR || isGroupKey(key))
        return set + 1 + send;  // their own trace of the adjusted value or of the record
    return set + send;          // doIaCmd, doDIS, doImageAdjust
}

}  // namespace bench
