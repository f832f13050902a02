// Test fixtures: a temporary device root, a controller started on it or behind a hand-made store, and readers.
#include "DeviceFixture.h"

#include "faultshim.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "DyingChild.h"
#include "MachineInfo.h"
#include "ProgramRun.h"
#include "simisp.h"

namespace fs = std::filesystem;

// Builds the root in a fixed order: the folder first, then the sample tree, then the machine's own
// information file, and SENSOR_ROOT last. With TMPDIR unset or empty the folder is made under
// /tmp. A failed copy throws, so a test never starts on a half-filled root.
DeviceRoot::DeviceRoot(const std::string& machine)
{
    const char* tmp = getenv("TMPDIR");
    const std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/praxel-root-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_root = buffer.data();
    // A death-test child of the threadsafe style (the 32-bit runs under qemu, ThreadSanitizer) runs the
    // fixture again, and its root would outlive it: it dies past every destructor.
    if (inDeathTestChild()) removeAfterThisProcess(m_root);
    if (!machine.empty()) {
        fs::copy(PRAXEL_SAMPLE_TREE, m_root, fs::copy_options::recursive);
        // Comes after the tree copy because hostPath's folders must exist by then;
        // overwrite_existing lets it replace a machine file that the tree brought along, where a
        // plain copy_file would throw.
        fs::copy_file(std::string(PRAXEL_SAMPLE_TREE) + "/../machines/" + machine + ".ini",
                      hostPath(SNS_MACHINE_INFO_FILE),
                      fs::copy_options::overwrite_existing);
    }
    // The variable belongs to the whole process, and the destructor unsets it instead of restoring
    // an earlier value, so two roots must not be alive at once.
    setenv("SENSOR_ROOT", m_root.c_str(), 1);
}

DeviceRoot::~DeviceRoot()
{
    unsetenv("SENSOR_ROOT");
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

bool DeviceRoot::exists(const std::string& devicePath) const { return fs::exists(hostPath(devicePath)); }

// Matches by prefix in the file's own folder: for "a.bin" it finds "a.bin.tmp" and
// "a.bin.tmp.12.7", but not "a.bin" itself. A folder that cannot be opened gives an empty list,
// and the names come in no particular order.
std::vector<std::string> DeviceRoot::temporariesOf(const std::string& devicePath) const
{
    const fs::path file(hostPath(devicePath));
    const std::string prefix = file.filename().string() + ".tmp";
    std::vector<std::string> found;
    std::error_code ignored;
    for (fs::directory_iterator it(file.parent_path(), ignored), end; !ignored && it != end; it.increment(ignored)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(name);
    }
    return found;
}

std::string DeviceRoot::readFile(const std::string& devicePath) const
{
    return programs::readFile(hostPath(devicePath));
}

void DeviceRoot::writeFile(const std::string& devicePath, const std::string& contents) const
{
    programs::writeFile(hostPath(devicePath), contents);
}

// A file that is not there is no error for fs::remove, so clearDebug may run without an earlier
// setDebug.
void DeviceRoot::removeFile(const std::string& devicePath) const { fs::remove(hostPath(devicePath)); }

void DeviceRoot::setDebug(int level, int abortSwitch) const
{
    writeFile(SNS_DEBUG_CONTROL_FILE, std::to_string(level) + "\n" + std::to_string(abortSwitch) + "\n");
}

void DeviceRoot::clearDebug() const { removeFile(SNS_DEBUG_CONTROL_FILE); }

std::string DeviceRoot::errorLog() const { return readFile(SNS_ERROR_LOG_FILE); }

// The hardware model and code read from the machine information select the modules, so that file
// has to be parsed first. Nothing is checked here; start() asserts that the list is not empty.
std::list<ModuleConfigure> modulesForMachine()
{
    MachineInfo info;
    SystemInfoParser::parseMachineInfo(SNS_MACHINE_INFO_FILE, info);
    std::list<ModuleConfigure> modules;
    ModuleConfigureParser::parse(SNS_MODULE_CONFIG_FILE, info.getHardwareModel(),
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
    // The three-argument overload fills this buffer, and the return copies it into a string before
    // the buffer goes out of scope.
    char path[64];
    ::schemeFilePath(scheme, path, sizeof path);
    return path;
}

// The bytes as they lie on the flash, read past the host's fault injection and the library's reader: what a
// test compares against is what the library left, not what it reads back.
std::vector<KeyVal> readSchemeFile(const DeviceRoot& root, int scheme)
{
    const std::string bytes = root.readFile(schemeFilePath(scheme));
    // The division keeps whole pairs only: with pairs of 8 bytes, a file of 20 bytes gives 2 pairs
    // and its last 4 bytes are left out. A missing pair therefore shows as a shorter vector.
    std::vector<KeyVal> pairs(bytes.size() / sizeof(KeyVal));
    if (!pairs.empty()) memcpy(pairs.data(), bytes.data(), pairs.size() * sizeof(KeyVal));
    return pairs;
}

void writeSchemeFile(const DeviceRoot& root, int scheme, const std::vector<KeyVal>& pairs)
{
    root.writeFile(schemeFilePath(scheme),
                   std::string(reinterpret_cast<const char*>(pairs.data()), pairs.size() * sizeof(KeyVal)));
}

// Works on its own copy, so the caller's pairs stay as they were. Changes apply in order, so a
// later change of the same key wins; the break leaves duplicates alone: (5,1)(5,2) changed by
// (5,9) becomes (5,9)(5,2).
std::vector<KeyVal> withValues(std::vector<KeyVal> pairs, const std::vector<KeyVal>& changes)
{
    for (const KeyVal& change : changes) {
        for (KeyVal& pair : pairs) {
            if (pair.key == change.key) {
                pair.value = change.value;
                break;
            }
        }
    }
    return pairs;
}

s32 valueOf(const std::vector<KeyVal>& pairs, u32 key)
{
    for (const KeyVal& pair : pairs)
        if (pair.key == key) return pair.value;
    // ADD_FAILURE does not end the test, so the caller goes on with the 0 returned below.
    ADD_FAILURE() << "no pair with key " << key << " in " << pairsText(pairs);
    return 0;
}

bool hasKey(const std::vector<KeyVal>& pairs, u32 key)
{
    for (const KeyVal& pair : pairs)
        if (pair.key == key) return true;
    return false;
}

// Order counts: (1,2)(3,4) and (3,4)(1,2) are not the same.
bool samePairs(const std::vector<KeyVal>& a, const std::vector<KeyVal>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].key != b[i].key || a[i].value != b[i].value) return false;
    return true;
}

std::string pairsText(const std::vector<KeyVal>& pairs)
{
    std::string text;
    for (const KeyVal& pair : pairs) text += "(" + std::to_string(pair.key) + "," + std::to_string(pair.value) + ")";
    return text;
}

bool operator==(const KeyVal& a, const KeyVal& b) { return a.key == b.key && a.value == b.value; }

std::ostream& operator<<(std::ostream& os, const KeyVal& pair)
{
    return os << "{" << pair.key << "," << pair.value << "}";
}

// The body is appended, not merged. A schedule key given in it becomes a second pair behind the 0
// at the front, and valueOf and withValues look at the first one; set schedule values with
// withValues instead.
std::vector<KeyVal> schemeOf(std::initializer_list<KeyVal> body)
{
    std::vector<KeyVal> pairs = {{KEY_SCHEME_ENABLE, 0},     {KEY_SCHEME_START_HOUR, 0}, {KEY_SCHEME_START_MIN, 0},
                                 {KEY_SCHEME_END_HOUR, 0},   {KEY_SCHEME_END_MIN, 0}};
    pairs.insert(pairs.end(), body);
    return pairs;
}

namespace {
// A key without a row is of no kind, so busyCommandsFor keeps it and lists it under its own
// number.
bool kindIs(u32 key, SensorKeyKind kind)
{
    const SensorKeyRow* row = findSensorKeyRow(key);
    return row != nullptr && row->kind == kind;
}
}  // namespace

bool isScheduleKey(u32 key) { return kindIs(key, SENSOR_KIND_SCHEDULE); }

u32 commandOfKey(u32 key)
{
    const SensorKeyRow* row = findSensorKeyRow(key);
    return row != nullptr ? row->command : key;
}

bool isOneShotKey(u32 key) { return kindIs(key, SENSOR_KIND_ACTION); }

// Handled by doIaCmd alone: the ISP holds exactly the value recorded.
bool isPlainKey(u32 key)
{
    const SensorKeyRow* row = findSensorKeyRow(key);
    return row != nullptr && row->handler == SENSOR_HANDLER_IA_CMD;
}

// Duplicates stay: two keys that share a command list it twice. What it is compared with must be
// sorted too and must keep its repeats.
std::vector<u32> busyCommandsFor(const std::vector<KeyVal>& pairs)
{
    std::vector<u32> commands;
    for (const KeyVal& pair : pairs)
        if (!isScheduleKey(pair.key) && !isOneShotKey(pair.key)) commands.push_back(commandOfKey(pair.key));
    std::sort(commands.begin(), commands.end());
    return commands;
}

std::vector<simisp::Call> ispCalls(int direction)
{
    std::vector<simisp::Call> chosen;
    for (const simisp::Call& call : simisp::calls())
        if (call.direction == direction) chosen.push_back(call);
    return chosen;
}

std::vector<KeyVal> ispSets()
{
    std::vector<KeyVal> sets;
    for (const simisp::Call& call : ispCalls(IA_CMD_OPT_SET))
        sets.push_back(KeyVal{call.command, call.words.empty() ? 0 : call.words[0]});
    return sets;
}

size_t countIspCalls(u32 command, int direction)
{
    size_t count = 0;
    for (const simisp::Call& call : simisp::calls())
        if (call.command == command && call.direction == direction) ++count;
    return count;
}

std::vector<std::pair<u32, s32>> ispCommandWords()
{
    std::vector<std::pair<u32, s32>> sent;
    for (const simisp::Call& call : simisp::calls())
        sent.push_back({call.command, call.words.empty() ? -999 : call.words[0]});
    return sent;
}

StdoutCapture::StdoutCapture() : m_open(true)
{
    // Text still buffered from before would otherwise be flushed into the capture.
    fflush(stdout);
    ::testing::internal::CaptureStdout();
}

// Ends a capture nobody read, so standard output is restored even when the action throws.
StdoutCapture::~StdoutCapture() { text(); }

// The first call ends the capture and keeps its text; later calls, the destructor's included,
// return or drop that same text without touching gtest's capture again.
std::string StdoutCapture::text()
{
    if (m_open) {
        fflush(stdout);
        m_text = ::testing::internal::GetCapturedStdout();
        m_open = false;
    }
    return m_text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The search resumes one character after each match, so "aa" stands twice in "aaa". An empty part
// counts once per position, the end included: 3 for "ab".
int occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Puts a backslash before each special character, backslash itself included: "a.b(1)" becomes
// "a\.b\(1\)".
std::string regexLiteral(const std::string& text)
{
    static const std::string special = "\\^$.|?*+()[]{}";
    std::string escaped;
    for (char c : text) {
        if (special.find(c) != std::string::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// A file that cannot be opened reads as empty, which the EXPECT reports; the test still goes on
// with an empty string.
std::string readTestData(const std::string& area, const std::string& name)
{
    std::ifstream in(fs::path(PRAXEL_TEST_DATA) / area / name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    EXPECT_FALSE(all.str().empty()) << "fixture " << area << "/" << name;
    return all.str();
}

// The sign is spelled out because gtest does not accept '-' in a test name.
std::string numberName(const std::string& prefix, long n)
{
    return prefix + (n < 0 ? "Minus" : "") + std::to_string(n < 0 ? -n : n);
}

// Runs the condition on the calling thread, about every 2 ms, so it must bear being called many
// times. The steady clock keeps the bound independent of the wall clock.
bool waitFor(const std::function<bool()>& condition, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look after the deadline: it catches a change during the final sleep, and a bound of
    // 0 still tests the condition once.
    return condition();
}

// m_root is a member and so already built, which means SENSOR_ROOT is set when machineConfig is
// asked for the machine's ISP.
void ControllerTest::SetUp()
{
    simisp::reset(false);
    // The simulated ISP of the machine in the root, as a camera of that machine brings it.
    ASSERT_TRUE(simisp::loadConfig(simisp::machineConfig())) << simisp::machineConfig();
    simisp::clearCalls();
    simhost::clearFileFaults();
    faultshim::clear();
    simhost::setWaitScale(0.01);
    simhost::pinClock(12, 0);
    m_video.clearNotifications();
}

void ControllerTest::TearDown()
{
    // Comes first so that uinit still runs with the clock, the faults and the ISP as the test left
    // them, and the resets below do not hit a started controller.
    stop();
    simhost::unpinClock();
    simhost::clearFileFaults();
    faultshim::clear();
    simisp::reset(false);
}

void ControllerTest::start()
{
    std::list<ModuleConfigure> modules = modulesForMachine();
    // A fatal assertion leaves only this function, not the test that called it; m_started then
    // stays false, which restartWithSchemes checks after its own start().
    ASSERT_FALSE(modules.empty()) << "the sample tree lists no module for this machine";
    start(modules.front());
}

void ControllerTest::start(const ModuleConfigure& module)
{
    // Registered before init, so the controller has the module from the start of init on.
    m_controller.setVideoStreamModule(&m_video);
    startUnregistered(module);
}

void ControllerTest::startUnregistered(const ModuleConfigure& module)
{
    m_module = module;
    ASSERT_TRUE(m_controller.init(module));
    m_started = true;
}

// Needs one completed init before it, since it edits scheme files that must already exist. The
// files are changed only between stop() and init, while no controller is using them. Notifications
// recorded by m_video in the first run are not cleared here.
void ControllerTest::restartWithSchemes(const std::map<int, std::vector<KeyVal>>& changes)
{
    if (!m_started) start();
    ASSERT_TRUE(m_started);
    stop();
    for (const auto& change : changes) {
        std::vector<KeyVal> pairs = readSchemeFile(m_root, change.first);
        ASSERT_FALSE(pairs.empty()) << "scheme file " << change.first << " is missing";
        writeSchemeFile(m_root, change.first, withValues(pairs, change.second));
    }
    simisp::clearCalls();
    ASSERT_TRUE(m_controller.init(m_module));
    m_started = true;
}

// May be called repeatedly: a test can stop the controller itself, and TearDown then does nothing
// more to it.
void ControllerTest::stop()
{
    if (!m_started) return;
    m_controller.uinit();
    m_started = false;
}

void ControllerTest::settle(int iterations)
{
    // The iteration under way now may have read the state before the caller changed it: it does not count.
    const unsigned long target = simhost::threadIterations("SensorThread") + (unsigned long)iterations + 1;
    // With the counter at 40 and 15 iterations asked for, the target is 56: one for the iteration
    // under way, then 15 whole ones.
    ASSERT_TRUE(waitFor([&] { return simhost::threadIterations("SensorThread") >= target; }, 120.0))
        << "the sensor thread stopped iterating";
}

int ControllerTest::currentScheme()
{
    // Differs from -1, the value the probe's release() gives the current scheme, so a call that
    // wrote nothing can be told from that state.
    int scheme = -2;
    m_controller.getParamScheme(scheme);
    return scheme;
}

void ProbeControllerTest::SetUp()
{
    simisp::reset(false);
    simhost::clearFileFaults();
}

void ProbeControllerTest::TearDown()
{
    // Works without a store as well, because release() checks or frees null pointers and resets
    // them; a test that released its own store is fine.
    m_probe.release();
    simhost::clearFileFaults();
    simisp::reset(false);
}

// m_pairs, taken from the first scheme, bounds the search in stored(), so install through this
// method and not through m_probe directly. The probe overwrites its pointers without freeing, so
// release an earlier store first.
void ProbeControllerTest::install(const std::vector<std::vector<KeyVal>>& schemes, int current)
{
    m_pairs = schemes.empty() ? 0 : schemes[0].size();
    m_probe.install(schemes, current);
}

// Returns a reference into the store, so a test can also write through it; it is valid until the
// store is released. s is not checked and must be an installed scheme.
s32& ProbeControllerTest::stored(int s, u32 key)
{
    KeyVal* pairs = m_probe.scheme(s);
    for (size_t i = 0; i < m_pairs; ++i)
        if (pairs[i].key == key) return pairs[i].value;
    ADD_FAILURE() << "scheme " << s << " lacks key " << key;
    // Static, so the returned reference outlives the call; it is set anew each time because an
    // earlier caller may have written to it.
    static s32 missing;
    missing = -12345;
    return missing;
}
