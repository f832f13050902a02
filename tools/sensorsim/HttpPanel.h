// The control panel: the camera's image settings page and the JSON API behind it, served over HTTP.
#ifndef SENSORSIM_HTTP_PANEL_H
#define SENSORSIM_HTTP_PANEL_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "Session.h"

namespace sensorsim {

// What the panel needs from the running camera. The server that owns the camera provides it and serialises
// these calls with its other clients.
class PanelHost {
public:
    virtual ~PanelHost() = default;
    // Runs one command line as a client's line is run: checked first, then given to the session. The answer
    // lines, the status, and the one-line reason when it is not kOk. `after`, when given, looks at the
    // session before any other client is served: the state this command left, and its status.
    virtual Status execute(const std::string& line, std::string& answer, std::string& error,
                           const std::function<void(Session& session, Status status)>& after = nullptr) = 0;
    // The same, with the answer as data as well (a host that keeps none gives the text alone).
    virtual Reply run(const std::string& line, const std::function<void(Session& session, Status status)>& after) {
        Reply reply;
        reply.status = execute(line, reply.out, reply.error, after);
        return reply;
    }
    // Runs `look` on the running session while no other client is served.
    virtual void inspect(const std::function<void(Session& session)>& look) = 0;
    // Restarts the camera on a machine of the sample tree and one of its modules (-1: the machine's first).
    // On a refusal the camera runs on as before.
    virtual Status restart(const std::string& machine, int module, std::string& error) = 0;
    // The machines the camera can be restarted on.
    virtual std::vector<std::string> machines() = 0;
};

class HttpPanel {
public:
    explicit HttpPanel(PanelHost& host);
    ~HttpPanel();

    // Serves with this secret instead of one made for the run (before start): a secret kept for the device
    // root lets the pages of a server that was stopped reach the next one on the root.
    void useSecret(const std::string& secret);
    // Binds to address:port (port 0: any free port) and serves on threads of its own until stop().
    bool start(const std::string& address, int port, std::string& error);
    void stop();
    int port() const;
    // The address to open, with the secret of this run.
    std::string url() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace sensorsim

#endif
