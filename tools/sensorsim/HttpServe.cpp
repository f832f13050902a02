// The camera kept running for the control panel: one session, its commands serialised, restarted on request.
#include "HttpServe.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <list>
#include <mutex>

#include "HttpPanel.h"
#include "MachineInfo.h"
#include "ModuleConfigure.h"
#include "Session.h"
#include "simisp.h"

namespace sensorsim {
namespace {

// The modules the root's module configuration lists for a machine of the tree, read as the device setup reads
// them: by host paths, with this machine's own file system as the root. The running camera's threads read
// SENSOR_ROOT, so the reading happens in a child process of its own. False when the machine or the configuration cannot be read.
bool listedModules(const std::string& tree, const std::string& root, const std::string& machine,
                   std::vector<int>& ids) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return false;
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return false;
    }
    if (child == 0) {
        close(pipeEnds[0]);
        setenv("SENSOR_ROOT", "/", 1);
        MachineInfo info;
        std::list<ModuleConfigure> modules;
        const std::string machineFile = tree + "/../machines/" + machine + ".ini";
        const std::string moduleFile = root + "/hd1/moduleConfig/moduleConfig.xml";
        if (!SystemInfoParser::parseMachineInfo(machineFile.c_str(), info) ||
            !ModuleConfigureParser::parse(moduleFile.c_str(), info.getHardwareModel(), info.getHardwareCode(),
                                          modules))
            _exit(1);
        for (const ModuleConfigure& module : modules) {
            const int id = module.getModuleId();
            if (write(pipeEnds[1], &id, sizeof id) != static_cast<ssize_t>(sizeof id)) _exit(1);
        }
        _exit(0);
    }
    close(pipeEnds[1]);
    int id = 0;
    while (read(pipeEnds[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id)) ids.push_back(id);
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The running camera: a session whose answers are caught per command for the panel.
class Camera : public PanelHost {
public:
    Camera(const SetupRequest& setup, const Device& device, bool raw, bool pinned)
        : m_setup(setup), m_raw(raw), m_stream(open_memstream(&m_buffer, &m_size)), m_out(m_stream) {
        m_session.reset(new Session(device, m_out, m_raw, pinned));
        m_session->start();
    }

    ~Camera() override {
        m_session.reset();
        std::fclose(m_stream);
        std::free(m_buffer);
    }

    Status execute(const std::string& line, std::string& answer, std::string& error) override {
        std::lock_guard<std::mutex> guard(m_lock);
        const Command command = splitCommand(line);
        Status status = checkCommand(command, error);
        std::rewind(m_stream);
        if (status == kOk) status = m_session->run(command, error);
        m_out.flush();
        answer.assign(m_buffer, m_size);
        return status;
    }

    void inspect(const std::function<void(Session& session)>& look) override {
        std::lock_guard<std::mutex> guard(m_lock);
        look(*m_session);
    }

    Status restart(const std::string& machine, int module, std::string& error) override {
        std::lock_guard<std::mutex> guard(m_lock);
        const Device old = m_session->device();
        // A request that would be refused leaves the camera running, with the settings it holds in memory.
        const std::vector<std::string> known = machineNames(m_setup.tree);
        if (std::find(known.begin(), known.end(), machine) == known.end()) {
            std::string list;
            for (const std::string& name : known) list += (list.empty() ? "" : ", ") + name;
            error = "unknown device \"" + machine.substr(0, 60) + "\" (known: " + list + ")";
            return kBadInput;
        }
        std::vector<int> ids;
        if (module >= 0 && listedModules(m_setup.tree, old.root, machine, ids) &&
            std::find(ids.begin(), ids.end(), module) == ids.end()) {
            std::string list;
            for (int id : ids) list += (list.empty() ? "" : ", ") + std::to_string(id);
            error = "module " + std::to_string(module) + " is not listed for " + machine + " (listed: " + list + ")";
            return kBadInput;
        }
        const bool pinned = m_session->clockPinned();
        m_session.reset();  // uinit: the controller stops before its root changes under it

        // The root is prepared from host paths, as at the program's start.
        SetupRequest request = m_setup;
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
        m_session.reset(new Session(device, m_out, m_raw, pinned));
        m_session->start();
        return status;
    }

    std::vector<std::string> machines() override { return machineNames(m_setup.tree); }

private:
    std::mutex m_lock;
    SetupRequest m_setup;
    bool m_raw;
    char* m_buffer = nullptr;
    size_t m_size = 0;
    std::FILE* m_stream;
    Output m_out;
    std::unique_ptr<Session> m_session;
};

}  // namespace

bool parsePanelArguments(const std::vector<std::string>& args, PanelAddress& address, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if ((arg == "--http" || arg == "--http-bind") && i + 1 >= args.size()) {
            error = "option " + arg + " needs a value";
            return false;
        }
        if (arg == "--http") {
            const std::string& text = args[++i];
            char* end = nullptr;
            const long port = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || port < 0 || port > 65535) {
                error = "the port is a number from 0 (any free port) to 65535, not \"" + text.substr(0, 60) + "\"";
                return false;
            }
            address.port = static_cast<int>(port);
        } else if (arg == "--http-bind") {
            address.bind = args[++i];
        } else {
            error = "usage: serve --http PORT [--http-bind ADDRESS]";
            return false;
        }
    }
    if (address.port < 0) {
        error = "usage: serve --http PORT [--http-bind ADDRESS]";
        return false;
    }
    return true;
}

int servePanel(const SetupRequest& setup, const Device& device, const PanelAddress& address, bool raw,
               bool clockPinned) {
    // The signals are taken by this thread alone: every thread started from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Camera camera(setup, device, raw, clockPinned);
    HttpPanel panel(camera);
    std::string error;
    if (!panel.start(address.bind, address.port, error)) {
        std::fprintf(stderr, "sensorsim: %s\n", error.c_str());
        return kFailed;
    }
    const bool v6 = address.bind.find(':') != std::string::npos;
    std::fprintf(stderr, "sensorsim: control panel on http://%s%s%s:%d/\n", v6 ? "[" : "", address.bind.c_str(),
                 v6 ? "]" : "", panel.port());
    std::fflush(stderr);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    panel.stop();
    return kOk;
}

}  // namespace sensorsim
