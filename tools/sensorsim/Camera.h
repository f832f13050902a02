// The running camera: one started controller (a Session) behind a lock, usable from any thread. The server
// gives each client's lines to it; a control panel may run commands or read the session's state through it.
#ifndef SENSORSIM_CAMERA_H
#define SENSORSIM_CAMERA_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "Commands.h"
#include "DeviceSetup.h"
#include "Session.h"

namespace sensorsim {

struct Reply {
    Status status = kOk;
    std::string out;    // the answer lines, each ending in a newline
    std::string error;  // the one-line reason when status is not kOk
    std::vector<AnswerBlock> answer;  // the same answer as data
};

// The name of the command the calling thread runs on a camera now ("start" or "restart" while it starts
// one); empty on every other thread, the sensor thread's among them. The ISP's observers call it to tell a
// command's calls from the camera's own.
const char* commandOnThisThread();

class Camera {
public:
    // `tree` is the sample tree the devices command lists.
    Camera(const Device& device, bool clockPinned, const std::string& tree);
    ~Camera();

    void start();  // init: the sensor thread runs from here on
    void stop();   // cuts waits short, then uinit; once
    // Cuts a wait in progress short (and every later one), so that a stopping server need not wait for it.
    void interrupt();

    // Restarts the camera on a machine of the sample tree and one of its modules (-1: the machine's first),
    // the root prepared as --device and --module prepare it. A request that would be refused leaves the camera
    // running as it was (kBadInput and why).
    Status restart(const SetupRequest& setup, const std::string& machine, int module, std::string& error);

    // Runs one command line as typed (a "#" starts a comment; an empty line answers kOk with nothing).
    // `width` is the page width tables wrap at. Holds the camera for the command, except a wait.
    Reply run(const std::string& line, RunOptions options = RunOptions(), size_t width = 160);
    Reply run(const Command& command, RunOptions options = RunOptions(), size_t width = 160);
    // The same, answering into `out` as the command goes (a one-shot run answers on its standard output).
    Status run(const Command& command, Output& out, RunOptions options, std::string& error);

    // The same, and then `after` with the command's status on the session while the camera is still held, so
    // that what it reads is the state this command left (a wait, which holds nothing, is followed by `after`
    // under the camera's lock).
    Reply run(const std::string& line, RunOptions options, const std::function<void(Session&, Status)>& after);

    // Every check of the line, without running it: what a script runner asks for each line first.
    Reply check(const std::string& line, RunOptions options = RunOptions());

    // Structured access: calls f(Session&) holding the camera, so no command runs meanwhile. Keep f short:
    // every client waits for it. The sensor thread goes on; it takes the controller's own lock.
    template <class F>
    auto withSession(F f) -> decltype(f(std::declval<Session&>())) {
        std::lock_guard<std::mutex> hold(m_lock);
        return f(*m_session);
    }

    // Settings recorded in memory but not in the scheme files.
    int unstoredSettings();
    Device device();

private:
    std::mutex m_lock;
    // Shared with a wait in progress, which holds no lock: a restart may replace the session meanwhile.
    std::shared_ptr<Session> m_session;
    std::string m_tree;
    std::once_flag m_stopped;
};

}  // namespace sensorsim

#endif
