// The handlers of the command table: each makes the calls a camera application would make and prints the
// answer for people; the checks that need the started controller come first.
#include "Session.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "KeyNames.h"
#include "Parse.h"
#include "Picture.h"
#include "QVDeviceTime.h"
#include "SensorDecimal.h"
#include "simisp.h"

namespace fs = std::filesystem;

namespace sensorsim {
namespace {

// The path as the library names it. The debug command maps it with hostPath before removing the
// file, but prints this form in its error.
const char kDebugFile[] = SNS_DEBUG_CONTROL_FILE;

// The level and abort switch as the library reads them from the control file; gap goes before the note.
std::string debugLevelText(const char* gap) {
    s32 level = 1;
    bool abortOn = false;
    // Three outcomes: zero means the file was read, above zero that there is none, below zero that
    // it cannot be read. Only the last replaces the two values with those in force in the library.
    const int read = readDebugLevel(&level, &abortOn);
    if (read < 0) {
        // Each value is loaded whole, but with no order between the two, so the pair could mix an
        // older level with a newer switch.
        level = __atomic_load_n(&g_nDebugLevel, __ATOMIC_RELAXED);
        abortOn = __atomic_load_n(&g_bEnAssert, __ATOMIC_RELAXED);
    }
    const std::string text = "level " + std::to_string(level) + ", abort " + (abortOn ? "on" : "off");
    if (read > 0) return text + gap + "(no control file)";
    if (read < 0) return text + gap + "(the control file cannot be read: the level in force stays)";
    return text;
}

// A window bound as the schedule reads it, hour x 100 + minute, as HH:MM.
std::string boundText(s32 hour, s32 minute) { return clockText(hour, minute); }

std::string schemePath(int scheme) {
    char path[64];
    schemeFilePath(scheme, path, sizeof path);
    return path;
}

// The pairs of a scheme file as they lie in it, through the library's reader; empty when it cannot be read.
std::vector<KeyVal> storedPairs(int scheme) {
    std::vector<KeyVal> pairs;
    schemeFromFile(scheme, pairs);
    return pairs;
}

// Forgets the file failures the library kept from earlier calls, before a call whose own failure is wanted.
void forgetFileFailures() { takeFileFailure(nullptr); }

// Why the library's file work failed, as it kept the first failed step since forgetFileFailures: the folder
// that refused a name to be made, replaced or removed, or the step, the file and the errno; "" when no
// step failed.
std::string fileFailureText() {
    // Every text returned starts with a blank or is empty, so callers can append it to a message
    // without a test.
    SensorFileFailure failure;
    if (!takeFileFailure(&failure)) return "";
    // The step may be null, and a std::string must not be built from a null pointer.
    const std::string step = failure.szStep != nullptr ? failure.szStep : "step";
    const fs::path path(failure.szPath);
    // To create, rename or unlink a name takes write permission on its folder, not on the file.
    // For these three errors the message therefore names the folder: a refused rename of a/b/c.cfg
    // says that folder b cannot be written.
    const bool byFolder = failure.nError == EACCES || failure.nError == EPERM || failure.nError == EROFS;
    if (byFolder && (step == "create" || step == "rename" || step == "unlink"))
        return " (the folder " + path.parent_path().filename().string() + " cannot be written: " +
               std::strerror(failure.nError) + ")";
    // An errno of 0 means no reason was recorded, and strerror would turn it into a text about
    // success, so it is left out.
    return " (the " + step + " of " + path.string() + " failed" +
           (failure.nError != 0 ? std::string(": ") + std::strerror(failure.nError) : std::string()) + ")";
}

// The stored timed windows, in scheme order: the first that holds the time wins.
std::vector<SchemeWindow> storedWindows(u32 schemes) {
    std::vector<SchemeWindow> windows;
    for (u32 s = 0; s < schemes; ++s) {
        // The slots are enable, start hour, start minute, end hour and end minute, indexed by the
        // key's distance from KEY_SCHEME_ENABLE, so the five keys must stay consecutive. A pair
        // missing from the file leaves its slot at 0.
        s32 v[5] = {0, 0, 0, 0, 0};
        for (const KeyVal& p : storedPairs(static_cast<int>(s)))
            if (p.key >= KEY_SCHEME_ENABLE && p.key <= KEY_SCHEME_END_MIN) v[p.key - KEY_SCHEME_ENABLE] = p.value;
        // A scheme without a stored enable pair, or without a readable file, counts as not timed.
        if (v[0] == 0) continue;
        windows.push_back({static_cast<int>(s), {v[1], v[2], v[3], v[4]}});
    }
    return windows;
}

// The library's own rule, as its sensor thread decides by it (the windows listed are enabled).
bool holds(const SchemeWindow& window, int hhmm) {
    // Rebuilds the pairs the library's test expects, with the enable pair set to 1 because a
    // window does not keep it. The time is hour x 100 + minute, so 18:30 is passed as 1830.
    const KeyVal scheme[5] = {{KEY_SCHEME_ENABLE, 1},
                              {KEY_SCHEME_START_HOUR, window.bound[0]},
                              {KEY_SCHEME_START_MIN, window.bound[1]},
                              {KEY_SCHEME_END_HOUR, window.bound[2]},
                              {KEY_SCHEME_END_MIN, window.bound[3]}};
    return schemeWindowHolds(scheme, 5, static_cast<u32>(hhmm));
}

std::string windowText(const SchemeWindow& window) {
    return boundText(window.bound[0], window.bound[1]) + "-" + boundText(window.bound[2], window.bound[3]);
}

// The windows that can never win: every time they hold is held by an earlier scheme's window.
std::vector<std::string> hiddenWindows(const std::vector<SchemeWindow>& windows) {
    // Tries every minute of the day for each window after the first. With scheme 0 holding
    // 08:00-18:00 and scheme 1 holding 09:00-10:00, each minute of the second is already held by
    // the first, so scheme 1 is reported.
    std::vector<std::string> notes;
    // Starts at 1 because nothing comes before the first window that could hide it.
    for (size_t j = 1; j < windows.size(); ++j) {
        bool holdsAny = false, wins = false;
        // Marks the earlier windows that take at least one minute from window j, so that the note
        // names only those and not every earlier one.
        std::vector<bool> covering(j, false);
        for (int hour = 0; hour < 24 && !wins; ++hour)
            for (int minute = 0; minute < 60 && !wins; ++minute) {
                const int t = hour * 100 + minute;
                if (!holds(windows[j], t)) continue;
                holdsAny = true;
                // Looks for the first earlier window that holds this minute; reaching j means
                // there is none and window j wins, which also ends both loops over the day.
                size_t first = 0;
                while (first < j && !holds(windows[first], t)) ++first;
                if (first == j) wins = true;
                else covering[first] = true;
            }
        // A window that holds no minute at all gets no note: it is not hidden by another window.
        if (!holdsAny || wins) continue;
        std::string by;
        for (size_t i = 0; i < j; ++i)
            if (covering[i])
                by += (by.empty() ? "" : " and ") + std::to_string(windows[i].scheme) + " " + windowText(windows[i]);
        // The joining word " and " occurs in the list only when two or more windows cover this
        // one, so it also decides between singular and plural.
        notes.push_back("scheme " + std::to_string(windows[j].scheme) + "'s window " + windowText(windows[j]) +
                        " never wins: the earlier window" + (by.find(" and ") != std::string::npos ? "s " : " ") +
                        by + " cover" + (by.find(" and ") != std::string::npos ? "" : "s") + " it");
    }
    return notes;
}

// Uses the library's own writer, so the text has the form that setParameters is given in setPairs.
std::string pairsText(const std::vector<KeyVal>& pairs) {
    std::string text;
    keyval_st2str(text, pairs.data(), static_cast<u32>(pairs.size()));
    return text;
}

// A key without a name is still identifiable in tables and messages: it shows as "key" and its
// number.
std::string keyLabel(u32 key) {
    const std::string name = keyName(key);
    return name.empty() ? "key " + std::to_string(key) : name;
}

// The order of the cells is fixed: label, key number, value, meaning. valueTable and the table of
// all align columns 1 and 2 to the right for exactly this order.
void addValueRow(Table& table, const StyleView& style, u32 key, s32 value) {
    table.add({keyLabel(key), std::to_string(key), std::to_string(value), style.choiceName(key, value)});
}

std::string lowered(std::string text) {
    // tolower is undefined for negative arguments, so the byte goes through unsigned char. Only
    // single bytes are folded, which is enough for comparing tab names typed in plain letters.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

Table valueTable() {
    Table table;
    table.rightAlign(1);
    table.rightAlign(2);
    return table;
}


}  // namespace

// Only stores what it is given; the library is not touched before start.
Session::Session(const Device& device, bool clockPinned) : m_device(device), m_clockPinned(clockPinned) {}

// Calling stop again after an explicit stop does nothing, since it tests m_started.
Session::~Session() { stop(); }

void Session::start() {
    if (m_started) return;
    // Tested once per start and then used by check, which refuses the writing commands on a
    // read-only root before they begin.
    m_readOnly = access(m_device.root.c_str(), W_OK) != 0;
    m_controller.setVideoStreamModule(&m_video);
    m_controller.init(m_device.module);
    m_started = true;
    // Has to follow init, because the baseline is read back through the controller.
    takeBaseline();
}

void Session::stop() {
    if (!m_started) return;
    m_controller.uinit();
    m_started = false;
    m_merged.reset();  // its text went with the uinit
}

// The merged style names every setting and choice; reading it needs no ISP query, so it leaves the ISP log
// alone. The library merges it once per start and keeps it unchanged until its uinit, so it is parsed once
// per start too: every set and get names its keys and choices from it.
const StyleView& Session::mergedStyle() {
    // Parsed on first use. A parse failure is dropped and the view is kept as it is, so the style
    // is not tried again until stop clears it.
    if (!m_merged) {
        m_merged.reset(new StyleView);
        std::string ignored;
        if (g_stSysConf.szUIStyle) m_merged->parse(g_stSysConf.szUIStyle, ignored);
    }
    return *m_merged;
}

// The preset of -1 remains when the controller sets no scheme. Callers that compare the result
// with the unsigned number of schemes test for a negative value first.
int Session::currentScheme() {
    int scheme = -1;
    m_controller.getParamScheme(scheme);
    return scheme;
}

// Asks for each known key in turn; a negative result means the scheme has no value for it, and the
// key is left out. The cache hands out unsigned words, and the cast restores negative settings.
std::vector<KeyVal> Session::schemeInMemory(u32 scheme) {
    std::vector<KeyVal> pairs;
    for (u32 key : knownKeys()) {
        u32 value = 0;
        if (m_controller.getKeyValFromCache(scheme, key, value) >= 0) pairs.push_back({key, static_cast<s32>(value)});
    }
    return pairs;
}

// The list index is the scheme number. Only user schemes are kept; the factory scheme, numbered
// nSchemeSum, is not part of it.
void Session::takeBaseline() {
    m_baseline.clear();
    for (u32 s = 0; s < g_stSysConf.nSchemeSum; ++s) m_baseline.push_back(schemeInMemory(s));
}

// Counts the settings in memory that the stored file does not hold with the same value. If the
// file has key 65 at 20 and memory has 25, that is one; a key absent from the file counts as well.
int Session::unstoredSettings() {
    if (!m_started) return 0;
    int count = 0;
    // The second bound keeps the index within the baseline, should that hold fewer schemes than
    // the library now reports.
    for (u32 s = 0; s < g_stSysConf.nSchemeSum && s < m_baseline.size(); ++s) {
        const std::vector<KeyVal> stored = storedPairs(static_cast<int>(s));
        // A scheme without a readable file is compared with what memory held after the last start
        // or reset, so untouched settings do not count as unstored.
        const std::vector<KeyVal>& next = stored.empty() ? m_baseline[s] : stored;
        for (const KeyVal& pair : schemeInMemory(s)) {
            bool same = false;
            for (const KeyVal& kept : next) same = same || (kept.key == pair.key && kept.value == pair.value);
            if (!same) ++count;
        }
    }
    return count;
}

// Compares the file with memory as sets of pairs, whatever their order.
bool Session::holdsScheme(int scheme) {
    const std::vector<KeyVal> stored = storedPairs(scheme);
    const std::vector<KeyVal> memory = schemeInMemory(static_cast<u32>(scheme));
    // The loop below only looks for memory's pairs in the file; without this test a file with
    // extra pairs would pass as equal.
    if (stored.size() != memory.size()) return false;
    for (const KeyVal& pair : memory) {
        bool found = false;
        for (const KeyVal& kept : stored) found = found || (kept.key == pair.key && kept.value == pair.value);
        if (!found) return false;
    }
    return true;
}

const StyleView& Session::adaptedStyle() {
    // Parsed once and kept, so checking many values costs one parse. reset drops the view, and the
    // next check then reads the document afresh.
    if (!m_adapted) {
        m_adapted.reset(new StyleView);
        std::string ignored;
        m_adapted->parse(m_controller.getUIStyleFile(), ignored);
    }
    return *m_adapted;
}

bool Session::checkValue(u32 key, s32 value, bool hint, std::string& error) {
    const Control* control = adaptedStyle().find(key);
    if (!control) return true;  // not a setting of the style (the schedule keys): nothing to hold it against
    const std::string label = keyLabel(key) + " (" + std::to_string(key) + ")";
    // Where a setting lists choices, the value must be one of them and the limits below are not
    // looked at.
    if (!control->choices.empty()) {
        for (const Choice& choice : control->choices)
            if (choice.index == value) return true;
        error = label + " takes one of " + describeChoices(*control) + ", not " + std::to_string(value) +
                (hint ? " (--unchecked sends it anyway)" : "");
        return false;
    }
    const char* end = nullptr;
    // A limit counts only when its whole text is a number. With min "0" and max "100" the value
    // 120 is refused; with an empty max there is no upper limit.
    const long min = decimalToInt(control->min.c_str(), &end);
    const bool hasMin = !control->min.empty() && *end == '\0';
    const long max = decimalToInt(control->max.c_str(), &end);
    const bool hasMax = !control->max.empty() && *end == '\0';
    if ((hasMin && value < min) || (hasMax && value > max)) {
        // The hint is added only where the caller's options say that hints about options make
        // sense.
        error = label + " takes " + describeChoices(*control) + ", not " + std::to_string(value) +
                (hint ? " (--unchecked sends it anyway)" : "");
        return false;
    }
    return true;
}

// Goes from general to specific: the command's form, where it may run, whether the root can be
// written, and last what depends on the module. Nothing is sent to the ISP for a command that
// fails an earlier test.
Status Session::check(const Command& command, const RunOptions& options, std::string& error) {
    if (checkCommand(command, error) != kOk) return kBadInput;
    // The lookup is dereferenced without a null test, so checkCommand has to have refused unknown
    // names by now.
    const CommandSpec& spec = *findCommand(command.name);
    if (spec.has(kProgram)) {
        error = std::string(spec.name) + " is not a camera command: it belongs on sensorsim's own command line";
        return kBadInput;
    }
    // Commands that need no camera skip both the read-only test and the module's check.
    if (spec.has(kNoCamera)) return kOk;
    // Whether a command writes is asked with its arguments, so the same command can be refused in
    // one form and allowed in another.
    if (m_readOnly && spec.writes(command)) {
        error = "the device root " + m_device.root + " is read-only: " + spec.name +
                " writes under it (the reading commands work)";
        return kBadInput;
    }
    // What depends on this module (its schemes, its settings, its tabs) is checked here as well, so that a
    // script stops before its first line runs rather than in its middle: the table's column of such checks.
    if (spec.moduleCheck != nullptr && !(this->*spec.moduleCheck)(command, options, error)) return kBadInput;
    return kOk;
}

bool Session::checkSchemeArgs(const Command& command, const RunOptions&, std::string& error) {
    // Without an argument the command only reports the scheme, and there is nothing to check.
    return command.args.empty() || checkScheme(command.args[0], error);
}

bool Session::checkRestoreArgs(const Command& command, const RunOptions&, std::string& error) {
    return checkRestore(command.args[0], error);
}

bool Session::checkTabArgs(const Command& command, const RunOptions&, std::string& error) {
    return command.args.empty() || checkTab(command.args[0], error);
}

bool Session::checkPairValues(const Command& command, const RunOptions& options, std::string& error) {
    // The option skips the comparison with the style only; the form of the pairs is still tested
    // when setPairs parses them again.
    if (options.unchecked) return true;
    std::vector<KeyVal> pairs;
    // The result is not tested here: setPairs parses the same arguments and returns kBadInput if
    // they are malformed. This step only holds the values against the style.
    parsePairs(command.args, pairs, error);
    for (const KeyVal& pair : pairs)
        if (!checkValue(pair.key, pair.value, options.optionHints, error)) return false;
    return true;
}

// Shared by the zoom and focus commands, which differ only in the key whose limits apply. Without
// an argument the command just reads the position.
bool Session::checkPositionValue(u32 key, const Command& command, const RunOptions& options, std::string& error) {
    if (options.unchecked || command.args.empty()) return true;
    long position = 0;
    parseNumber(command.args[0], INT32_MIN, INT32_MAX, position);
    return checkValue(key, static_cast<s32>(position), options.optionHints, error);
}

bool Session::checkZoomPositionValue(const Command& command, const RunOptions& options, std::string& error) {
    return checkPositionValue(KEY_MZ_POSITION, command, options, error);
}

bool Session::checkFocusPositionValue(const Command& command, const RunOptions& options, std::string& error) {
    return checkPositionValue(KEY_MF_POSITION, command, options, error);
}

bool Session::checkScheme(const std::string& arg, std::string& error) const {
    // The number of user schemes is also the number of the factory scheme. With four user schemes,
    // 0 to 3 are theirs, 4 is the factory scheme and 5 is refused.
    const long schemes = static_cast<long>(g_stSysConf.nSchemeSum);
    long wanted = 0;
    parseNumber(arg, INT32_MIN, INT32_MAX, wanted);
    // The library would only report an out-of-range scheme; refuse it before it is asked.
    if (wanted >= 0 && wanted <= schemes) return true;
    error = "scheme " + arg + " is out of range: this module has user schemes 0.." + std::to_string(schemes - 1) +
            " and the factory scheme " + std::to_string(schemes);
    return false;
}

bool Session::checkRestore(const std::string& arg, std::string& error) {
    u32 key = 0;
    if (!parseKey(arg, key, error)) return false;
    // Looks in the merged style rather than the adapted one, since that names every setting and
    // not just those offered now.
    if (mergedStyle().find(key)) return true;
    error = keyLabel(key) + " (" + std::to_string(key) + ") is not a setting of this module";
    return false;
}

bool Session::checkTab(const std::string& arg, std::string& error) {
    // Parses the document anew instead of using the kept view, as the controls command does too,
    // so that both decide by the same tabs.
    StyleView view;
    if (!view.parse(m_controller.getUIStyleFile(), error)) return true;  // controls itself says it does not parse
    const std::string wanted = lowered(arg);
    std::string known;
    for (const Tab& tab : view.tabs()) {
        // A tab is found by its key or its name, in any mixture of capitals; the message below
        // lists only the keys.
        if (lowered(tab.key) == wanted || lowered(tab.name) == wanted) return true;
        known += (known.empty() ? "" : ", ") + tab.key;
    }
    error = "no tab " + quoted(arg) + " in this style (tabs: " + known + ")";
    return false;
}

Status Session::run(const Command& command, Output& out, const RunOptions& options, std::string& error) {
    // Checks again even if the caller has already done so, because the handlers rely on arguments
    // that passed.
    const Status checked = check(command, options, error);
    if (checked != kOk) return checked;
    const CommandSpec& spec = *findCommand(command.name);
    Call call{command, out, options, error};
    // A local command runs as a plain function and returns here, so the ISP log is left as it was
    // and the flush below is not reached.
    if (spec.local) return spec.local(call);
    // The log shows what the previous command caused; every other command starts it afresh, but a wait,
    // which may run beside another client's command, leaves that command's calls alone.
    if (!spec.has(kKeepsIspLog) && !spec.has(kUnlocked)) simisp::clearCalls();
    const Status result = (this->*spec.handler)(call);
    // Flushed whatever the result, so that output printed before a failure still appears.
    out.flush();
    return result;
}

// The machine, the module and the root.
void Session::addDeviceRows(Table& table) const {
    const std::string name = m_device.name.empty() ? "(own machine)" : m_device.name;
    table.add({"device", name + "  (type " + std::to_string(m_device.type) + ", " + m_device.hardwareModel + ", " +
                             m_device.hardwareCode + ")"});
    table.add({"module", std::to_string(m_device.module.getModuleId()) + "  " + m_device.module.getDetail()});
    // The lookup gives null for a type the library does not know, and the row then says so instead
    // of naming style files.
    const DeviceKind* kind = findDeviceKind(m_device.type);
    table.add({"style", kind != nullptr ? std::string(kind->szStyleFile) + ", " + kind->szDiversityFile
                                        : "none: the library knows no device type " + std::to_string(m_device.type)});
    table.add({"ISP config", m_device.ispConfig});
    table.add({"root", m_device.root});
}

// The current scheme, the scheme mode and the rules the sensor thread switches by.
void Session::addSchemeRows(Table& table) {
    const u32 schemes = g_stSysConf.nSchemeSum;
    const int current = currentScheme();
    // With four user schemes and scheme 4 current, the cell reads "4 (the factory scheme)  (user
    // schemes 0..3, factory 4)".
    std::string schemeText = std::to_string(current);
    if (current >= 0 && static_cast<u32>(current) == schemes) schemeText += " (the factory scheme)";
    schemeText += "  (user schemes 0.." + std::to_string(static_cast<int>(schemes) - 1) + ", factory " +
                  std::to_string(schemes) + ")";
    table.add({"scheme", schemeText});
    // Preset to automatic, which is what the row shows if the controller sets nothing.
    int mode = 1;
    m_controller.getParamMode(mode);
    table.add({"mode", mode == 0 ? "manual" : "auto"});
    table.add({"rules", scheduleRules()});
}

// Asks the library's own test with the device type and the module's detail, so the text follows
// the rule set chosen there.
std::string Session::scheduleRules() const {
    const bool plateRules = isLprMode(m_device.type, m_device.module.getDetail().c_str());
    return plateRules ? "plate recognition: day scheme 0, night scheme 1, timed schemes first"
                      : "timed schemes, else scheme 0";
}

std::vector<SchemeWindow> Session::memoryWindows() {
    std::vector<SchemeWindow> windows;
    for (u32 s = 0; s < g_stSysConf.nSchemeSum; ++s) {
        // Same slots as in storedWindows, read from memory, so changes not yet stored are
        // included. A key the scheme lacks leaves its slot at 0, and a zero enable slot skips the
        // scheme.
        u32 v[5] = {0, 0, 0, 0, 0};
        for (u32 i = 0; i < 5; ++i) m_controller.getKeyValFromCache(s, KEY_SCHEME_ENABLE + i, v[i]);
        if (v[0] == 0) continue;
        windows.push_back({static_cast<int>(s), {static_cast<s32>(v[1]), static_cast<s32>(v[2]), static_cast<s32>(v[3]),
                                                 static_cast<s32>(v[4])}});
    }
    return windows;
}

std::vector<std::string> Session::windowWarnings(bool stored) {
    // Stored windows tell what the next start will meet, those in memory what applies now; the
    // search for hidden windows is the same.
    return hiddenWindows(stored ? storedWindows(g_stSysConf.nSchemeSum) : memoryWindows());
}

std::vector<Session::Span> Session::scheduleSpans() {
    const std::vector<SchemeWindow> windows = memoryWindows();
    std::vector<Span> spans;
    // Walks the day minute by minute and joins neighbours with the same scheme. If scheme 1 holds
    // from 08:00 through 17:59 and nothing else is timed, the spans are 0-480 without a scheme,
    // 480-1080 for scheme 1 and 1080-1440 without.
    for (int minute = 0; minute < 24 * 60; ++minute) {
        // Turns minutes since midnight into the form the window test reads: 1110 becomes 1830.
        const int t = (minute / 60) * 100 + minute % 60;
        // Stays -1 for a minute that no timed window holds; the span says only that, not which
        // scheme the other rules then choose.
        int scheme = -1;
        for (const SchemeWindow& window : windows)
            if (holds(window, t)) {
                scheme = window.scheme;
                break;
            }
        // The end is exclusive and each span starts where the previous one ended, so together they
        // cover the whole day without a gap.
        if (spans.empty() || spans.back().scheme != scheme) spans.push_back({minute, minute + 1, scheme});
        else spans.back().end = minute + 1;
    }
    return spans;
}

// The windows as stored: what the next start will schedule by.
void Session::addStoredWindowRows(Table& table) const {
    // Read from the files and not from memory, so a window that was set but not flushed is missing
    // here.
    const std::vector<SchemeWindow> stored = storedWindows(g_stSysConf.nSchemeSum);
    std::string windows;
    for (const SchemeWindow& window : stored)
        windows += (windows.empty() ? "" : ", ") + std::to_string(window.scheme) + " " + windowText(window);
    table.add({"timed", windows.empty() ? "(no timed scheme stored)" : windows + "  (stored)"});
    for (const std::string& note : hiddenWindows(stored)) table.add({"", "warning: " + note});
}

// The device clock, and what the ISP and the library answer now.
void Session::addIspRows(Table& table) {
    const QVDateTime now = QVDeviceTime::getCurrentTime();
    table.add({"clock", clockText(now.hour, now.minute) + (m_clockPinned ? "  (pinned)" : "  (running)")});
    int state = 0;
    // The result is kept because state stays 0 when the ISP does not answer, which would otherwise
    // read as day.
    const bool stateRead = m_controller.getDNMode(state);
    const std::string stateText = state == 0 ? "day (0)" : "night (" + std::to_string(state) + ")";
    table.add({"day/night", stateRead ? stateText : "(the ISP did not answer)"});
    // Both flags start as hidden, and that is what is shown if the controller leaves them alone.
    bool wdr = false, beaway = false;
    m_controller.getShowWDRFalg(wdr);
    m_controller.getShowBeawayFalg(beaway);
    table.add({"show flags",
               std::string("WDR ") + (wdr ? "shown" : "hidden") + ", beaway " + (beaway ? "shown" : "hidden")});
    std::string version;
    table.add({"ISP version", m_controller.getCameraVerInf(version) ? version : "(the ISP did not answer)"});
}

Status Session::status(Call& call) {
    // All rows are collected before anything is printed, so the column widths fit the rows of all
    // four groups.
    Table table;
    addDeviceRows(table);
    addSchemeRows(table);
    addStoredWindowRows(table);
    addIspRows(table);
    table.add({"debug", debugLevelText("  ")});
    table.print(call.out);
    return kOk;
}

Status Session::controls(Call& call) {
    StyleView view;
    if (!view.parse(m_controller.getUIStyleFile(), call.error)) {
        call.error = "the style document does not parse: " + call.error;
        return kFailed;
    }
    // Empty when no tab was asked for, which shows them all. The comparison below is the one
    // checkTab makes, by key or name.
    const std::string wanted = call.command.args.empty() ? "" : lowered(call.command.args[0]);

    // The blank after "VALUE" stands above the marker column, so the right-aligned heading lines
    // up with the digits.
    Table table({"KEY", "ID", "NAME", "TYPE", "VALUE ", "DEFAULT", "CHOICES"});
    table.rightAlign(1);
    table.rightAlign(4);
    table.rightAlign(5);
    bool changed = false;
    for (const Tab& tab : view.tabs()) {
        if (!wanted.empty() && lowered(tab.key) != wanted && lowered(tab.name) != wanted) continue;
        table.addHeading(tab.name + (tab.key.empty() ? "" : "  [" + tab.key + "]"));
        for (const Control& control : tab.controls) {
            // A control without a value has nothing to read or compare, so it becomes a note in a
            // single cell.
            if (!control.hasValue) {
                table.add({"note: " + control.name});
                continue;
            }
            int value = 0;
            // Every value carries a marker column, so the digits stay aligned.
            std::string current = "? ";
            // A failed read leaves "? " in the cell. Otherwise a value of 50 with a default of 40
            // shows "50*", and 40 shows "40 ".
            if (m_controller.getParameter(static_cast<int>(control.id), value)) {
                current = std::to_string(value) + (value != control.value ? "*" : " ");
                changed = changed || value != control.value;
            }
            table.add({keyLabel(control.id), std::to_string(control.id), control.name, control.type, current,
                       std::to_string(control.value), describeChoices(control)});
        }
    }
    table.print(call.out, 2);
    // The legend is printed only if at least one star was.
    if (changed) call.out.line("* differs from the default");
    return kOk;
}

// Differs from send only in the flag: a set is recorded in the current scheme, a send goes to the
// ISP alone.
Status Session::set(Call& call) { return setPairs(call, true); }

Status Session::send(Call& call) { return setPairs(call, false); }

Status Session::setPairs(Call& call, bool cache) {
    std::vector<KeyVal> pairs;
    if (!parsePairs(call.command.args, pairs, call.error)) return kBadInput;
    // The pairs are written out again from their parsed form, so names typed by the user reach the
    // library as key numbers.
    const int result = m_controller.setParameters(pairsText(pairs), cache);
    if (result != SNS_SUCCESS) {
        // A failed result is the negated key that was refused: -65 stands for key 65.
        const u32 key = static_cast<u32>(-result);
        call.error = "the ISP refused " + keyLabel(key) + " (" + std::to_string(key) +
                "); the settings after it were not applied";
        return kFailed;
    }
    const StyleView& names = mergedStyle();
    Table table = valueTable();
    // The factory scheme records nothing: what the ISP was sent is all there is, until a scheme is applied.
    const int current = currentScheme();
    // A negative scheme is ruled out before the cast, which would turn it into a huge number and
    // pass for the factory scheme.
    const bool factory = current >= 0 && static_cast<u32>(current) >= g_stSysConf.nSchemeSum;
    for (const KeyVal& pair : pairs) {
        // Starts with the value sent, which stays when the read below is skipped or fails.
        int value = pair.value;
        // A recorded setting is shown as the scheme now holds it: a handler may have adjusted it.
        if (cache && !factory) m_controller.getParameter(static_cast<int>(pair.key), value);
        addValueRow(table, names, pair.key, value);
    }
    // The raw form repeats the pairs as they were sent; only the table shows values a handler
    // adjusted.
    if (call.options.raw) call.out.line(pairsText(pairs));
    else table.print(call.out);
    if (cache && factory)
        call.out.print("sent only: scheme %d is the factory scheme, which records and stores nothing (its own "
                       "values come back when a scheme is applied)\n", current);
    return kOk;
}

Status Session::get(Call& call) {
    std::vector<u32> keys;
    if (!parseKeys(call.command.args, keys, call.error)) return kBadInput;
    // Builds the list the library reads: keys 65 and 66 give "(65,66)".
    std::string ids = "(";
    for (size_t i = 0; i < keys.size(); ++i) ids += (i ? "," : "") + std::to_string(keys[i]);
    ids += ")";
    std::string answer;
    if (!m_controller.getParameters(ids, answer)) {
        call.error = "the library refused the id list " + ids;
        return kFailed;
    }
    // Parsed in the raw form too, because the search for missing keys below needs the pairs.
    const std::vector<KeyVal> pairs = pairsOf(answer);
    if (call.options.raw) {
        call.out.line(answer);
    } else {
        const StyleView& names = mergedStyle();
        Table table = valueTable();
        for (const KeyVal& pair : pairs) addValueRow(table, names, pair.key, pair.value);
        table.print(call.out);
    }
    // The library leaves out the keys it could not read.
    for (u32 key : keys) {
        bool read = false;
        for (const KeyVal& pair : pairs) read = read || pair.key == key;
        if (!read) {
            // The values that could be read are already printed by now; the error names the first
            // missing key in the order asked.
            call.error = keyLabel(key) + " (" + std::to_string(key) +
                    ") could not be read: the scheme lacks it and the ISP refused it";
            return kFailed;
        }
    }
    return kOk;
}

Status Session::all(Call& call) {
    std::string answer;
    if (!m_controller.getAllParameters(answer)) {
        call.error = "no scheme is current yet";
        return kFailed;
    }
    // The raw form is the library's text alone, without the line that names the scheme.
    if (call.options.raw) {
        call.out.line(answer);
        return kOk;
    }
    const StyleView& names = mergedStyle();
    Table table({"KEY", "ID", "VALUE", "MEANING"});
    table.rightAlign(1);
    table.rightAlign(2);
    for (const KeyVal& pair : pairsOf(answer)) addValueRow(table, names, pair.key, pair.value);
    call.out.print("scheme %d\n", currentScheme());
    table.print(call.out);
    return kOk;
}

Status Session::restore(Call& call) {
    u32 key = 0;
    parseKey(call.command.args[0], key, call.error);
    const StyleView& names = mergedStyle();
    const int result = m_controller.restore(static_cast<int>(key));
    // Here the result is only compared with success, since one key was asked for and the message
    // can name it.
    if (result != SNS_SUCCESS) {
        call.error = "the ISP refused " + keyLabel(key) + " (" + std::to_string(key) + ")";
        return kFailed;
    }
    int value = 0;
    // Read back from the controller, because the restored value is the library's choice and not
    // something the caller gave.
    m_controller.getParameter(static_cast<int>(key), value);
    Table table = valueTable();
    addValueRow(table, names, key, value);
    table.print(call.out);
    return kOk;
}

Status Session::scheme(Call& call) {
    const long schemes = static_cast<long>(g_stSysConf.nSchemeSum);
    // Without an argument nothing is switched and the command just reports.
    if (!call.command.args.empty()) {
        long wanted = 0;
        parseNumber(call.command.args[0], INT32_MIN, INT32_MAX, wanted);
        // The library makes the scheme current even when the ISP refused some of its settings, and says so.
        if (!m_controller.setParamScheme(static_cast<int>(wanted))) {
            // The number is read back instead of repeating the argument, because a failed result
            // does not mean that the old scheme stayed.
            call.error = "scheme " + std::to_string(currentScheme()) +
                         " is current, but the ISP refused some of its settings (isp-log shows which)";
            return kFailed;
        }
    }
    int mode = 1;
    m_controller.getParamMode(mode);
    // Read after any switch, so in automatic mode it can already be a scheme the schedule has
    // chosen since.
    const int current = currentScheme();
    call.out.print("scheme %d%s%s\n", current, current == schemes ? " (the factory scheme)" : "",
                !call.command.args.empty() && mode != 0 ? "  (mode auto: the schedule may switch again within a second)"
                                                    : "");
    return kOk;
}

Status Session::mode(Call& call) {
    if (!call.command.args.empty()) {
        // Both the word and the number 1 mean automatic; whatever else reaches this line selects
        // manual.
        const bool automatic = call.command.args[0] == "auto" || call.command.args[0] == "1";
        m_controller.setParamMode(automatic ? 1 : 0);
    }
    int mode = 1;
    // Read back, so the answer is the controller's state and not an echo of the argument.
    m_controller.getParamMode(mode);
    call.out.print("mode %s\n", mode == 0 ? "manual" : "auto");
    return kOk;
}

Status Session::flush(Call& call) {
    // Taken before the flush, so the messages name the scheme that was current when storing began
    // even if the schedule switches meanwhile.
    const int current = currentScheme();
    forgetFileFailures();
    const int result = m_controller.flush();
    // Collected right after the flush, before the check below reads scheme files and could leave a
    // failure of its own.
    const std::string cause = fileFailureText();
    if (current < 0 || static_cast<u32>(current) >= g_stSysConf.nSchemeSum) {
        // Nothing was stored, which is what exit status 1 says of a flush.
        call.error = "scheme " + std::to_string(current) + " is the factory scheme, which is never stored: " +
                     "nothing was stored (choose one of the user schemes 0.." +
                     std::to_string(static_cast<int>(g_stSysConf.nSchemeSum) - 1) + " to store settings)";
        return kFailed;
    }
    const std::string path = schemePath(current);
    // A reported success is not enough: the file is read back and must hold exactly the pairs in
    // memory.
    if (result == SNS_SUCCESS && holdsScheme(current)) {
        call.out.print("stored scheme %d in %s\n", current, path.c_str());
        return kOk;
    }
    // The three window results mean that the library refused the schedule's bounds. Anything else,
    // including a success the file does not bear out, is reported as a failure to write, with the
    // cause if one was kept.
    if (result != SNS_WINDOW_BAD_START && result != SNS_WINDOW_BAD_END && result != SNS_WINDOW_NOT_ORDERED) {
        call.error = "scheme " + std::to_string(current) + " was not stored in " + path + ": " +
                     (result == SNS_SUCCESS ? std::string("the library reported success, but the file does not hold it")
                                            : "the library could not write it, result " + std::to_string(result)) +
                     cause + "; the settings stay in memory";
        return kFailed;
    }
    int v[4] = {0, 0, 0, 0};
    // Reads start hour, start minute, end hour and end minute by counting up from the first key,
    // so these four must stay consecutive.
    for (int i = 0; i < 4; ++i) m_controller.getParameter(KEY_SCHEME_START_HOUR + i, v[i]);
    const std::string window = boundText(v[0], v[1]) + "-" + boundText(v[2], v[3]);
    const char* why = result == SNS_WINDOW_BAD_START ? "it starts after 24:00"
                      : result == SNS_WINDOW_BAD_END ? "it ends after 24:00"
                                                     : "it does not start before it ends";
    call.error = "scheme " + std::to_string(current) + " was not stored: its window " + window + " is invalid, " + why +
            " (" + std::to_string(result) + ")";
    return kFailed;
}

Status Session::discard(Call& call) {
    const int current = currentScheme();
    // The factory scheme has no file to return to. That is answered as a plain statement with
    // success, unlike in flush, where the user expected something to be stored.
    if (current < 0 || static_cast<u32>(current) >= g_stSysConf.nSchemeSum) {
        call.out.print("scheme %d is the factory scheme: nothing is stored to go back to\n", current);
        return kOk;
    }
    if (!m_controller.resetToLastParameters()) {
        call.error = "the ISP refused a stored setting of scheme " + std::to_string(current);
        return kFailed;
    }
    call.out.print("scheme %d is back to its stored settings\n", currentScheme());
    return kOk;
}

Status Session::reset(Call& call) {
    // Clears older failures so that the hint below can only come from this reset.
    forgetFileFailures();
    const bool done = m_controller.resetParameters();
    const std::string hint = fileFailureText();
    // The kept view belongs to the settings before the reset; the next value check has to parse
    // the style again.
    m_adapted.reset();
    // Memory was filled anew, so later counts of unstored settings must start from this state.
    takeBaseline();
    // The library removes the scheme files and starts again: files it could not remove come back in memory.
    const std::vector<KeyVal> factory = schemeInMemory(g_stSysConf.nSchemeSum);
    // Two kinds of trouble are kept apart: schemes whose values in memory differ from the
    // factory's, and schemes that have the right values but whose file does not hold them.
    std::string kept, unwritten;
    for (u32 s = 0; s < g_stSysConf.nSchemeSum; ++s) {
        // If the factory scheme has key 65 at 20 and scheme 2 still has it at 30, this turns false
        // and scheme 2 joins the first list.
        bool factorySet = true;
        for (const KeyVal& pair : schemeInMemory(s)) {
            if (isScheduleKey(pair.key)) continue;  // each scheme's own
            for (const KeyVal& wanted : factory)
                if (wanted.key == pair.key && wanted.value != pair.value) factorySet = false;
        }
        std::string& list = !factorySet ? kept : unwritten;
        if (!factorySet || !holdsScheme(static_cast<int>(s))) list += (list.empty() ? "" : ", ") + std::to_string(s);
    }
    // Reported before anything else, because here the reset had no effect on those schemes, while
    // below only the storing failed.
    if (!kept.empty()) {
        // The numbers are joined by commas, so a list without one holds a single scheme and the
        // message uses the singular.
        const bool one = kept.find(',') == std::string::npos;
        call.error = "the factory settings did not take: the stored scheme" + std::string(one ? " " : "s ") + kept +
                     " came back, " + (one ? "its file" : "their files") + " could not be replaced" + hint;
        return kFailed;
    }
    // Either sign is enough: the library's own result, or a file that differs from memory when
    // read back.
    if (!done || !unwritten.empty()) {
        call.error = "the factory settings are applied, but " +
                     (unwritten.empty() ? std::string("the library reported a failure")
                                        : "the files of scheme " + unwritten + " do not hold them" + hint) +
                     "; scheme " + std::to_string(currentScheme()) + " is current";
        return kFailed;
    }
    call.out.print("factory settings: every scheme file was made afresh; scheme %d\n", currentScheme());
    return kOk;
}

Status Session::style(Call& call) {
    const std::string text = m_controller.getUIStyleFile();
    // The document goes through "%s" because a percent sign in it would otherwise be taken as a
    // format.
    call.out.print("%s", text.c_str());
    // Ends the answer with a line break when the document itself does not.
    if (!text.empty() && text.back() != '\n') call.out.line("");
    return kOk;
}

Status Session::range(Call& call) {
    u32 key = 0;
    if (!parseKey(call.command.args[0], key, call.error)) return kBadInput;
    int defaultValue = 0;
    std::string offers;
    // Fills two things: the default, and the offered values as text, which is split into rows
    // further down.
    if (!m_controller.getSensorParamRange(static_cast<int>(key), defaultValue, offers)) {
        call.error = "the ISP offers no values for " + keyLabel(key) + " (" + std::to_string(key) +
                     "): it does not list the command among its dynamic parameters";
        return kFailed;
    }
    if (call.options.raw) {
        call.out.print("default=%d offers=%s\n", defaultValue, offers.c_str());
        return kOk;
    }
    const StyleView& names = mergedStyle();
    const std::string defaultName = names.choiceName(key, defaultValue);
    // The temporary string behind c_str lives until the end of the whole call, so the pointer is
    // valid while print runs.
    call.out.print("%s (%u)  default %d%s\n", keyLabel(key).c_str(), key, defaultValue,
                defaultName.empty() ? "" : (" (" + defaultName + ")").c_str());
    Table table;
    table.rightAlign(0);
    // The offers are numbers separated by blanks; reading stops at the end or at the first word
    // that is no number.
    std::istringstream values(offers);
    long value = 0;
    while (values >> value) table.add({std::to_string(value), names.choiceName(key, value)});
    if (table.empty()) call.out.line("  (nothing offered)");
    table.print(call.out, 2);
    return kOk;
}

Status Session::lens(Call& call) {
    // One handler serves the focus, zoom and iris commands, and the command's name tells which.
    const std::string& what = call.command.name;
    const std::string& way = call.command.args[0];
    bool done = false;
    // Only the first word of each pair is compared; any other word selects the opposite direction,
    // so the argument has to be checked before.
    if (what == "focus") done = way == "near" ? m_controller.focusNear() : m_controller.focusFar();
    else if (what == "zoom") done = way == "in" ? m_controller.zoomIn() : m_controller.zoomOut();
    else done = way == "up" ? m_controller.irisUp() : m_controller.irisDown();
    if (!done) {
        call.error = "the ISP refused the step " + what + " " + way;
        return kFailed;
    }
    call.out.print("%s %s\n", what.c_str(), way.c_str());
    return kOk;
}

Status Session::zoomPosition(Call& call) {
    // Moves only when a position was given; in both cases the position is then read back, so the
    // answer is where the lens reports to be.
    if (!call.command.args.empty()) {
        long position = 0;
        parseNumber(call.command.args[0], INT32_MIN, INT32_MAX, position);
        if (!m_controller.setZoomValue(static_cast<int>(position))) {
            call.error = "the ISP refused the zoom position " + call.command.args[0];
            return kFailed;
        }
    }
    int position = 0;
    int ratio = -1;
    if (!m_controller.getZoomValue(position, ratio)) {
        call.error = "the ISP did not tell the zoom position";
        return kFailed;
    }
    // The ratio is in thousandths: 2500 prints as 2.500x, with the remainder padded to three
    // digits. A negative ratio means that no magnification is known for this position.
    if (ratio < 0)
        call.out.print("zoom position %d  (beyond the magnification table)\n", position);
    else
        call.out.print("zoom position %d  magnification %d.%03dx\n", position, ratio / 1000, ratio % 1000);
    return kOk;
}

Status Session::focusPosition(Call& call) {
    // Works like zoomPosition, without a magnification: an optional move, then a read of the
    // position reported.
    if (!call.command.args.empty()) {
        long position = 0;
        parseNumber(call.command.args[0], INT32_MIN, INT32_MAX, position);
        if (!m_controller.setFocusValue(static_cast<int>(position))) {
            call.error = "the ISP refused the focus position " + call.command.args[0];
            return kFailed;
        }
    }
    int position = 0;
    if (!m_controller.getFocusValue(position)) {
        call.error = "the ISP did not tell the focus position";
        return kFailed;
    }
    call.out.print("focus position %d\n", position);
    return kOk;
}

Status Session::daynight(Call& call) {
    int state = 0;
    // Tested before printing, since the preset 0 would otherwise be reported as day.
    if (!m_controller.getDNMode(state)) {
        call.error = "the ISP did not tell its day/night state";
        return kFailed;
    }
    call.out.print("%s (%d)\n", state == 0 ? "day" : "night", state);
    return kOk;
}

Status Session::clock(Call& call) {
    if (!call.command.args.empty()) {
        int hour = 0, minute = 0;
        if (call.command.args[0] == "free") {
            // m_clockPinned has to change together with the simulated clock: it is what the status
            // and clock answers print as pinned or running.
            simhost::unpinClock();
            m_clockPinned = false;
        } else {
            parseClock(call.command.args[0], hour, minute);
            simhost::pinClock(hour, minute);
            m_clockPinned = true;
        }
    }
    // Read through the device clock after the change, so the answer shows the time that the
    // library's code gets.
    const QVDateTime now = QVDeviceTime::getCurrentTime();
    call.out.print("clock %s%s\n", clockText(now.hour, now.minute).c_str(), m_clockPinned ? " (pinned)" : " (running)");
    return kOk;
}

Status Session::wait(Call& call) {
    double seconds = 0;
    parseSeconds(call.command.args[0], seconds);
    // Device seconds: the sensor thread's waits are scaled by the same factor. A stopping server cuts it short.
    using Clock = std::chrono::steady_clock;
    // A steady clock is used because the device clock may be pinned and would then never reach the
    // end. With a scale of 0.1, ten device seconds last one real second.
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(seconds * simhost::waitScale()));
    // Sleeps in slices of at most 20 ms so that an interruption is noticed soon; the last slice is
    // cut to the time left. An interrupted wait still ends with success.
    while (!m_interrupted && Clock::now() < end)
        std::this_thread::sleep_for(std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(20)));
    return kOk;
}

// Renders and writes without the camera: the picture's settings are a copy of the ISP's records.
Status Session::snapshot(Call& call) {
    const std::string& file = call.command.args[0];
    // PNG stays in force unless the file name sets another format.
    simpicture::ImageFormat format = simpicture::ImageFormat::Png;
    simpicture::formatFromName(file, format);
    int width = kSnapshotWidth, height = kSnapshotHeight;
    if (call.command.args.size() > 1) parseSize(call.command.args[1], width, height, call.error);
    std::vector<uint8_t> bytes;
    // The qualifier is needed because the member of the same name hides the free function. The
    // file is written only after the whole frame has been encoded, so a failed rendering does not
    // touch an existing file.
    if (!sensorsim::snapshot(width, height, format, bytes, call.error) || !simpicture::writeWhole(file, bytes, call.error))
        return kFailed;
    call.out.print("wrote %s: %dx%d %s, %zu bytes\n", file.c_str(), width, height,
                   format == simpicture::ImageFormat::Jpeg ? "JPEG" : "PNG", bytes.size());
    return kOk;
}

Status Session::ispDaynight(Call& call) {
    const int state = call.command.args[0] == "1" ? 1 : 0;
    // Changes the simulated ISP directly, not through the controller, so the library finds out
    // only when it asks for the state.
    simisp::setDayNight(state);
    call.out.print("the ISP reports %s (%d)\n", state ? "night" : "day", state);
    return kOk;
}

Status Session::debug(Call& call) {
    // The library's path is mapped to its place on the host, which is where the removal must
    // happen.
    const std::string path = hostPath(kDebugFile);
    if (!call.command.args.empty()) {
        std::error_code failure;
        if (call.command.args[0] == "off") {
            // With an error code passed, the removal does not throw, and a missing file is no
            // error. The state read back at the end shows what is in force.
            fs::remove(path, failure);
        } else {
            // The command's check has read both as whole numbers.
            long level = 0, abortSwitch = 0;
            parseNumber(call.command.args[0], INT32_MIN, INT32_MAX, level);
            // Without a second argument the abort switch is written as off, whatever it was
            // before.
            if (call.command.args.size() > 1) parseNumber(call.command.args[1], INT32_MIN, INT32_MAX, abortSwitch);
            forgetFileFailures();
            if (writeDebugLevel(static_cast<s32>(level), static_cast<s32>(abortSwitch)) != 0) {
                call.error = std::string("cannot write ") + kDebugFile + " under the device root" + fileFailureText();
                return kFailed;
            }
        }
    }
    call.out.line("debug " + debugLevelText(" "));
    return kOk;
}

Status Session::ispLog(Call& call) {
    // Takes a copy and then empties the log, so a second call shows only what came after the
    // first.
    const std::vector<simisp::Call> calls = simisp::calls();
    simisp::clearCalls();
    if (call.options.raw) {
        for (const simisp::Call& sent : calls) call.out.line(simisp::formatCall(sent));
        return kOk;
    }
    // The key as get and set name it, and the ISP command that carried it: the two differ for a few keys.
    Table table({"DIR", "KEY", "ID", "CMD", "SENT", "RESULT"});
    table.rightAlign(2);
    table.rightAlign(3);
    for (const simisp::Call& sent : calls) {
        const std::string direction = directionName(sent.direction);
        // What the ISP received: the words of a set or correction; a get's words are only the caller's preset.
        std::string words;
        // One word prints bare, as "5"; several are put in parentheses, as "(1,2)". For other
        // directions the cell shows "-".
        if (sent.direction == IA_CMD_OPT_SET || sent.direction == IA_CMD_OPT_CORRECT_PARAM) {
            for (size_t i = 0; i < sent.words.size(); ++i) words += (i ? "," : "") + std::to_string(sent.words[i]);
            if (sent.words.size() > 1) words = "(" + words + ")";
        }
        u32 key = 0;
        // A command that belongs to a setting is shown under the setting's name and number; any
        // other gets the command's own name and "-" as its number.
        const bool isKey = keyOfCommand(sent.command, key);
        const std::string name = isKey ? keyName(key) : commandName(sent.command);
        table.add({direction, name.empty() ? "-" : name, isKey ? std::to_string(key) : "-",
                   std::to_string(sent.command), words.empty() ? "-" : words,
                   sent.result == 0 ? "ok" : "failed (" + std::to_string(sent.result) + ")"});
    }
    // An empty log prints no table heading, only the line with the count of 0.
    if (!calls.empty()) table.print(call.out);
    call.out.print("%zu ISP command%s\n", calls.size(), calls.size() == 1 ? "" : "s");
    return kOk;
}

}  // namespace sensorsim
