// sensorsim serve --http: the control panel in front of the running camera, beside the socket's clients.
#ifndef SENSORSIM_HTTP_SERVE_H
#define SENSORSIM_HTTP_SERVE_H

#include <memory>
#include <string>

#include "Camera.h"
#include "DeviceSetup.h"

namespace sensorsim {

struct PanelAddress {
    std::string bind = "127.0.0.1";
    int port = -1;  // -1: no panel; 0: any free port
};

class HttpPanel;

// Start it once the camera runs and stop it before the camera stops; it serves on threads of its own.
class PanelServer {
public:
    // `setup` is the program's own request: the tree and root a restart on another machine prepares.
    PanelServer(Camera& camera, const SetupRequest& setup);
    ~PanelServer();

    // False with why when it cannot listen, or when the root's kept secret is refused (HttpServe.cpp).
    bool start(const PanelAddress& address, std::string& error);
    void stop();
    // What the start has to tell besides (a kept secret replaced by a new one); empty when nothing.
    const std::string& notice() const;
    int port() const;
    std::string url() const;  // the address to open, with the secret of this run

private:
    struct Bridge;
    std::unique_ptr<Bridge> m_bridge;
    std::unique_ptr<HttpPanel> m_panel;
    std::string m_notice;
};

}  // namespace sensorsim

#endif
