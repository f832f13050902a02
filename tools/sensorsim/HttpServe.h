// sensorsim serve --http: the camera kept running, with the control panel in front of it.
#ifndef SENSORSIM_HTTP_SERVE_H
#define SENSORSIM_HTTP_SERVE_H

#include <string>
#include <vector>

#include "DeviceSetup.h"
#include "Output.h"

namespace sensorsim {

struct PanelAddress {
    std::string bind = "127.0.0.1";
    int port = -1;  // -1: no panel; 0: any free port
};

// Reads serve's own arguments (--http PORT, --http-bind ADDRESS); false with a reason.
bool parsePanelArguments(const std::vector<std::string>& args, PanelAddress& address, std::string& error);

// Runs the camera of `device` until SIGINT or SIGTERM, with the panel at `address`. Returns the exit status.
int servePanel(const SetupRequest& setup, const Device& device, const PanelAddress& address, bool raw,
               bool clockPinned);

}  // namespace sensorsim

#endif
