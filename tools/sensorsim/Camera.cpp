// The running camera: commands from any thread, one at a time, on one started controller.
#include "Camera.h"

#include <algorithm>
#include <cstdlib>

#include "Parse.h"
#include "simisp.h"

namespace sensorsim {
namespace {

thread_local const char* t_command = nullptr;

// Names the command this thread runs for as long as it lives.
struct Running {
    explicit Running(const char* name) : previous(t_command) { t_command = name; }
    ~Running() { t_command = previous; }
    const char* previous;
};

}  // namespace

const char* commandOnThisThread() { return t_command ? t_command : ""; }

Camera::Camera(const Device& device, bool clockPinned, const std::string& tree)
    : m_session(std::make_shared<Session>(device, clockPinned)), m_tree(tree) {}

Camera::~Camera() { stop(); }

void Camera::start() {
    std::lock_guard<std::mutex> hold(m_lock);
    const Running running("start");
    m_session->start();
}

void Camera::interrupt() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_session->interrupt();
}

void Camera::stop() {
    std::call_once(m_stopped, [this] {
        interrupt();
        std::lock_guard<std::mutex> hold(m_lock);
        m_session->stop();
    });
}

Reply Camera::run(const std::string& line, RunOptions options, size_t width) {
    const Command command = splitCommand(line);
    if (command.name.empty()) return Reply();
    return run(command, options, width);
}

Reply Camera::run(const Command& command, RunOptions options, size_t width) {
    Reply reply;
    Output out(&reply.out, width);
    reply.status = run(command, out, options, reply.error);
    reply.answer = out.answer();
    return reply;
}

Status Camera::run(const Command& command, Output& out, RunOptions options, std::string& error) {
    if (options.tree.empty()) options.tree = m_tree;
    const CommandSpec* spec = findCommand(command.name);
    const Running running(spec ? spec->name : "");
    std::unique_lock<std::mutex> hold(m_lock);
    if (spec && spec->has(kUnlocked)) {
        // A wait only lets time pass: it holds nothing, so other clients go on meanwhile.
        const std::shared_ptr<Session> session = m_session;
        hold.unlock();
        return session->run(command, out, options, error);
    }
    return m_session->run(command, out, options, error);
}

Reply Camera::run(const std::string& line, RunOptions options, const std::function<void(Session&, Status)>& after) {
    Reply reply;
    const Command command = splitCommand(line);
    Output out(&reply.out, 160);
    if (options.tree.empty()) options.tree = m_tree;
    const CommandSpec* spec = findCommand(command.name);
    if (command.name.empty() || (spec && spec->has(kUnlocked))) {
        if (!command.name.empty()) reply.status = run(command, out, options, reply.error);
        reply.answer = out.answer();
        if (after) withSession([&](Session& session) { after(session, reply.status); });
        return reply;
    }
    const Running running(spec ? spec->name : "");
    std::lock_guard<std::mutex> hold(m_lock);
    reply.status = m_session->run(command, out, options, reply.error);
    out.flush();
    reply.answer = out.answer();
    if (after) after(*m_session, reply.status);
    return reply;
}

Reply Camera::check(const std::string& line, RunOptions options) {
    Reply reply;
    const Command command = splitCommand(line);
    if (command.name.empty()) return reply;
    std::lock_guard<std::mutex> hold(m_lock);
    reply.status = m_session->check(command, options, reply.error);
    return reply;
}

int Camera::unstoredSettings() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_session->unstoredSettings();
}

Device Camera::device() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_session->device();
}

Status Camera::restart(const SetupRequest& setup, const std::string& machine, int module, std::string& error) {
    std::lock_guard<std::mutex> hold(m_lock);
    const Device old = m_session->device();
    // A request that would be refused leaves the camera running, with the settings it holds in memory.
    const std::vector<std::string> known = machineNames(setup.tree);
    if (std::find(known.begin(), known.end(), machine) == known.end()) {
        std::string list;
        for (const std::string& name : known) list += (list.empty() ? "" : ", ") + name;
        error = "unknown device " + quoted(machine) + " (known: " + list + ")";
        return kBadInput;
    }
    std::vector<int> ids;
    if (module >= 0 && listedModules(setup.tree, old.root, machine, ids) &&
        std::find(ids.begin(), ids.end(), module) == ids.end()) {
        std::string list;
        for (int id : ids) list += (list.empty() ? "" : ", ") + std::to_string(id);
        error = "module " + std::to_string(module) + " is not listed for " + machine + " (listed: " + list + ")";
        return kBadInput;
    }
    const Running running("restart");
    const bool pinned = m_session->clockPinned();
    m_session->stop();  // uinit: the controller stops before its root changes under it

    // The root is prepared from host paths, as at the program's start.
    SetupRequest request = setup;
    request.root = old.root;
    request.device = machine;
    request.module = module;
    setenv("SENSOR_ROOT", "/", 1);
    Device device;
    Status status = kOk;
    if (!prepareDevice(request, device, error)) {
        status = kBadInput;
        device = old;  // nothing was written: the old machine starts again
    }
    setenv("SENSOR_ROOT", device.root.c_str(), 1);
    // A new machine brings its own ISP: the simulated one starts afresh from the root's configuration.
    simisp::reset(true);
    m_session = std::make_shared<Session>(device, pinned);
    m_session->start();
    return status;
}

}  // namespace sensorsim
