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

    bool start(const PanelAddress& address, std::string& error);
    void stop();
    int port() const;
    std::string url() const;  // the address to open, with the secret of this run

private:
    struct Bridge;
    std::unique_ptr<Bridge> m_bridge;
    std::unique_ptr<HttpPanel> m_panel;
};

}  // namespace sensorsim

#endif
