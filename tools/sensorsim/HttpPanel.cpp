// The control panel's HTTP side: the embedded page, and a JSON API that turns each request into the command
// a sensorsim client would give, so every check and answer is the command's own.
#include "HttpPanel.h"

#include <httplib.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

#include "Camera.h"
#include "HttpEvents.h"
#include "HttpGuard.h"
#include "HttpPicture.h"
#include "KeyNames.h"
#include "PanelFiles.h"
#include "PanelRules.h"
#include "Parse.h"
#include "SensorDecimal.h"
#include "StyleView.h"
#include "simisp.h"

namespace sensorsim {
namespace {

// A request the panel cannot take: the HTTP status, a one-line reason for the page to show, and the camera's
// state after the refusal when a command was refused.
struct ApiError {
    int status;
    std::string reason;
    json state = nullptr;
    json results = nullptr;  // a refused set: what became of each key
};

// Everything the ISP was asked, numbered, kept apart from the call record that commands clear, so the page
// can follow it from any point and see the sensor thread's own calls too.
class IspLog {
public:
    void add(const simisp::Call& call) {
        // When and on whose behalf: a command's name, or nothing for the camera's own calls (the sensor thread).
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        const char* origin = commandOnThisThread();
        std::lock_guard<std::mutex> guard(m_lock);
        m_entries.push_back({++m_last, call, static_cast<int64_t>(now), origin});
        if (m_entries.size() > kKeep) m_entries.pop_front();
    }

    json since(uint64_t seen, size_t most) {
        std::lock_guard<std::mutex> guard(m_lock);
        json entries = json::array();
        uint64_t dropped = 0;
        if (!m_entries.empty() && seen + 1 < m_entries.front().number) dropped = m_entries.front().number - seen - 1;
        uint64_t next = seen;
        for (const Entry& entry : m_entries) {
            if (entry.number <= seen) continue;
            if (entries.size() >= most) break;
            const simisp::Call& call = entry.call;
            const std::string name = commandName(call.command);
            entries.push_back({{"number", entry.number},
                               {"direction", directionName(call.direction)},
                               {"command", call.command},
                               {"name", name},
                               {"words", call.words},
                               {"result", call.result},
                               {"time", entry.time},
                               {"origin", entry.origin}});
            next = entry.number;
        }
        if (next < seen) next = seen;
        return {{"run", panelRun()}, {"next", next}, {"dropped", dropped}, {"entries", entries}};
    }

private:
    static const size_t kKeep = 5000;
    struct Entry {
        uint64_t number;
        simisp::Call call;
        int64_t time;        // milliseconds since 1970, the host's clock
        const char* origin;  // the command's name (a literal of the command table), "" for the camera's own
    };
    std::mutex m_lock;
    std::deque<Entry> m_entries;
    uint64_t m_last = 0;
};

IspLog& ispLog() {
    static IspLog* log = new IspLog;  // never destroyed: the sensor thread may still call the ISP during exit
    return *log;
}

void observeCall(const simisp::Call& call) { ispLog().add(call); }

const size_t kMaxBody = 64 * 1024;

// Names and reasons may hold bytes that are no UTF-8 (a root folder's name, a key name as typed): they are
// sent with U+FFFD in their place rather than failing the answer.
std::string serialized(const json& answer) { return answer.dump(-1, ' ', false, json::error_handler_t::replace); }

int httpStatus(Status status) { return status == kOk ? 200 : status == kBadInput ? 422 : 409; }

// The request body as JSON; an empty body reads as an empty object. Only JSON is taken, which also keeps
// other web sites' plain form posts out.
json readBody(const httplib::Request& request, const std::string& text) {
    const std::string type = request.get_header_value("Content-Type");
    if (text.empty()) return json::object();
    if (type.compare(0, 16, "application/json") != 0)
        throw ApiError{400, "the body must be JSON, sent with Content-Type: application/json"};
    // The JSON reader takes a NUL for the end of its input and would read the object before it alone.
    if (text.find('\0') != std::string::npos) throw ApiError{400, "the body is not JSON: it holds a NUL byte"};
    try {
        json body = json::parse(text);
        if (!body.is_object()) throw ApiError{400, "the body must be a JSON object"};
        return body;
    } catch (const json::exception& failure) {
        // A syntax error, or a number no double holds (1e400).
        std::string reason = failure.what();
        if (reason.size() > 200) reason = reason.substr(0, 200) + "...";
        throw ApiError{400, "the body is not JSON: " + reason};
    }
}

const json& field(const json& body, const char* name, const char* what) {
    const auto it = body.find(name);
    if (it == body.end()) throw ApiError{400, std::string("the body needs \"") + name + "\": " + what};
    return *it;
}

long wholeNumber(const json& value, const std::string& name) {
    if (!value.is_number_integer()) throw ApiError{400, "\"" + name + "\" must be a whole number"};
    // Numbers from 2^63 on are held unsigned: read as signed they would wrap into range.
    const bool inRange = value.is_number_unsigned()
                             ? value.get<unsigned long long>() <= INT32_MAX
                             : value.get<long long>() >= INT32_MIN && value.get<long long>() <= INT32_MAX;
    if (!inRange) throw ApiError{400, "\"" + name + "\" is not a 32-bit number: " + value.dump()};
    return static_cast<long>(value.get<long long>());
}

std::string text(const json& value, const std::string& name) {
    if (!value.is_string()) throw ApiError{400, "\"" + name + "\" must be a string"};
    return value.get<std::string>();
}

// A command's answer as data: its tables (columns, empty for a table of fields, and rows) and its lines.
json answerJson(const std::vector<AnswerBlock>& answer) {
    json blocks = json::array();
    for (const AnswerBlock& block : answer) {
        if (block.table) {
            blocks.push_back({{"columns", block.columns}, {"rows", block.rows}});
        } else {
            json lines = json::array();
            for (const std::vector<std::string>& line : block.rows) lines.push_back(line.front());
            blocks.push_back({{"lines", lines}});
        }
    }
    return blocks;
}

// The argument of a command's route from the request's field, as the route reads it. The refusals name the
// field and what it holds.
std::string routeArgument(const ApiRoute& route, const json& from) {
    if (route.argument == kApiNoArgument) return "";
    const json& value = field(from, route.field, route.need);
    std::string argument;
    if (route.argument == kApiNumber) {
        argument = std::to_string(wholeNumber(value, route.field));
    } else {
        argument = text(value, route.field);
        if (argument.empty() || argument.find_first_of(" \t\r\n#") != std::string::npos)
            throw ApiError{400, "\"" + std::string(route.field) + "\" is " + route.need + ", not " + sensorsim::quoted(argument)};
    }
    if (route.values != nullptr) {
        std::stringstream offered(route.values);
        std::string one;
        bool found = false;
        while (std::getline(offered, one, '|')) found = found || one == argument;
        if (!found)
            throw ApiError{400, "\"" + std::string(route.field) + "\" is " + route.need + ", not " + sensorsim::quoted(argument)};
    }
    return argument;
}

// A GET's query as the fields a route reads: a number's decimal text as that number.
json queryFields(const ApiRoute& route, const httplib::Request& request) {
    json fields = json::object();
    if (route.field == nullptr || !request.has_param(route.field)) return fields;
    const std::string value = request.get_param_value(route.field);
    long number = 0;
    if (route.argument == kApiNumber && parseNumber(value, INT32_MIN, INT32_MAX, number)) fields[route.field] = number;
    else fields[route.field] = value;
    return fields;
}

// A control of the adapted style with its value as the current scheme records it (no ISP call), and the
// mode it takes effect in when it depends on another setting of the style.
json controlJson(const Control& control, ISensorController& controller, int scheme, const StyleView& view) {
    json item = {{"id", control.id}, {"key", keyName(control.id)}, {"name", control.name}, {"type", control.type}};
    if (!control.hasValue) {
        item["note"] = true;
        return item;
    }
    item["default"] = control.value;
    u32 value = 0;
    if (scheme >= 0 && controller.getKeyValFromCache(static_cast<u32>(scheme), control.id, value) >= 0)
        item["value"] = static_cast<s32>(value);
    else
        item["value"] = nullptr;
    if (!control.min.empty()) item["min"] = decimalToInt(control.min.c_str());
    if (!control.max.empty()) item["max"] = decimalToInt(control.max.c_str());
    json choices = json::array();
    for (const Choice& choice : control.choices) choices.push_back({{"value", choice.index}, {"name", choice.name}});
    if (!control.choices.empty()) item["choices"] = choices;
    const AppliesWhen* rule = appliesWhen(control.id);
    if (rule && view.find(rule->mode)) item["appliesWhen"] = {{"key", rule->mode}, {"values", rule->values}};
    return item;
}

// What the ISP received for a key during a command: the words of its last set, and the result.
struct Sent {
    bool sent = false;
    std::vector<s32> words;
    int result = 0;
};

Sent sentFor(u32 key, const std::vector<simisp::Call>& calls) {
    Sent found;
    u32 command = 0;
    if (!commandOfKey(key, command)) return found;
    for (const simisp::Call& call : calls)
        if (call.command == command && call.direction == IA_CMD_OPT_SET) {
            found.sent = true;
            found.words = call.words;
            found.result = call.result;
        }
    return found;
}

const std::chrono::milliseconds kWatchPeriod(200);
const std::chrono::milliseconds kHeartbeat(5000);
// Event streams open at once: each holds a connection for as long as its page is open, so at most half the
// connections follow the camera and the rest stay free for the pages' requests.
const size_t kMaxStreams = HttpLimits().maxConnections / 2;

}  // namespace

struct HttpPanel::Impl {
    explicit Impl(PanelHost& h)
        : host(h), server(guardOptions()),
          events([this](const std::function<void(Session&)>& look) { host.inspect(look); },
                 [this] { return host.machines(); }) {}

    // The panel's refusals: JSON with the reason for the API, a line of text for the page.
    static HttpGuardOptions guardOptions() {
        HttpGuardOptions options;
        options.service = "control panel";
        options.secret = true;
        options.cookie = "sensorsim-panel";
        options.refuse = [](const httplib::Request& request, httplib::Response& response, int status,
                            const std::string& reason) {
            response.status = status;
            if (request.path.compare(0, 5, "/api/") == 0)
                response.set_content(serialized({{"error", reason}}), "application/json");
            else
                response.set_content(reason + "\n", "text/plain; charset=utf-8");
        };
        return options;
    }

    PanelHost& host;
    GuardedServer server;
    PictureRoutes picture;  // snapshots and the preview: they never ask the host
    PanelEvents events;
    std::mutex streamLock;
    std::condition_variable streamEnded;
    size_t streams = 0;  // the event streams open now, under streamLock

    // Runs a command for the API: its form is checked here (a bad form is a malformed request), what the
    // session refuses keeps its own status. The answer carries the state the command left, taken before any
    // other client is served, and `after` may read more of it meanwhile.
    json command(const std::string& line, const std::function<void(Session&, Status)>& after = nullptr) {
        const Command parsed = splitCommand(line);
        std::string error;
        if (checkCommand(parsed, error) != kOk) throw ApiError{400, error};
        json state;
        Reply reply = host.run(line, [&](Session& session, Status done) {
            if (after) after(session, done);
            state = events.take(session);
        });
        if (reply.status != kOk) throw ApiError{httpStatus(reply.status), reply.error, state};
        std::string& answer = reply.out;
        while (!answer.empty() && answer.back() == '\n') answer.pop_back();
        return {{"message", answer}, {"answer", answerJson(reply.answer)}, {"state", state}};
    }

    json status() {
        json result;
        const std::vector<std::string> machines = host.machines();
        host.inspect([&](Session& session) { result = panelStatus(session, machines); });
        return result;
    }

    json state() {
        json result;
        host.inspect([&](Session& session) { result = events.take(session); });
        return result;
    }

    json style() {
        json result;
        host.inspect([&](Session& session) {
            ISensorController& controller = session.controller();
            int scheme = -1;
            controller.getParamScheme(scheme);
            // The style as the camera's checks hold values against it: adapted to the ISP once per start.
            const StyleView& view = session.adaptedStyle();
            json tabs = json::array();
            for (const Tab& tab : view.tabs()) {
                json controls = json::array();
                for (const Control& control : tab.controls)
                    controls.push_back(controlJson(control, controller, scheme, view));
                tabs.push_back({{"key", tab.key}, {"name", tab.name}, {"controls", controls}});
            }
            std::string version;
            controller.getCameraVerInf(version);
            result = {{"module", session.device().module.getModuleId()},
                      {"scheme", scheme},
                      {"ispVersion", version},
                      {"tabs", tabs}};
        });
        if (result["tabs"].empty()) throw ApiError{409, "the adapted style has no tabs: it does not parse"};
        return result;
    }

    // The values of the current scheme: every one, or those of ?ids=34,2384 (names or numbers).
    json values(const httplib::Request& request) {
        std::vector<u32> keys;
        if (request.has_param("ids")) {
            std::stringstream items(request.get_param_value("ids"));
            std::string item, error;
            while (std::getline(items, item, ',')) {
                u32 key = 0;
                if (!parseKey(item, key, error)) throw ApiError{400, error};
                keys.push_back(key);
            }
            if (keys.empty()) throw ApiError{400, "ids lists no key"};
        }
        json result;
        host.inspect([&](Session& session) {
            ISensorController& controller = session.controller();
            json values = json::object();
            if (keys.empty()) {
                std::string all;
                controller.getAllParameters(all);
                for (const KeyVal& pair : pairsOf(all)) values[std::to_string(pair.key)] = pair.value;
            }
            for (u32 key : keys) {
                int value = 0;
                if (controller.getParameter(static_cast<int>(key), value)) values[std::to_string(key)] = value;
                else values[std::to_string(key)] = nullptr;
            }
            int scheme = -1;
            controller.getParamScheme(scheme);
            result = {{"scheme", scheme}, {"values", values}};
        });
        return result;
    }

    // {"values": {"KEY_BRIGHTNESS": 60, "2384": 1}}: set and recorded in the current scheme, as `set` does.
    // Each result tells it as it is: what was asked, what the ISP received and whether it took it, what the
    // scheme records now and what its file holds (null on the factory scheme, which records nothing).
    json setValues(const json& body) {
        const json& values = field(body, "values", "an object of KEY: VALUE");
        if (!values.is_object() || values.empty())
            throw ApiError{400, "\"values\" must be a non-empty object of KEY: VALUE"};
        std::vector<KeyVal> pairs;
        std::string line = "set";
        for (auto it = values.begin(); it != values.end(); ++it) {
            KeyVal pair;
            std::string error;
            if (!parseKey(it.key(), pair.key, error)) throw ApiError{400, error};
            pair.value = static_cast<s32>(wholeNumber(it.value(), it.key()));
            pairs.push_back(pair);
            line += " " + std::to_string(pair.key) + "=" + std::to_string(pair.value);
        }
        json results = json::array();
        const auto report = [&](Session& session, Status done) {
            ISensorController& controller = session.controller();
            // The calls of this command: each command that runs starts the ISP's record afresh; one refused
            // by the checks ran none.
            const std::vector<simisp::Call> calls = done == kBadInput ? std::vector<simisp::Call>() : simisp::calls();
            int scheme = -1;
            controller.getParamScheme(scheme);
            const bool factory = scheme >= 0 && static_cast<u32>(scheme) >= g_stSysConf.nSchemeSum;
            std::vector<KeyVal> stored;
            const bool hasFile = !factory && scheme >= 0 && schemeFromFile(scheme, stored);
            for (const KeyVal& pair : pairs) {
                json item = {{"id", pair.key}, {"key", keyName(pair.key)}, {"requested", pair.value}};
                const Sent sent = sentFor(pair.key, calls);
                item["sent"] = sent.sent ? json(sent.words) : json(nullptr);
                item["taken"] = sent.sent && sent.result == 0;
                u32 value = 0;
                const bool recorded =
                    scheme >= 0 && controller.getKeyValFromCache(static_cast<u32>(scheme), pair.key, value) >= 0;
                item["value"] = recorded ? json(static_cast<s32>(value)) : json(nullptr);
                item["corrected"] = sent.sent && recorded && static_cast<s32>(value) != pair.value;
                json kept = nullptr;
                for (const KeyVal& file : stored)
                    if (hasFile && file.key == pair.key) kept = file.value;
                item["stored"] = kept;
                item["factory"] = factory;
                results.push_back(item);
            }
        };
        try {
            json result = command(line, report);
            result["results"] = results;
            return result;
        } catch (ApiError& error) {
            // A refusal by the ISP leaves the keys before the refused one applied: the results say so too.
            if (!results.empty()) error.results = results;
            throw;
        }
    }

    json device(const json& body) {
        const std::string machine = text(field(body, "device", "a machine name"), "device");
        int module = -1;
        if (body.contains("module") && !body["module"].is_null()) {
            module = static_cast<int>(wholeNumber(body["module"], "module"));
            if (module < 0) throw ApiError{400, "\"module\" must not be negative"};
        }
        std::string error;
        const Status status = host.restart(machine, module, error);
        json result = {{"message", "restarted on " + machine}};
        host.inspect([&](Session& session) {
            result["message"] = "restarted on " + machine + ", module " +
                                std::to_string(session.device().module.getModuleId());
            result["state"] = events.take(session);
        });
        if (status != kOk) throw ApiError{httpStatus(status), error, result["state"]};
        return result;
    }

    // The state as it changes, as server-sent events: the state now at once, then every state numbered
    // after it; a comment every few seconds keeps the connection known to be alive.
    void follow(httplib::Response& response, const std::shared_ptr<void>& slot) {
        response.set_header("Cache-Control", "no-store");
        uint64_t seen = 0;
        // The slot goes with the provider: it is given back when the stream ends, however it ends.
        response.set_chunked_content_provider("text/event-stream", [this, seen, slot](size_t, httplib::DataSink& sink) mutable {
            json state;
            const int found = events.next(seen, kHeartbeat, state);
            if (found < 0) {  // the server stops: the page is told so before the connection goes
                static const char kEnd[] = "event: end\ndata: {}\n\n";
                sink.write(kEnd, sizeof kEnd - 1);
                return false;
            }
            if (found == 0) {
                static const char kBeat[] = ": the camera is there\n\n";
                return sink.write(kBeat, sizeof kBeat - 1);
            }
            seen = state["revision"].get<uint64_t>();
            const std::string text = "event: state\nid: " + std::to_string(seen) + "\ndata: " + serialized(state) + "\n\n";
            return sink.write(text.data(), text.size());
        });
    }

    // One of the event streams' places, held for as long as the pointer is; null when every one is taken.
    std::shared_ptr<void> streamSlot() {
        std::lock_guard<std::mutex> hold(streamLock);
        if (streams == kMaxStreams) return nullptr;
        ++streams;
        return std::shared_ptr<void>(this, [this](void*) {
            std::lock_guard<std::mutex> hold(streamLock);
            --streams;
            streamEnded.notify_all();
        });
    }

    // Ends every event stream, each with its end event, before the server cuts the connections: a stream
    // waits in the events, or at most a write's time for a client that reads nothing.
    void endStreams() {
        events.stop();
        std::unique_lock<std::mutex> hold(streamLock);
        streamEnded.wait_for(hold, HttpLimits().writeTime * 2, [this] { return streams == 0; });
    }

    void routes() {
        for (const PanelFile& file : kPanelFiles) {
            const std::string type = file.type;
            const std::string body = file.body;
            server.get(file.path, [type, body](const httplib::Request&, httplib::Response& response) {
                response.set_content(body, type.c_str());
            });
        }
        get("/api/status", [this](const httplib::Request&) { return status(); });
        get("/api/state", [this](const httplib::Request&) { return state(); });
        m_served.insert("GET /api/events");
        server.get("/api/events", [this](const httplib::Request&, httplib::Response& response) {
            const std::shared_ptr<void> slot = streamSlot();
            if (!slot) {
                answer(response, [&]() -> json {
                    throw ApiError{503, "the control panel follows " + std::to_string(kMaxStreams) +
                                            " pages already: close one of them, or try again when one ends"};
                });
                return;
            }
            // The first state is taken now, so that a page that connects sees the camera as it is; from the
            // first page on the camera is watched for changes made elsewhere.
            host.inspect([this](Session& session) { events.take(session); });
            events.watch(kWatchPeriod);
            follow(response, slot);
        });
        get("/api/style", [this](const httplib::Request&) { return style(); });
        get("/api/values", [this](const httplib::Request& request) { return values(request); });
        get("/api/isp-log", [](const httplib::Request& request) {
            uint64_t seen = 0;
            if (request.has_param("since")) {
                const std::string since = request.get_param_value("since");
                char* end = nullptr;
                errno = 0;
                seen = std::strtoull(since.c_str(), &end, 10);
                if (since.empty() || end != since.c_str() + since.size() || errno != 0 ||
                    !std::isdigit(static_cast<unsigned char>(since[0])))
                    throw ApiError{400, "since is the number of the last entry seen, not " + quoted(since)};
            }
            return ispLog().since(seen, 1000);
        });
        post("/api/values", [this](const json& body) { return setValues(body); });
        // The commands' own routes, from the command table: a POST for a command that changes the camera, a
        // GET for a reading one, the argument from the route's field.
        for (const CommandSpec& spec : commandTable()) {
            if (spec.api.path == nullptr) continue;
            const CommandSpec* run = &spec;
            const auto line = [run](const json& fields) {
                const std::string argument = routeArgument(run->api, fields);
                return std::string(run->name) + (argument.empty() ? "" : " " + argument);
            };
            if (spec.api.changes) {
                post(spec.api.path, [this, line](const json& body) { return command(line(body)); });
            } else {
                get(spec.api.path, [this, run, line](const httplib::Request& request) {
                    return command(line(queryFields(run->api, request)));
                });
            }
        }
        post("/api/lens", [this](const json& body) {
            // One step of the lens, as focus, zoom and iris take it: {"step": "zoom in"}.
            const std::string step = text(field(body, "step", "focus near|far, zoom in|out or iris up|down"), "step");
            static const char* const kSteps[] = {"focus near", "focus far", "zoom in", "zoom out", "iris up", "iris down"};
            for (const char* known : kSteps)
                if (step == known) return command(step);
            throw ApiError{400, "\"step\" is focus near|far, zoom in|out or iris up|down, not " + quoted(step)};
        });
        post("/api/device", [this](const json& body) { return device(body); });
        picture.add(server, guardOptions().refuse);
        checkServed();
    }

    // The JSON routes served are exactly the commands' routes and the panel's own list (which the README's
    // table is held to): a route served without its row, or a row without its route, stops the panel here.
    void checkServed() const {
        std::set<std::string> listed;
        for (const CommandSpec& spec : commandTable())
            if (spec.api.path != nullptr) listed.insert(std::string(spec.api.changes ? "POST " : "GET ") + spec.api.path);
        for (const PanelRoute& route : panelOwnRoutes())
            if (!route.picture) listed.insert(std::string(route.method) + " " + route.path);
        if (listed == m_served) return;
        std::string difference;
        for (const std::string& route : listed)
            if (!m_served.count(route)) difference += " listed, not served: " + route + ";";
        for (const std::string& route : m_served)
            if (!listed.count(route)) difference += " served, not listed: " + route + ";";
        throw std::logic_error("the control panel's routes differ from their lists:" + difference);
    }

    std::set<std::string> m_served;  // "METHOD PATH" of every JSON route

    static void answer(httplib::Response& response, const std::function<json()>& work) {
        try {
            response.set_content(serialized(work()), "application/json");
        } catch (const ApiError& error) {
            response.status = error.status;
            json refusal = {{"error", error.reason}};
            if (!error.results.is_null()) refusal["results"] = error.results;
            if (!error.state.is_null()) refusal["state"] = error.state;
            response.set_content(serialized(refusal), "application/json");
        }
    }

    void get(const char* path, std::function<json(const httplib::Request&)> work) {
        m_served.insert(std::string("GET ") + path);
        server.get(path, [work](const httplib::Request& request, httplib::Response& response) {
            answer(response, [&] { return work(request); });
        });
    }

    void post(const char* path, std::function<json(const json&)> work) {
        m_served.insert(std::string("POST ") + path);
        server.post(path,
                    [work](const httplib::Request& request, httplib::Response& response, const std::string& body) {
                        answer(response, [&] { return work(readBody(request, body)); });
                    });
    }
};

HttpPanel::HttpPanel(PanelHost& host) : m_impl(new Impl(host)) {
    simisp::setCallObserver(observeCall);
    m_impl->routes();
}

HttpPanel::~HttpPanel() {
    stop();
    simisp::setCallObserver(nullptr);
}

void HttpPanel::useSecret(const std::string& secret) { m_impl->server.useSecret(secret); }

bool HttpPanel::start(const std::string& address, int port, std::string& error) {
    return m_impl->server.start(address, port, error);
}

void HttpPanel::stop() {
    // The pages' event streams end first: their threads are the server's connections.
    m_impl->endStreams();
    m_impl->picture.stop();
    m_impl->server.stop();
}

int HttpPanel::port() const { return m_impl->server.port(); }

std::string HttpPanel::url() const { return m_impl->server.url(); }

}  // namespace sensorsim
