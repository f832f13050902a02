// The simulated ISP: ia_ioctrl over a table of stored values, dynamic commands, failures and faults.
#include "simisp.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "SensorTypes.h"
#include "simhost.h"

namespace {

const char* const kDefaultVersion = "SIMISP V1.0";
const char* const kAutoConfig = "/etc/simisp.conf";
// The machine information names the configuration of its simulated ISP in this section and key.
const char* const kMachineInfo = SNS_MACHINE_INFO_FILE;
const char* const kMachineSection = "sim";
const char* const kMachineKey = "ispConfig";
// Long soak runs call the ISP many times a second; the oldest half goes once the record gets this long.
const size_t kMaxCalls = 200000;

struct Dynamic {
    s32 defaultValue;
    std::vector<s32> offers;
};

// Everything a configuration file can set.
struct Config {
    std::map<u32, std::vector<s32> > records;
    std::vector<u32> dynamicOrder;
    std::map<u32, Dynamic> dynamic;
    std::string version = kDefaultVersion;
    bool hasCheckAnswer = false;
    s32 checkAnswer = 0;
    std::map<u32, s32> execStatus;
    // Values a set of the command is refused for (the first word), as a sensor refuses what it cannot take.
    std::map<u32, std::vector<s32> > refused;

    void putDynamic(u32 cmd, s32 def, const std::vector<s32>& offers) {
        if (dynamic.find(cmd) == dynamic.end()) dynamicOrder.push_back(cmd);
        dynamic[cmd] = Dynamic{def, offers};
    }
};

struct Failure {
    long cmd;
    int direction;
    int result;
};

struct Isp {
    std::mutex lock;
    Config config;
    bool configured = false;
    bool autoLoad = true;
    std::vector<Failure> failures;
    bool faultOn[simisp::FAULT_COUNT] = {};
    long faultParam[simisp::FAULT_COUNT] = {};
    std::vector<simisp::Call> calls;
    void (*observer)(const simisp::Call&) = nullptr;
    // The picture: the order of every command's last set, the frames taken, and the held records of a freeze.
    unsigned long sets = 0;
    std::map<u32, unsigned long> setOrder;
    unsigned long frames = 0;
    bool frozen = false;
    simisp::Picture held;
};

const u32 kFreezeCommand = 2512;

void holdPicture(Isp& s) {
    s.held.records = s.config.records;
    s.held.setOrder = s.setOrder;
    s.held.frame = s.frames;
    s.held.frozen = true;
    s.frozen = true;
}

// Outside the lock and constant-initialised, so that callCount() is safe in a signal handler.
std::atomic<unsigned long> g_callCount(0);
// Counted up under the lock at every change of the stored records, read without it.
std::atomic<unsigned long> g_pictureChanges(0);
// ARMv5 has no atomic instructions: there word-sized atomics go through libgcc to the kernel's helpers, which
// take no lock either, but the compiler can only call them "sometimes lock-free".
#if !(defined(__linux__) && defined(__ARM_ARCH) && __ARM_ARCH < 6)
static_assert(ATOMIC_LONG_LOCK_FREE == 2, "callCount() must stay lock-free");
#endif

Isp& isp() {
    static Isp* instance = new Isp;  // never destroyed: library threads may still call during exit
    return *instance;
}

// Words of the record that a set or get of the command carries, by the ISP's record table; a command the
// table does not describe carries one word. Every set reads and every get writes all of them, as the
// camera's ISP does, so a caller's record that is too short shows at once.
size_t recordWords(u32 cmd) {
    const ia_record_e record = ia_record_of(cmd, IA_CMD_OPT_SET);
    return record == IA_RECORD_UNKNOWN ? 1 : ia_record_size(record) / sizeof(s32);
}

std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const std::string::size_type first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool toInt(const std::string& text, long long low, long long high, long long& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

bool toCommand(const std::string& text, u32& cmd) {
    long long v = 0;
    if (!toInt(text, 0, UINT32_MAX, v)) return false;
    cmd = static_cast<u32>(v);
    return true;
}

bool toValue(const std::string& text, s32& value) {
    long long v = 0;
    if (!toInt(text, INT32_MIN, INT32_MAX, v)) return false;
    value = static_cast<s32>(v);
    return true;
}

// One line of the configuration; false with the reason when it is bad.
bool parseLine(const std::string& raw, Config& config, std::string& reason) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#') return true;

    const std::string::size_type eq = line.find('=');
    if (eq != std::string::npos) {
        const std::string key = trim(line.substr(0, eq));
        const std::string val = trim(line.substr(eq + 1));
        if (key == "version") {
            if (val.size() >= IA_VERSION_TEXT_LEN) {
                reason = "version text longer than 49 characters";
                return false;
            }
            config.version = val;
            return true;
        }
        if (key == "daynight") {
            if (val != "0" && val != "1") {
                reason = "daynight must be 0 or 1";
                return false;
            }
            config.records[IA_CMD_DN_STATE] = std::vector<s32>(1, val == "1" ? 1 : 0);
            return true;
        }
        if (key == "sensorcheck") {
            if (!toValue(val, config.checkAnswer)) {
                reason = "sensorcheck needs a number";
                return false;
            }
            config.hasCheckAnswer = true;
            return true;
        }
        reason = "unknown setting \"" + key + "\"";
        return false;
    }

    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    const std::string& verb = words[0];
    if (verb == "value" || verb == "status") {
        u32 cmd = 0;
        s32 v = 0;
        if (words.size() != 3 || !toCommand(words[1], cmd) || !toValue(words[2], v)) {
            reason = "expected \"" + verb + " <command> <number>\"";
            return false;
        }
        if (verb == "value") {
            config.records[cmd] = std::vector<s32>(1, v);
        } else {
            config.execStatus[cmd] = v;
        }
        return true;
    }
    if (verb == "refuse") {
        u32 cmd = 0;
        std::vector<s32> values;
        for (size_t i = 2; i < words.size(); ++i) {
            s32 v = 0;
            if (!toValue(words[i], v)) break;
            values.push_back(v);
        }
        if (words.size() < 3 || !toCommand(words[1], cmd) || values.size() != words.size() - 2) {
            reason = "expected \"refuse <command> <number>...\"";
            return false;
        }
        std::vector<s32>& list = config.refused[cmd];
        list.insert(list.end(), values.begin(), values.end());
        return true;
    }
    if (verb == "dynamic") {
        u32 cmd = 0;
        s32 def = 0;
        if (words.size() < 5 || !toCommand(words[1], cmd) || words[2] != "default" || !toValue(words[3], def) ||
            words[4] != "offers") {
            reason = "expected \"dynamic <command> default <number> offers <number>...\"";
            return false;
        }
        std::vector<s32> offers;
        for (size_t i = 5; i < words.size(); ++i) {
            s32 v = 0;
            if (!toValue(words[i], v)) {
                reason = "offered value \"" + words[i] + "\" is not a number";
                return false;
            }
            offers.push_back(v);
        }
        if (offers.size() > IA_DNA_ITEM_MAX) {
            reason = "more than 64 offered values";
            return false;
        }
        config.putDynamic(cmd, def, offers);
        return true;
    }
    reason = "unknown line";
    return false;
}

bool readConfig(const std::string& devicePath, Config& config) {
    const std::string host = simhost::hostPath(devicePath);
    if (host.empty()) return false;  // no device root: the host has said so
    std::ifstream in(host.c_str());
    if (!in) {
        std::fprintf(stderr, "simisp: cannot read %s\n", devicePath.c_str());
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string reason;
        if (!parseLine(line, config, reason)) {
            std::fprintf(stderr, "simisp: %s line %d: %s: %s\n", devicePath.c_str(), number, reason.c_str(),
                         trim(line).c_str());
            return false;
        }
    }
    return true;
}

// The configuration the machine names; without a name the tree's own one, when there is one.
void autoLoadLocked(Isp& s) {
    if (s.configured || !s.autoLoad) return;
    s.configured = true;  // one attempt only, found or not
    std::string named;
    if (!simhost::machineSetting(kMachineInfo, kMachineSection, kMachineKey, named)) {
        struct stat st;
        const std::string host = simhost::hostPath(kAutoConfig);
        if (host.empty() || stat(host.c_str(), &st) != 0) return;
        named = kAutoConfig;
    }
    if (!simhost::staysInRoot(named)) {
        std::fprintf(stderr, "simisp: %s names %s as its ISP configuration, which is no device path inside the root\n",
                     kMachineInfo, named.c_str());
        return;
    }
    Config fresh;
    if (readConfig(named, fresh)) {  // a named file that is missing is said on stderr
        s.config = fresh;
        g_pictureChanges.fetch_add(1, std::memory_order_relaxed);
    }
}

// The stored value that differs from the truth when the ISP is set to disagree.
s32 answered(const Isp& s, s32 stored) {
    return s.faultOn[simisp::FAULT_GET_DISAGREES] ? static_cast<s32>(static_cast<u32>(stored) + 1u) : stored;
}

s32 notOffered(const std::vector<s32>& offers) {
    s32 v = offers.empty() ? 0 : *std::max_element(offers.begin(), offers.end());
    while (std::find(offers.begin(), offers.end(), v) != offers.end()) v = v == INT32_MAX ? INT32_MIN : v + 1;
    return v;
}

int doGet(Isp& s, u32 command, void* data) {
    if (command == IA_CMD_DYNAMIC_PARAMS_CMDS_GET) {
        dnaCmdList* list = static_cast<dnaCmdList*>(data);
        const size_t n = std::min<size_t>(s.config.dynamicOrder.size(), IA_DNA_CMD_MAX);
        for (size_t i = 0; i < IA_DNA_CMD_MAX; ++i) list->cmd_list[i] = i < n ? s.config.dynamicOrder[i] : 0;
        list->cmd_cnt = static_cast<s32>(n);
        if (s.faultOn[simisp::FAULT_RAW_CMD_COUNT]) list->cmd_cnt = static_cast<s32>(s.faultParam[simisp::FAULT_RAW_CMD_COUNT]);
        return 0;
    }
    if (command == IA_CMD_CAMERA_VERSION) {
        char* text = static_cast<char*>(data);
        std::memset(text, 0, IA_VERSION_TEXT_LEN);
        if (s.faultOn[simisp::FAULT_VERSION_UNTERMINATED]) {
            const std::string& v = s.config.version.empty() ? std::string("X") : s.config.version;
            for (size_t i = 0; i < IA_VERSION_TEXT_LEN; ++i) text[i] = v[i % v.size()];
        } else {
            std::strncpy(text, s.config.version.c_str(), IA_VERSION_TEXT_LEN - 1);
        }
        return 0;
    }
    s32* words = static_cast<s32*>(data);
    if (command == IA_CMD_SENSOR_CHECK) {
        ia_sensor_check_st* check = static_cast<ia_sensor_check_st*>(data);
        // The sum wraps as the board's adder does; a signed overflow would be undefined.
        const u32 sum = static_cast<u32>(check->word[0]) + static_cast<u32>(check->word[1]) +
                        static_cast<u32>(check->word[2]);
        check->word[3] = s.config.hasCheckAnswer ? s.config.checkAnswer : static_cast<s32>(sum);
        return 0;
    }
    const size_t n = recordWords(command);
    std::map<u32, std::vector<s32> >::const_iterator it = s.config.records.find(command);
    for (size_t i = 0; i < n; ++i) {
        const s32 stored = it != s.config.records.end() && i < it->second.size() ? it->second[i] : 0;
        words[i] = i == 0 ? answered(s, stored) : stored;
    }
    return 0;
}

int doSet(Isp& s, u32 command, const void* data) {
    if (command == IA_CMD_DYNAMIC_PARAMS_CMDS_GET || command == IA_CMD_CAMERA_VERSION) return -1;  // read-only
    const s32* words = static_cast<const s32*>(data);
    std::map<u32, std::vector<s32> >::const_iterator refused = s.config.refused.find(command);
    if (refused != s.config.refused.end() &&
        std::find(refused->second.begin(), refused->second.end(), words[0]) != refused->second.end())
        return -1;  // the record stays as it was
    // A freeze holds the picture as it was before this set; its end lets the stored records show again.
    if (command == kFreezeCommand) {
        if (words[0] != 0 && !s.frozen) holdPicture(s);
        if (words[0] == 0) s.frozen = false;
    }
    s.config.records[command] = std::vector<s32>(words, words + recordWords(command));
    s.setOrder[command] = ++s.sets;
    g_pictureChanges.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int doRange(Isp& s, u32 command, void* data) {
    std::map<u32, Dynamic>::const_iterator it = s.config.dynamic.find(command);
    if (it == s.config.dynamic.end()) return -1;
    ia_dynamic_params_attr_st* attr = static_cast<ia_dynamic_params_attr_st*>(data);
    std::memset(attr, 0, sizeof *attr);
    const Dynamic& d = it->second;
    attr->attr_type = 0;
    attr->default_value = s.faultOn[simisp::FAULT_DEFAULT_NOT_OFFERED] ? notOffered(d.offers) : d.defaultValue;
    const size_t n = std::min<size_t>(d.offers.size(), IA_DNA_ITEM_MAX);
    for (size_t i = 0; i < n; ++i) attr->item[i] = d.offers[i];
    attr->items_cnt = static_cast<s32>(n);
    if (s.faultOn[simisp::FAULT_ITEMS_OVERFLOW]) {
        const long p = s.faultParam[simisp::FAULT_ITEMS_OVERFLOW];
        attr->items_cnt = static_cast<s32>(p > IA_DNA_ITEM_MAX ? p : IA_DNA_ITEM_MAX + 1);
    }
    return 0;
}

int doCorrect(Isp& s, u32 command, void* data) {
    std::map<u32, Dynamic>::const_iterator it = s.config.dynamic.find(command);
    if (it == s.config.dynamic.end()) return -1;
    const std::vector<s32>& offers = it->second.offers;
    s32* value = static_cast<s32*>(data);
    if (offers.empty()) return 0;  // nothing to move it to
    if (s.faultOn[simisp::FAULT_CORRECTION_NOT_OFFERED]) {
        *value = notOffered(offers);
        return 0;
    }
    s32 best = offers[0];
    long long bestGap = llabs(static_cast<long long>(*value) - best);
    for (size_t i = 1; i < offers.size(); ++i) {
        const long long gap = llabs(static_cast<long long>(*value) - offers[i]);
        if (gap < bestGap || (gap == bestGap && offers[i] < best)) {
            best = offers[i];
            bestGap = gap;
        }
    }
    *value = best;
    return 0;
}

std::vector<s32> wordsOnEntry(u32 command, int direction, const void* data) {
    if (data == nullptr) return std::vector<s32>();
    const s32* words = static_cast<const s32*>(data);
    if (direction == IA_CMD_OPT_SET || direction == IA_CMD_OPT_GET) {
        // The list and the version text are answers only: nothing of interest lies in them on entry.
        if (command == IA_CMD_DYNAMIC_PARAMS_CMDS_GET || command == IA_CMD_CAMERA_VERSION) return std::vector<s32>();
        return std::vector<s32>(words, words + recordWords(command));
    }
    return std::vector<s32>(words, words + 1);
}

}  // namespace

extern "C" int ia_ioctrl(ia_cmd_e command, ia_cmd_opt_e direction, void* data) {
    Isp& s = isp();
    std::lock_guard<std::mutex> guard(s.lock);
    autoLoadLocked(s);
    simisp::Call call;
    call.command = command;
    call.direction = static_cast<int>(direction);
    call.words = wordsOnEntry(command, call.direction, data);

    int result = 0;
    bool failed = false;
    for (const Failure& f : s.failures) {
        if ((f.cmd == simisp::kAnyCommand || f.cmd == static_cast<long>(command)) && f.direction == call.direction) {
            result = f.result;
            failed = true;
            break;
        }
    }
    if (!failed) {
        if (data == nullptr) {
            result = -1;
        } else {
            switch (call.direction) {
            case IA_CMD_OPT_SET: result = doSet(s, command, data); break;
            case IA_CMD_OPT_GET: result = doGet(s, command, data); break;
            case IA_CMD_OPT_GET_PARAM_RNAGE: result = doRange(s, command, data); break;
            case IA_CMD_OPT_CORRECT_PARAM: result = doCorrect(s, command, data); break;
            case IA_CMD_OPT_GET_EXEC_STATUS: {
                std::map<u32, s32>::const_iterator it = s.config.execStatus.find(command);
                *static_cast<s32*>(data) = it == s.config.execStatus.end() ? 0 : it->second;
                break;
            }
            default: result = -1; break;
            }
        }
    }
    call.result = result;
    if (s.calls.size() >= kMaxCalls) s.calls.erase(s.calls.begin(), s.calls.begin() + kMaxCalls / 2);
    s.calls.push_back(call);
    g_callCount.fetch_add(1, std::memory_order_relaxed);
    if (s.observer) s.observer(call);
    return result;
}

namespace simisp {

namespace {

// Runs a configuring change under the lock; it counts as the ISP's configuration, so no file is loaded later.
template <typename F>
void configure(F change) {
    Isp& s = isp();
    std::lock_guard<std::mutex> guard(s.lock);
    s.configured = true;
    change(s);
    g_pictureChanges.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void reset(bool autoLoad) {
    Isp& s = isp();
    std::lock_guard<std::mutex> guard(s.lock);
    s.config = Config();
    s.configured = false;
    s.autoLoad = autoLoad;
    s.failures.clear();
    for (int i = 0; i < FAULT_COUNT; ++i) {
        s.faultOn[i] = false;
        s.faultParam[i] = 0;
    }
    s.calls.clear();
    g_callCount.store(0, std::memory_order_relaxed);
    s.sets = 0;
    s.setOrder.clear();
    s.frames = 0;
    s.frozen = false;
    g_pictureChanges.fetch_add(1, std::memory_order_relaxed);  // never back: a viewer's count stays behind
}

std::string machineConfig() {
    std::string named;
    if (!simhost::machineSetting(kMachineInfo, kMachineSection, kMachineKey, named)) return kAutoConfig;
    return simhost::staysInRoot(named) ? named : std::string();
}

bool loadConfig(const std::string& devicePath) {
    Config fresh;
    if (!readConfig(devicePath, fresh)) return false;
    configure([&](Isp& s) {
        s.config = fresh;
        s.frozen = false;  // a freeze in the new configuration holds from the next picture on
    });
    return true;
}

void setDynamic(u32 cmd, s32 defaultValue, const std::vector<s32>& offers) {
    configure([&](Isp& s) { s.config.putDynamic(cmd, defaultValue, offers); });
}

void clearDynamic() {
    configure([](Isp& s) {
        s.config.dynamic.clear();
        s.config.dynamicOrder.clear();
    });
}

void setValue(u32 cmd, s32 v) {
    configure([&](Isp& s) {
        std::vector<s32>& r = s.config.records[cmd];
        if (r.empty()) r.resize(recordWords(cmd), 0);
        r[0] = v;
    });
}

s32 value(u32 cmd) {
    Isp& s = isp();
    std::lock_guard<std::mutex> guard(s.lock);
    std::map<u32, std::vector<s32> >::const_iterator it = s.config.records.find(cmd);
    return it == s.config.records.end() || it->second.empty() ? 0 : it->second[0];
}

std::vector<s32> record(u32 cmd) {
    Isp& s = isp();
    std::lock_guard<std::mutex> guard(s.lock);
    std::map<u32, std::vector<s32> >::const_iterator it = s.config.records.find(cmd);
    return it == s.config.records.end() ? std::vector<s32>() : it->second;
}

void setDayNight(int state) { setValue(IA_CMD_DN_STATE, state); }

void setVersionText(const std::string& text) {
    configure([&](Isp& s) { s.config.version = text; });
}

void setSensorCheckAnswer(s32 answer) {
    configure([&](Isp& s) {
        s.config.hasCheckAnswer = true;
        s.config.checkAnswer = answer;
    });
}

void clearSensorCheckAnswer() {
    configure([](Isp& s) { s.config.hasCheckAnswer = false; });
}

void setExecStatus(u32 cmd, s32 status) {
    configure([&](Isp& s) { s.config.execStatus[cmd] = status; });
}

void failCommand(long cmd, int direction, int result) {
    Isp& s = isp();
    std::lock_guard<std::mutex> guard(s.lock);
    // A later rule for the same command and direction replaces the earlier one.
    for (Failure& f : s.failures) {
        if (f.cmd == cmd && f.direction == direction) {
            f.result = result == 0 ? -1 : result;
            return;
        }
    }
    s.failures.push_back(Failure{cmd, direction, result == 0 ? -1 : result});
}

void clearFailures() {
    Isp& s = isp();
    std::lock_guard<std::mutex> guard(s.lock);
    s.failures.clear();
}

void setFault(Fault fault, bool on, long parameter) {
    if (fault < 0 || fault >= FAULT_COUNT) return;
    Isp& s = isp();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faultOn[fault] = on;
    s.faultParam[fault] = parameter;
}

void clearFaults() {
    Isp& s = isp();
    std::lock_guard<std::mutex> guard(s.lock);
    for (int i = 0; i < FAULT_COUNT; ++i) {
        s.faultOn[i] = false;
        s.faultParam[i] = 0;
    }
}

std::vector<Call> calls() {
    Isp& s = isp();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.calls;
}

void clearCalls() {
    Isp& s = isp();
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.clear();
    g_callCount.store(0, std::memory_order_relaxed);
}

unsigned long callCount() { return g_callCount.load(std::memory_order_relaxed); }
void setCallObserver(void (*observer)(const Call& call)) {
    Isp& s = isp();
    std::lock_guard<std::mutex> guard(s.lock);
    s.observer = observer;
}

Picture takePicture() {
    Isp& s = isp();
    std::lock_guard<std::mutex> guard(s.lock);
    autoLoadLocked(s);
    // A freeze that came without a set (a configuration, setValue) holds from its first picture on.
    std::map<u32, std::vector<s32> >::const_iterator freeze = s.config.records.find(kFreezeCommand);
    const bool holding = freeze != s.config.records.end() && !freeze->second.empty() && freeze->second[0] != 0;
    if (!holding) s.frozen = false;
    else if (!s.frozen) holdPicture(s);
    if (s.frozen) {
        Picture held = s.held;
        held.changes = g_pictureChanges.load(std::memory_order_relaxed);
        return held;
    }
    Picture picture;
    picture.changes = g_pictureChanges.load(std::memory_order_relaxed);
    picture.records = s.config.records;
    picture.setOrder = s.setOrder;
    picture.frame = s.frames++;
    picture.frozen = false;
    return picture;
}

unsigned long pictureChanges() { return g_pictureChanges.load(std::memory_order_relaxed); }

std::string formatCall(const Call& call) {
    std::ostringstream out;
    out << "cmd=" << call.command << " dir=" << call.direction << " words=(";
    for (size_t i = 0; i < call.words.size(); ++i) out << (i ? "," : "") << call.words[i];
    out << ") -> " << call.result;
    return out.str();
}

}  // namespace simisp
