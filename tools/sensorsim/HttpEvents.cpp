// The panel's state of the camera and its numbering: taken after every command the panel runs and, for the
// changes made elsewhere, by a watch that looks at the camera a few times a second.
#include "HttpEvents.h"

#include <sys/random.h>

#include "Parse.h"
#include "QVDeviceTime.h"
#include "simisp.h"

namespace sensorsim {
namespace {

// Compact text on one line. Bytes that are not valid UTF-8 become the replacement character; with
// the default handler dump would throw on them.
std::string serialized(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// JSON object names are text, so key 12 becomes "12"; if a key comes twice, the later pair wins.
json valuesOf(const std::vector<KeyVal>& pairs) {
    json values = json::object();
    for (const KeyVal& pair : pairs) values[std::to_string(pair.key)] = pair.value;
    return values;
}

}  // namespace

// Made once, on the first call, and the same until the process ends; the language makes that first
// call safe from several threads at once.
const std::string& panelRun() {
    static const std::string run = [] {
        unsigned char bytes[8] = {0};
        // A failed or short read falls back to the steady clock's count, cut into bytes from the
        // lowest up.
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
            for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(now >> (8 * i));
        }
        static const char kHex[] = "0123456789abcdef";
        std::string text;
        // High half first: byte 0x3f adds "3f", so eight bytes give 16 digits.
        for (unsigned char byte : bytes) text += std::string(1, kHex[byte >> 4]) + kHex[byte & 15];
        return text;
    }();
    return run;
}

// Reads the session and its controller without a lock of its own, so the caller must hold the
// camera.
json panelStatus(Session& session, const std::vector<std::string>& machines) {
    ISensorController& controller = session.controller();
    const Device& device = session.device();
    int scheme = -1, mode = 1;
    controller.getParamScheme(scheme);
    controller.getParamMode(mode);
    // User schemes are numbered from 0, and the number after the last is the factory scheme: with
    // a count of 4, users have 0 to 3 and factoryScheme is 4.
    const u32 schemes = g_stSysConf.nSchemeSum;
    json windows = json::array();
    for (u32 s = 0; s < schemes; ++s) {
        u32 v[5] = {0, 0, 0, 0, 0};
        // Five keys in a row from KEY_SCHEME_ENABLE: enabled, start hour, start minute, end hour,
        // end minute.
        for (u32 i = 0; i < 5; ++i) controller.getKeyValFromCache(s, KEY_SCHEME_ENABLE + i, v[i]);
        windows.push_back({{"scheme", s},
                           {"enabled", v[0] != 0},
                           {"start", clockText(static_cast<int>(v[1]), static_cast<int>(v[2]))},
                           {"end", clockText(static_cast<int>(v[3]), static_cast<int>(v[4]))}});
    }
    json spans = json::array();
    for (const Session::Span& span : session.scheduleSpans())
        spans.push_back({{"start", span.start}, {"end", span.end}, {"scheme", span.scheme}});
    // Only the hour and minute go into the state, so a running clock alone changes its text once a
    // minute, not at every look.
    const QVDateTime now = QVDeviceTime::getCurrentTime();
    // The simulated ISP's own state, read without an ISP call so that following it leaves the log alone.
    const int dayNight = simisp::value(IA_CMD_DN_STATE);
    return {{"device",
             {{"name", device.name},
              {"type", device.type},
              {"hardwareModel", device.hardwareModel},
              {"hardwareCode", device.hardwareCode},
              {"root", device.root}}},
            {"module", {{"id", device.module.getModuleId()}, {"detail", device.module.getDetail()}}},
            {"modules", device.moduleIds},
            {"machines", machines},
            {"scheme", scheme},
            {"userSchemes", schemes},
            {"factoryScheme", schemes},
            {"mode", mode == 0 ? "manual" : "auto"},
            {"windows", windows},
            {"rules", session.scheduleRules()},
            {"spans", spans},
            {"warnings", session.windowWarnings(false)},
            {"storedWarnings", session.windowWarnings(true)},
            {"clock", {{"time", clockText(now.hour, now.minute)}, {"pinned", session.clockPinned()}}},
            {"daynight", {{"state", dayNight}, {"name", dayNight == 0 ? "day" : "night"}}},
            {"readOnly", session.readOnly()},
            {"unstored", session.unstoredSettings()}};
}

PanelEvents::PanelEvents(Inspect inspect, std::function<std::vector<std::string>()> machines)
    : m_inspect(std::move(inspect)), m_listMachines(std::move(machines)) {}

PanelEvents::~PanelEvents() { stop(); }

// Starts at most one thread, and none once stop has been called.
void PanelEvents::watch(std::chrono::milliseconds period) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_watch.joinable() || m_stopping) return;
    m_watch = std::thread([this, period] {
        std::unique_lock<std::mutex> hold(m_lock);
        while (!m_stopping) {
            // take locks m_lock itself, and a std::mutex cannot be locked twice by one thread:
            // holding it here would deadlock.
            hold.unlock();
            m_inspect([this](Session& session) { take(session); });
            hold.lock();
            // The changes take announces wake this wait too, but only m_stopping ends it before
            // the period is over.
            m_changed.wait_for(hold, period, [this] { return m_stopping; });
        }
    });
}

// May be called again, as the destructor does: the second call finds nothing to join. It waits for
// a look in progress to finish, so it must not run on the watch thread.
void PanelEvents::stop() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    // Joined with the lock released, since the watch needs it to see m_stopping and leave.
    if (m_watch.joinable()) m_watch.join();
}

// Builds the whole state and numbers it: the revision rises only when the text differs from the
// last take's, so repeated looks at an unchanged camera wake nobody.
json PanelEvents::take(Session& session) {
    if (!m_listed) {  // only ever on a thread that holds the camera: takes are one at a time
        m_machines = m_listMachines();
        m_listed = true;
    }
    ISensorController& controller = session.controller();
    int scheme = -1;
    controller.getParamScheme(scheme);
    json values = json::object();
    // The values as the scheme records them, read from its array: no ISP call.
    for (const Tab& tab : session.adaptedStyle().tabs())
        for (const Control& control : tab.controls) {
            if (!control.hasValue) continue;
            u32 value = 0;
            if (scheme >= 0 && controller.getKeyValFromCache(static_cast<u32>(scheme), control.id, value) >= 0)
                values[std::to_string(control.id)] = static_cast<s32>(value);
            else
                values[std::to_string(control.id)] = nullptr;
        }
    // What the scheme's file holds: null for the factory scheme, which has none, and for a file not there.
    json stored = nullptr;
    std::vector<KeyVal> pairs;
    if (scheme >= 0 && static_cast<u32>(scheme) < g_stSysConf.nSchemeSum && schemeFromFile(scheme, pairs))
        stored = valuesOf(pairs);
    json state = {{"run", panelRun()},
                  {"module", session.device().module.getModuleId()},
                  {"scheme", scheme},
                  {"status", panelStatus(session, m_machines)},
                  {"values", values},
                  {"stored", stored}};
    // Compared before the revision is added; with the number inside, every rise would itself count
    // as a change.
    const std::string text = serialized(state);
    std::lock_guard<std::mutex> hold(m_lock);
    if (text != m_last) {
        m_last = text;
        ++m_revision;
        // Waiters cannot go on until the lock is released, by which time m_latest holds the state
        // of this revision.
        m_changed.notify_all();
    }
    state["revision"] = m_revision;
    m_latest = state;
    return state;
}

// A copy made under the lock; null before the first take.
json PanelEvents::latest() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_latest;
}

// Returns 1 with the newest state, 0 when the time ran out and -1 when stopping; state is written
// only for 1. Revisions in between are skipped: a caller that saw 4 while the camera is at 6 gets
// 6 at once.
int PanelEvents::next(uint64_t seen, std::chrono::milliseconds most, json& state) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, most, [&] { return m_stopping || (m_revision > seen && !m_latest.is_null()); });
    if (m_stopping) return -1;
    if (m_revision <= seen || m_latest.is_null()) return 0;
    state = m_latest;
    return 1;
}

}  // namespace sensorsim
