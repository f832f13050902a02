// sensorsim serve --onvif: the ONVIF service over HTTP in front of the running camera, beside the socket's
// clients and the control panel.
#ifndef SENSORSIM_ONVIF_SERVE_H
#define SENSORSIM_ONVIF_SERVE_H

#include <memory>
#include <string>

#include "Camera.h"
#include "Security.h"

namespace sensorsim {

struct OnvifAddress {
    std::string bind = "127.0.0.1";
    int port = -1;  // -1: no ONVIF service; 0: any free port
};

// Start it once the camera runs and stop it before the camera stops; it serves on threads of its own.
class OnvifServer {
public:
    OnvifServer(Camera& camera, const std::string& version);
    ~OnvifServer();

    // Reads the account of the root's credentials file (making it at the first start) and listens. False
    // with why when the file cannot be trusted or the address cannot be had.
    bool start(const std::string& root, const OnvifAddress& address, std::string& error);
    void stop();
    int port() const;
    // The device service's address: http://HOST:PORT/onvif/device_service.
    std::string url() const;
    const onvif::Account& account() const;
    // True when the credentials file was made by this start.
    bool madeAccount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace sensorsim

#endif
