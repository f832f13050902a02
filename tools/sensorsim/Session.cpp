// The commands: each checks its input before the library sees it, then makes the calls a camera application
// would make and prints the answer for people.
#include "Session.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "KeyNames.h"
#include "QVDeviceTime.h"
#include "StyleView.h"
#include "simisp.h"

namespace fs = std::filesystem;

namespace sensorsim {
namespace {

const char kDebugFile[] = "/mnt/mtd/sign/Debug.sign";
const char kSchemeFile[] = "/mnt/mtd/code/config_file/sensor%d.cfg";
const size_t kMaxPairs = 100;  // no scheme holds more keys

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string join(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
    return trim(text);
}

bool parseNumber(const std::string& text, long min, long max, long& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || text[0] == ' ' || text[0] == '+') return false;
    if (number < min || number > max) return false;
    value = static_cast<long>(number);
    return true;
}

bool parseValue(const std::string& text, s32& value, std::string& error) {
    long number = 0;
    if (!parseNumber(text, INT32_MIN, INT32_MAX, number)) {
        error = "\"" + text + "\" is not a 32-bit whole number";
        return false;
    }
    value = static_cast<s32>(number);
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A scanner over one argument text, for the list forms.
struct Scanner {
    const std::string& text;
    size_t pos = 0;

    explicit Scanner(const std::string& t) : text(t) {}
    bool done() const { return pos >= text.size(); }
    void skipBlanks() {
        while (!done() && isBlank(text[pos])) ++pos;
    }
    void skipSeparators() {
        while (!done() && (isBlank(text[pos]) || text[pos] == ',')) ++pos;
    }
    bool take(char c) {
        skipBlanks();
        if (done() || text[pos] != c) return false;
        ++pos;
        return true;
    }
    // Characters up to a blank or any of the stops.
    std::string word(const char* stops) {
        skipBlanks();
        const size_t start = pos;
        while (!done() && !isBlank(text[pos]) && !std::strchr(stops, text[pos])) ++pos;
        return text.substr(start, pos - start);
    }
    std::string rest() const { return text.substr(std::min(pos, text.size())); }
};

std::string malformed(const std::string& what, const std::string& text, const std::string& why) {
    return "malformed " + what + " \"" + text + "\": " + why;
}

// (KEY,VALUE) groups and KEY=VALUE items, in any mix, or the two words KEY VALUE. Keys may be names.
bool parsePairs(const std::vector<std::string>& args, std::vector<KeyVal>& pairs, std::string& error) {
    const std::string text = join(args);
    pairs.clear();
    if (text.empty()) {
        error = "no settings given: write KEY=VALUE ... or (KEY,VALUE)...";
        return false;
    }
    if (args.size() == 2 && text.find_first_of("=(") == std::string::npos) {
        KeyVal pair;
        if (!parseKey(args[0], pair.key, error) || !parseValue(args[1], pair.value, error)) return false;
        pairs.push_back(pair);
        return true;
    }
    const std::string what = text[0] == '(' ? "key/value list" : "setting";
    Scanner in(text);
    for (in.skipSeparators(); !in.done(); in.skipSeparators()) {
        std::string keyText, valueText;
        if (in.take('(')) {
            keyText = in.word(",)(");
            if (!in.take(','))
                return error = malformed(what, text, "expected \",\" after the key \"" + keyText + "\""), false;
            valueText = in.word(",)(");
            if (!in.take(')'))
                return error = malformed(what, text, "a \")\" is missing after \"" + valueText + "\""), false;
        } else {
            keyText = in.word("=,()");
            if (keyText.empty())
                return error = malformed(what, text, "expected KEY=VALUE at \"" + in.rest() + "\""), false;
            if (!in.take('='))
                return error = malformed(what, text, "expected \"=VALUE\" after \"" + keyText + "\""), false;
            valueText = in.word(",=()");
        }
        KeyVal pair;
        std::string why;
        if (!parseKey(keyText, pair.key, why) || !parseValue(valueText, pair.value, why))
            return error = malformed(what, text, why), false;
        pairs.push_back(pair);
    }
    if (pairs.empty()) return error = "no settings given", false;
    if (pairs.size() > kMaxPairs) return error = "more than " + std::to_string(kMaxPairs) + " settings at once", false;
    return true;
}

// (KEY,KEY,...) or KEY KEY ... (blanks or commas between).
bool parseKeys(const std::vector<std::string>& args, std::vector<u32>& keys, std::string& error) {
    const std::string text = join(args);
    keys.clear();
    std::vector<std::string> items;
    if (!text.empty() && text[0] == '(') {
        if (text.back() != ')' || text.find(')') != text.size() - 1)
            return error = malformed("id list", text, "it must be one group (KEY,KEY,...)"), false;
        std::stringstream inside(text.substr(1, text.size() - 2));
        std::string item;
        while (std::getline(inside, item, ',')) {
            item = trim(item);
            if (item.empty()) return error = malformed("id list", text, "an item is empty"), false;
            items.push_back(item);
        }
        if (items.empty() || text[text.size() - 2] == ',')
            return error = malformed("id list", text, "an item is empty"), false;
    } else {
        Scanner in(text);
        for (in.skipSeparators(); !in.done(); in.skipSeparators()) items.push_back(in.word(","));
    }
    if (items.empty()) return error = "no keys given: write KEY ... or (KEY,KEY,...)", false;
    for (const std::string& item : items) {
        u32 key = 0;
        if (!parseKey(item, key, error)) return false;
        keys.push_back(key);
    }
    if (keys.size() > kMaxPairs) return error = "more than " + std::to_string(kMaxPairs) + " keys at once", false;
    return true;
}

bool parseClock(const std::string& text, int& hour, int& minute) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    long h = 0, m = 0;
    if (!parseNumber(text.substr(0, colon), 0, 23, h) || !parseNumber(text.substr(colon + 1), 0, 59, m)) return false;
    if (text.size() - colon - 1 != 2) return false;
    hour = static_cast<int>(h);
    minute = static_cast<int>(m);
    return true;
}

bool parseSeconds(const std::string& text, double& seconds) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(seconds) && seconds <= 86400.0;
}

struct Spec {
    const char* name;
    const char* usage;
    const char* summary;
    size_t minArgs;
    size_t maxArgs;
    // Further checks of the arguments' form; null when the count is all there is to check.
    bool (*check)(const std::vector<std::string>& args, std::string& error);
};

const size_t kMany = static_cast<size_t>(-1);

bool checkPairs(const std::vector<std::string>& args, std::string& error) {
    std::vector<KeyVal> pairs;
    return parsePairs(args, pairs, error);
}

bool checkKeys(const std::vector<std::string>& args, std::string& error) {
    std::vector<u32> keys;
    return parseKeys(args, keys, error);
}

bool checkOneKey(const std::vector<std::string>& args, std::string& error) {
    u32 key = 0;
    return parseKey(args[0], key, error);
}

bool checkSchemeNumber(const std::vector<std::string>& args, std::string& error) {
    long n = 0;
    if (args.empty() || parseNumber(args[0], INT32_MIN, INT32_MAX, n)) return true;
    error = "\"" + args[0] + "\" is not a scheme number";
    return false;
}

bool checkMode(const std::vector<std::string>& args, std::string& error) {
    if (args.empty() || args[0] == "auto" || args[0] == "manual" || args[0] == "1" || args[0] == "0") return true;
    error = "the mode is auto or manual, not \"" + args[0] + "\"";
    return false;
}

bool checkChoice(const std::string& arg, const char* a, const char* b, std::string& error) {
    if (arg == a || arg == b) return true;
    error = std::string("expected ") + a + " or " + b + ", not \"" + arg + "\"";
    return false;
}

bool checkFocus(const std::vector<std::string>& args, std::string& error) {
    return checkChoice(args[0], "near", "far", error);
}
bool checkZoom(const std::vector<std::string>& args, std::string& error) {
    return checkChoice(args[0], "in", "out", error);
}
bool checkIris(const std::vector<std::string>& args, std::string& error) {
    return checkChoice(args[0], "up", "down", error);
}
bool checkDayNight(const std::vector<std::string>& args, std::string& error) {
    return checkChoice(args[0], "0", "1", error);
}

bool checkZoomPosition(const std::vector<std::string>& args, std::string& error) {
    long n = 0;
    if (args.empty() || parseNumber(args[0], INT32_MIN, INT32_MAX, n)) return true;
    error = "\"" + args[0] + "\" is not a zoom position";
    return false;
}

bool checkClock(const std::vector<std::string>& args, std::string& error) {
    int h = 0, m = 0;
    if (args.empty() || args[0] == "free" || parseClock(args[0], h, m)) return true;
    error = "the clock is HH:MM (00:00 to 23:59) or free, not \"" + args[0] + "\"";
    return false;
}

bool checkWait(const std::vector<std::string>& args, std::string& error) {
    double seconds = 0;
    if (parseSeconds(args[0], seconds)) return true;
    error = "\"" + args[0] + "\" is not a number of seconds (0 to 86400)";
    return false;
}

bool checkDebug(const std::vector<std::string>& args, std::string& error) {
    long n = 0;
    if (args.empty() || (args.size() == 1 && args[0] == "off")) return true;
    if (!parseNumber(args[0], INT32_MIN, INT32_MAX, n)) {
        error = "the debug level is a whole number or off, not \"" + args[0] + "\"";
        return false;
    }
    if (args.size() == 2 && !parseNumber(args[1], INT32_MIN, INT32_MAX, n)) {
        error = "the abort switch is a whole number (0 off), not \"" + args[1] + "\"";
        return false;
    }
    return true;
}

bool checkHelp(const std::vector<std::string>& args, std::string& error);

const Spec kSpecs[] = {
    {"status", "status", "device, module, scheme, mode, show flags, ISP version", 0, 0, nullptr},
    {"controls", "controls [TAB]", "the settings of the adapted style by tab: value, default, choices", 0, 1, nullptr},
    {"set", "set KEY=VALUE ...", "set settings of the current scheme; also (KEY,VALUE)... or KEY VALUE", 1, kMany,
     checkPairs},
    {"send", "send KEY=VALUE ...", "send settings to the ISP without recording them in the scheme", 1, kMany,
     checkPairs},
    {"get", "get KEY ...", "read settings; also the id list (KEY,KEY,...)", 1, kMany, checkKeys},
    {"all", "all", "every setting of the current scheme", 0, 0, nullptr},
    {"restore", "restore KEY", "send the value recorded in the current scheme again", 1, 1, checkOneKey},
    {"scheme", "scheme [N]", "show or choose the scheme (user schemes, then the factory scheme)", 0, 1,
     checkSchemeNumber},
    {"mode", "mode [auto|manual]", "show or choose the scheme mode (auto: the schedule chooses)", 0, 1, checkMode},
    {"flush", "flush", "store the current scheme in its scheme file", 0, 0, nullptr},
    {"discard", "discard", "back to the stored scheme: drops the changes made since the last flush", 0, 0,
     nullptr},
    {"reset", "reset", "factory settings: every scheme file is made afresh", 0, 0, nullptr},
    {"style", "style", "the adapted style document, as the user interface gets it", 0, 0, nullptr},
    {"range", "range KEY", "default and offered values of a range command", 1, 1, checkOneKey},
    {"focus", "focus near|far", "one focus step", 1, 1, checkFocus},
    {"zoom", "zoom in|out", "one zoom step", 1, 1, checkZoom},
    {"zoom-position", "zoom-position [N]", "show or set the zoom motor position, with the magnification", 0, 1,
     checkZoomPosition},
    {"iris", "iris up|down", "one iris step", 1, 1, checkIris},
    {"daynight", "daynight", "the ISP's day/night state, as the library reads it", 0, 0, nullptr},
    {"clock", "clock [HH:MM|free]", "show, pin or free the device clock the schedule follows", 0, 1, checkClock},
    {"wait", "wait SECONDS", "let device time pass; the sensor thread acts once a second", 1, 1, checkWait},
    {"isp-daynight", "isp-daynight 0|1", "make the simulated ISP report day (0) or night (1)", 1, 1,
     checkDayNight},
    {"debug", "debug [LEVEL [ABORT]|off]", "show or write the library's debug control file", 0, 2, checkDebug},
    {"isp-log", "isp-log", "the ISP commands sent since the previous command", 0, 0, nullptr},
    {"help", "help [COMMAND]", "the commands, or one command", 0, 1, checkHelp},
    {"quit", "quit", "end the session or the script", 0, 0, nullptr},
};

const Spec* findSpec(const std::string& name) {
    for (const Spec& spec : kSpecs)
        if (name == spec.name) return &spec;
    if (name == "exit") return findSpec("quit");
    return nullptr;
}

bool checkHelp(const std::vector<std::string>& args, std::string& error) {
    if (args.empty() || findSpec(args[0])) return true;
    error = "no command \"" + args[0] + "\" (help lists them)";
    return false;
}

std::string clockText(int hour, int minute) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
    return text;
}

// A window bound as the schedule reads it, hour × 100 + minute, as HH:MM.
std::string boundText(s32 hour, s32 minute) { return clockText(hour, minute); }

std::vector<KeyVal> pairsOf(const std::string& text) {
    std::vector<KeyVal> pairs(kMaxPairs * 2);
    u32 count = 0;
    keyval_str2st(text, pairs.data(), &count, static_cast<u32>(pairs.size()));
    pairs.resize(count);
    return pairs;
}

std::string pairsText(const std::vector<KeyVal>& pairs) {
    std::string text;
    keyval_st2str(text, pairs.data(), static_cast<u32>(pairs.size()));
    return text;
}

std::string keyLabel(u32 key) {
    const std::string name = keyName(key);
    return name.empty() ? "key " + std::to_string(key) : name;
}

// The merged style names every setting and choice; reading it needs no ISP query, so it leaves the
// ISP log alone.
StyleView mergedStyle() {
    StyleView view;
    std::string ignored;
    if (g_stSysConf.szUIStyle) view.parse(g_stSysConf.szUIStyle, ignored);
    return view;
}

void addValueRow(Table& table, const StyleView& style, u32 key, s32 value) {
    table.add({keyLabel(key), std::to_string(key), std::to_string(value), style.choiceName(key, value)});
}

Table valueTable() {
    Table table;
    table.rightAlign(1);
    table.rightAlign(2);
    return table;
}

}  // namespace

Command splitCommand(const std::string& line) {
    std::string text = line;
    const size_t hash = text.find('#');
    if (hash != std::string::npos) text.erase(hash);
    std::istringstream words(text);
    Command command;
    std::string word;
    if (words >> command.name)
        while (words >> word) command.args.push_back(word);
    return command;
}

Status checkCommand(const Command& command, std::string& error) {
    const Spec* spec = findSpec(command.name);
    if (!spec) {
        error = "unknown command \"" + command.name + "\" (try help)";
        return kBadInput;
    }
    if (command.args.size() < spec->minArgs ||
        (spec->maxArgs != kMany && command.args.size() > spec->maxArgs)) {
        error = "usage: " + std::string(spec->usage);
        return kBadInput;
    }
    if (spec->check && !spec->check(command.args, error)) return kBadInput;
    return kOk;
}

std::string helpText() {
    std::ostringstream text;
    size_t width = 0;
    for (const Spec& spec : kSpecs) width = std::max(width, std::strlen(spec.usage));
    for (const Spec& spec : kSpecs)
        text << "  " << spec.usage << std::string(width + 2 - std::strlen(spec.usage), ' ') << spec.summary << "\n";
    text << "Keys are numbers or names: KEY_BRIGHTNESS, brightness and 34 are the same key.\n";
    return text.str();
}

Session::Session(const Device& device, Output& out, bool raw, bool clockPinned)
    : m_device(device), m_out(out), m_raw(raw), m_clockPinned(clockPinned) {}

Session::~Session() { stop(); }

void Session::start() {
    if (m_started) return;
    m_controller.setVideoStreamModule(&m_video);
    m_controller.init(m_device.module);
    m_started = true;
}

void Session::stop() {
    if (!m_started) return;
    m_controller.uinit();
    m_started = false;
}

int Session::currentScheme() {
    int scheme = -1;
    m_controller.getParamScheme(scheme);
    return scheme;
}

Status Session::run(const Command& command, std::string& error) {
    const std::string& name = command.name == "exit" ? std::string("quit") : command.name;
    // The log shows what the previous command caused; every other command starts it afresh.
    if (name != "isp-log") simisp::clearCalls();
    Status result = kOk;
    if (name == "status") result = status(error);
    else if (name == "controls") result = controls(command, error);
    else if (name == "set") result = setPairs(command, true, error);
    else if (name == "send") result = setPairs(command, false, error);
    else if (name == "get") result = get(command, error);
    else if (name == "all") result = all(error);
    else if (name == "restore") result = restore(command, error);
    else if (name == "scheme") result = scheme(command, error);
    else if (name == "mode") result = mode(command, error);
    else if (name == "flush") result = flush(error);
    else if (name == "discard") result = discard(error);
    else if (name == "reset") result = reset(error);
    else if (name == "style") result = style(error);
    else if (name == "range") result = range(command, error);
    else if (name == "focus" || name == "zoom" || name == "iris") result = lens(command, error);
    else if (name == "zoom-position") result = zoomPosition(command, error);
    else if (name == "daynight") result = daynight(error);
    else if (name == "clock") result = clock(command, error);
    else if (name == "wait") result = wait(command, error);
    else if (name == "isp-daynight") result = ispDaynight(command, error);
    else if (name == "debug") result = debug(command, error);
    else if (name == "isp-log") result = ispLog(error);
    else if (name == "help" && !command.args.empty()) {
        const Spec* spec = findSpec(command.args[0]);
        m_out.print("%s\n  %s\n", spec->usage, spec->summary);
    } else if (name == "help") m_out.print("Commands:\n%s", helpText().c_str());
    else if (name == "quit") m_quit = true;
    else {
        error = "unknown command \"" + command.name + "\"";
        result = kBadInput;
    }
    m_out.flush();
    return result;
}

Status Session::status(std::string&) {
    Table table;
    const std::string name = m_device.name.empty() ? "(own machine)" : m_device.name;
    table.add({"device", name + "  (type " + std::to_string(m_device.type) + ", " + m_device.hardwareModel + ", " +
                             m_device.hardwareCode + ")"});
    table.add({"module", std::to_string(m_device.module.getModuleId()) + "  " + m_device.module.getDetail()});
    table.add({"root", m_device.root});
    const u32 schemes = g_stSysConf.nSchemeSum;
    const int current = currentScheme();
    std::string schemeText = std::to_string(current);
    if (current >= 0 && static_cast<u32>(current) == schemes) schemeText += " (the factory scheme)";
    schemeText += "  (user schemes 0.." + std::to_string(static_cast<int>(schemes) - 1) + ", factory " +
                  std::to_string(schemes) + ")";
    table.add({"scheme", schemeText});
    int mode = 1;
    m_controller.getParamMode(mode);
    table.add({"mode", mode == 0 ? "manual" : "auto"});
    const bool plateRules = m_device.type == DEVICE_TYPE_LPR &&
                            m_device.module.getDetail().find("(isInfrared=0)") == std::string::npos &&
                            m_device.module.getDetail().find("(isInfrared=1)") == std::string::npos;
    table.add({"rules", plateRules ? "plate recognition: day scheme 0, night scheme 1, timed schemes first"
                                   : "timed schemes, else scheme 0"});

    // The windows as stored: what the next start will schedule by.
    std::string windows;
    for (u32 s = 0; s < schemes; ++s) {
        char path[64];
        std::snprintf(path, sizeof path, kSchemeFile, static_cast<int>(s));
        std::ifstream in(hostPath(path), std::ios::binary);
        std::vector<KeyVal> pairs;
        KeyVal pair;
        while (in.read(reinterpret_cast<char*>(&pair), sizeof pair)) pairs.push_back(pair);
        s32 v[5] = {0, 0, 0, 0, 0};
        for (const KeyVal& p : pairs)
            if (p.key >= KEY_SCHEME_ENABLE && p.key <= KEY_SCHEME_END_MIN) v[p.key - KEY_SCHEME_ENABLE] = p.value;
        if (v[0] == 0) continue;
        windows += (windows.empty() ? "" : ", ") + std::to_string(s) + " " + boundText(v[1], v[2]) + "-" +
                   boundText(v[3], v[4]);
    }
    table.add({"timed", windows.empty() ? "(no timed scheme stored)" : windows + "  (stored)"});

    const QVDateTime now = QVDeviceTime::getCurrentTime();
    table.add({"clock", clockText(now.hour, now.minute) + (m_clockPinned ? "  (pinned)" : "  (running)")});
    int state = 0;
    const bool stateRead = m_controller.getDNMode(state);
    const std::string stateText = state == 0 ? "day (0)" : "night (" + std::to_string(state) + ")";
    table.add({"day/night", stateRead ? stateText : "(the ISP did not answer)"});
    bool wdr = false, beaway = false;
    m_controller.getShowWDRFalg(wdr);
    m_controller.getShowBeawayFalg(beaway);
    table.add({"show flags",
               std::string("WDR ") + (wdr ? "shown" : "hidden") + ", beaway " + (beaway ? "shown" : "hidden")});
    std::string version;
    table.add({"ISP version", m_controller.getCameraVerInf(version) ? version : "(the ISP did not answer)"});

    std::ifstream control(hostPath(kDebugFile));
    std::string level, abortSwitch;
    if (!control) {
        table.add({"debug", "level 1, abort off  (no control file)"});
    } else {
        std::getline(control, level);
        std::getline(control, abortSwitch);
        const int levelNumber = level.empty() ? 1 : std::atoi(level.c_str());
        const bool abortOn = !abortSwitch.empty() && std::atoi(abortSwitch.c_str()) != 0;
        table.add({"debug", "level " + std::to_string(levelNumber) + ", abort " + (abortOn ? "on" : "off")});
    }
    table.print(m_out);
    return kOk;
}

Status Session::controls(const Command& command, std::string& error) {
    StyleView view;
    if (!view.parse(m_controller.getUIStyleFile(), error)) {
        error = "the style document does not parse: " + error;
        return kFailed;
    }
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string wanted = command.args.empty() ? "" : lower(command.args[0]);
    bool found = wanted.empty();
    for (const Tab& tab : view.tabs())
        if (!wanted.empty() && (lower(tab.key) == wanted || lower(tab.name) == wanted)) found = true;
    if (!found) {
        std::string known;
        for (const Tab& tab : view.tabs()) known += (known.empty() ? "" : ", ") + tab.key;
        error = "no tab \"" + command.args[0] + "\" in this style (tabs: " + known + ")";
        return kBadInput;
    }

    Table table({"KEY", "ID", "NAME", "TYPE", "VALUE ", "DEFAULT", "CHOICES"});
    table.rightAlign(1);
    table.rightAlign(4);
    table.rightAlign(5);
    bool changed = false;
    for (const Tab& tab : view.tabs()) {
        if (!wanted.empty() && lower(tab.key) != wanted && lower(tab.name) != wanted) continue;
        table.addHeading(tab.name + (tab.key.empty() ? "" : "  [" + tab.key + "]"));
        for (const Control& control : tab.controls) {
            if (!control.hasValue) {
                table.add({"note: " + control.name});
                continue;
            }
            int value = 0;
            // Every value carries a marker column, so the digits stay aligned.
            std::string current = "? ";
            if (m_controller.getParameter(static_cast<int>(control.id), value)) {
                current = std::to_string(value) + (value != control.value ? "*" : " ");
                changed = changed || value != control.value;
            }
            table.add({keyLabel(control.id), std::to_string(control.id), control.name, control.type, current,
                       std::to_string(control.value), describeChoices(control)});
        }
    }
    table.print(m_out, 2);
    if (changed) m_out.line("* differs from the default");
    return kOk;
}

Status Session::setPairs(const Command& command, bool cache, std::string& error) {
    std::vector<KeyVal> pairs;
    if (!parsePairs(command.args, pairs, error)) return kBadInput;
    const int result = m_controller.setParameters(pairsText(pairs), cache);
    if (result != SNS_SUCCESS) {
        const u32 key = static_cast<u32>(-result);
        error = "the ISP refused " + keyLabel(key) + " (" + std::to_string(key) +
                "); the settings after it were not applied";
        return kFailed;
    }
    const StyleView names = mergedStyle();
    Table table = valueTable();
    for (const KeyVal& pair : pairs) {
        int value = pair.value;
        // A recorded setting is shown as the scheme now holds it: a handler may have adjusted it.
        if (cache) m_controller.getParameter(static_cast<int>(pair.key), value);
        addValueRow(table, names, pair.key, value);
    }
    if (m_raw) m_out.line(pairsText(pairs));
    else table.print(m_out);
    return kOk;
}

Status Session::get(const Command& command, std::string& error) {
    std::vector<u32> keys;
    if (!parseKeys(command.args, keys, error)) return kBadInput;
    std::string ids = "(";
    for (size_t i = 0; i < keys.size(); ++i) ids += (i ? "," : "") + std::to_string(keys[i]);
    ids += ")";
    std::string answer;
    if (!m_controller.getParameters(ids, answer)) {
        error = "the library refused the id list " + ids;
        return kFailed;
    }
    const std::vector<KeyVal> pairs = pairsOf(answer);
    if (m_raw) {
        m_out.line(answer);
    } else {
        const StyleView names = mergedStyle();
        Table table = valueTable();
        for (const KeyVal& pair : pairs) addValueRow(table, names, pair.key, pair.value);
        table.print(m_out);
    }
    // The library leaves out the keys it could not read.
    for (u32 key : keys) {
        bool read = false;
        for (const KeyVal& pair : pairs) read = read || pair.key == key;
        if (!read) {
            error = keyLabel(key) + " (" + std::to_string(key) +
                    ") could not be read: the scheme lacks it and the ISP refused it";
            return kFailed;
        }
    }
    return kOk;
}

Status Session::all(std::string& error) {
    std::string answer;
    if (!m_controller.getAllParameters(answer)) {
        error = "no scheme is current yet";
        return kFailed;
    }
    if (m_raw) {
        m_out.line(answer);
        return kOk;
    }
    const StyleView names = mergedStyle();
    Table table({"KEY", "ID", "VALUE", "MEANING"});
    table.rightAlign(1);
    table.rightAlign(2);
    for (const KeyVal& pair : pairsOf(answer)) addValueRow(table, names, pair.key, pair.value);
    m_out.print("scheme %d\n", currentScheme());
    table.print(m_out);
    return kOk;
}

Status Session::restore(const Command& command, std::string& error) {
    u32 key = 0;
    if (!parseKey(command.args[0], key, error)) return kBadInput;
    const StyleView names = mergedStyle();
    if (!names.find(key)) {
        error = keyLabel(key) + " (" + std::to_string(key) + ") is not a setting of this module";
        return kBadInput;
    }
    const int result = m_controller.restore(static_cast<int>(key));
    if (result != SNS_SUCCESS) {
        error = "the ISP refused " + keyLabel(key) + " (" + std::to_string(key) + ")";
        return kFailed;
    }
    int value = 0;
    m_controller.getParameter(static_cast<int>(key), value);
    Table table = valueTable();
    addValueRow(table, names, key, value);
    table.print(m_out);
    return kOk;
}

Status Session::scheme(const Command& command, std::string& error) {
    const long schemes = static_cast<long>(g_stSysConf.nSchemeSum);
    if (!command.args.empty()) {
        long wanted = 0;
        parseNumber(command.args[0], INT32_MIN, INT32_MAX, wanted);
        // The library would only report an out-of-range scheme; refuse it before it is asked.
        if (wanted < 0 || wanted > schemes) {
            error = "scheme " + command.args[0] + " is out of range: this module has user schemes 0.." +
                    std::to_string(schemes - 1) + " and the factory scheme " + std::to_string(schemes);
            return kBadInput;
        }
        m_controller.setParamScheme(static_cast<int>(wanted));
    }
    int mode = 1;
    m_controller.getParamMode(mode);
    const int current = currentScheme();
    m_out.print("scheme %d%s%s\n", current, current == schemes ? " (the factory scheme)" : "",
                !command.args.empty() && mode != 0 ? "  (mode auto: the schedule may switch again within a second)"
                                                    : "");
    return kOk;
}

Status Session::mode(const Command& command, std::string&) {
    if (!command.args.empty()) {
        const bool automatic = command.args[0] == "auto" || command.args[0] == "1";
        m_controller.setParamMode(automatic ? 1 : 0);
    }
    int mode = 1;
    m_controller.getParamMode(mode);
    m_out.print("mode %s\n", mode == 0 ? "manual" : "auto");
    return kOk;
}

Status Session::flush(std::string& error) {
    const int current = currentScheme();
    const int result = m_controller.flush();
    if (current < 0 || static_cast<u32>(current) >= g_stSysConf.nSchemeSum) {
        m_out.print("scheme %d is the factory scheme: nothing is stored\n", current);
        return kOk;
    }
    if (result == SNS_SUCCESS) {
        char path[64];
        std::snprintf(path, sizeof path, kSchemeFile, current);
        m_out.print("stored scheme %d in %s\n", current, path);
        return kOk;
    }
    if (result < 505 || result > 507) {
        error = "scheme " + std::to_string(current) + " was not stored (" + std::to_string(result) + ")";
        return kFailed;
    }
    int v[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) m_controller.getParameter(KEY_SCHEME_START_HOUR + i, v[i]);
    const std::string window = boundText(v[0], v[1]) + "-" + boundText(v[2], v[3]);
    const char* why = result == 505   ? "it starts after 24:00"
                      : result == 506 ? "it ends after 24:00"
                                      : "it does not start before it ends";
    error = "scheme " + std::to_string(current) + " was not stored: its window " + window + " is invalid, " + why +
            " (" + std::to_string(result) + ")";
    return kFailed;
}

Status Session::discard(std::string& error) {
    const int current = currentScheme();
    if (current < 0 || static_cast<u32>(current) >= g_stSysConf.nSchemeSum) {
        m_out.print("scheme %d is the factory scheme: nothing is stored to go back to\n", current);
        return kOk;
    }
    if (!m_controller.resetToLastParameters()) {
        error = "the ISP refused a stored setting of scheme " + std::to_string(current);
        return kFailed;
    }
    m_out.print("scheme %d is back to its stored settings\n", currentScheme());
    return kOk;
}

Status Session::reset(std::string&) {
    m_controller.resetParameters();
    m_out.print("factory settings: every scheme file was made afresh; scheme %d\n", currentScheme());
    return kOk;
}

Status Session::style(std::string&) {
    const std::string text = m_controller.getUIStyleFile();
    m_out.print("%s", text.c_str());
    if (!text.empty() && text.back() != '\n') m_out.line("");
    return kOk;
}

Status Session::range(const Command& command, std::string& error) {
    u32 key = 0;
    if (!parseKey(command.args[0], key, error)) return kBadInput;
    int defaultValue = 0;
    std::string offers;
    if (!m_controller.getSensorParamRange(static_cast<int>(key), defaultValue, offers)) {
        error = keyLabel(key) + " (" + std::to_string(key) +
                ") has no offered values: only KEY_MAX_SHUTTER, KEY_FIX_SHUTTER, KEY_IRIS_POSITION and "
                "KEY_AUTO_FOCUS_NEAR_LIMIT do, when the ISP lists them";
        return kFailed;
    }
    if (m_raw) {
        m_out.print("default=%d offers=%s\n", defaultValue, offers.c_str());
        return kOk;
    }
    const StyleView names = mergedStyle();
    const std::string defaultName = names.choiceName(key, defaultValue);
    m_out.print("%s (%u)  default %d%s\n", keyLabel(key).c_str(), key, defaultValue,
                defaultName.empty() ? "" : (" (" + defaultName + ")").c_str());
    Table table;
    table.rightAlign(0);
    std::istringstream values(offers);
    long value = 0;
    while (values >> value) table.add({std::to_string(value), names.choiceName(key, value)});
    if (table.empty()) m_out.line("  (nothing offered)");
    table.print(m_out, 2);
    return kOk;
}

Status Session::lens(const Command& command, std::string& error) {
    const std::string& what = command.name;
    const std::string& way = command.args[0];
    bool done = false;
    if (what == "focus") done = way == "near" ? m_controller.focusNear() : m_controller.focusFar();
    else if (what == "zoom") done = way == "in" ? m_controller.zoomIn() : m_controller.zoomOut();
    else done = way == "up" ? m_controller.irisUp() : m_controller.irisDown();
    if (!done) {
        error = "the ISP refused the step " + what + " " + way;
        return kFailed;
    }
    m_out.print("%s %s\n", what.c_str(), way.c_str());
    return kOk;
}

Status Session::zoomPosition(const Command& command, std::string& error) {
    if (!command.args.empty()) {
        long position = 0;
        parseNumber(command.args[0], INT32_MIN, INT32_MAX, position);
        if (!m_controller.setZoomValue(static_cast<int>(position))) {
            error = "the ISP refused the zoom position " + command.args[0];
            return kFailed;
        }
    }
    int position = 0;
    int ratio = -1;
    if (!m_controller.getZoomValue(position, ratio)) {
        error = "the ISP did not tell the zoom position";
        return kFailed;
    }
    if (ratio < 0)
        m_out.print("zoom position %d  (beyond the magnification table)\n", position);
    else
        m_out.print("zoom position %d  magnification %d.%03dx\n", position, ratio / 1000, ratio % 1000);
    return kOk;
}

Status Session::daynight(std::string& error) {
    int state = 0;
    if (!m_controller.getDNMode(state)) {
        error = "the ISP did not tell its day/night state";
        return kFailed;
    }
    m_out.print("%s (%d)\n", state == 0 ? "day" : "night", state);
    return kOk;
}

Status Session::clock(const Command& command, std::string&) {
    if (!command.args.empty()) {
        int hour = 0, minute = 0;
        if (command.args[0] == "free") {
            simhost::unpinClock();
            m_clockPinned = false;
        } else {
            parseClock(command.args[0], hour, minute);
            simhost::pinClock(hour, minute);
            m_clockPinned = true;
        }
    }
    const QVDateTime now = QVDeviceTime::getCurrentTime();
    m_out.print("clock %s%s\n", clockText(now.hour, now.minute).c_str(), m_clockPinned ? " (pinned)" : " (running)");
    return kOk;
}

Status Session::wait(const Command& command, std::string&) {
    double seconds = 0;
    parseSeconds(command.args[0], seconds);
    // Device seconds: the sensor thread's waits are scaled by the same factor.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds * simhost::waitScale()));
    return kOk;
}

Status Session::ispDaynight(const Command& command, std::string&) {
    const int state = command.args[0] == "1" ? 1 : 0;
    simisp::setDayNight(state);
    m_out.print("the ISP reports %s (%d)\n", state ? "night" : "day", state);
    return kOk;
}

Status Session::debug(const Command& command, std::string& error) {
    const std::string path = hostPath(kDebugFile);
    if (!command.args.empty()) {
        std::error_code failure;
        if (command.args[0] == "off") {
            fs::remove(path, failure);
        } else {
            fs::create_directories(fs::path(path).parent_path(), failure);
            std::ofstream out(path, std::ios::trunc);
            out << command.args[0] << "\n" << (command.args.size() > 1 ? command.args[1] : "0") << "\n";
            if (!out) {
                error = std::string("cannot write ") + kDebugFile + " under the device root";
                return kFailed;
            }
        }
    }
    std::ifstream in(path);
    if (!in) {
        m_out.line("debug level 1, abort off (no control file)");
        return kOk;
    }
    std::string level, abortSwitch;
    std::getline(in, level);
    std::getline(in, abortSwitch);
    m_out.print("debug level %d, abort %s\n", level.empty() ? 1 : std::atoi(level.c_str()),
                !abortSwitch.empty() && std::atoi(abortSwitch.c_str()) != 0 ? "on" : "off");
    return kOk;
}

Status Session::ispLog(std::string&) {
    const std::vector<simisp::Call> calls = simisp::calls();
    simisp::clearCalls();
    if (m_raw) {
        for (const simisp::Call& call : calls) m_out.line(simisp::formatCall(call));
        return kOk;
    }
    static const char* const kDirections[] = {"set", "get", "range", "correct", "status"};
    Table table;
    table.rightAlign(2);
    for (const simisp::Call& call : calls) {
        const bool known = call.direction >= 0 && call.direction <= 4;
        const std::string direction = known ? kDirections[call.direction] : "dir " + std::to_string(call.direction);
        // What the ISP received: the words of a set or correction; a get's words are only the caller's preset.
        std::string words;
        if (call.direction == IA_CMD_OPT_SET || call.direction == IA_CMD_OPT_CORRECT_PARAM) {
            for (size_t i = 0; i < call.words.size(); ++i) words += (i ? "," : "") + std::to_string(call.words[i]);
            if (call.words.size() > 1) words = "(" + words + ")";
        }
        const std::string name = commandName(call.command);
        table.add({direction, name.empty() ? "-" : name, std::to_string(call.command), words,
                   call.result == 0 ? "ok" : "failed (" + std::to_string(call.result) + ")"});
    }
    table.print(m_out);
    m_out.print("%zu ISP command%s\n", calls.size(), calls.size() == 1 ? "" : "s");
    return kOk;
}

}  // namespace sensorsim
