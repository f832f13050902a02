// The ONVIF device, media and imaging operations of the simulated camera. Every change a request asks for is
// made as the sensorsim command a client would type (set, flush, scheme, focus ...), so sensorsim's checks
// stand in front of the library; reads look at the running session directly.
#ifndef SENSORSIM_ONVIF_SERVICE_H
#define SENSORSIM_ONVIF_SERVICE_H

#include <ctime>
#include <functional>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "Camera.h"
#include "Commands.h"
#include "FocusMover.h"
#include "Security.h"
#include "Soap.h"

namespace sensorsim {

class OnvifService {
public:
    // `version` is the program's, for the firmware version.
    OnvifService(Camera& camera, const onvif::Account& account, const std::string& version);
    ~OnvifService();

    struct Reply {
        int status = 200;  // the HTTP status
        std::string body;  // the SOAP envelope
    };

    // One request's bytes; `address` is where the client reached the service ("http://127.0.0.1:8000"), for
    // the service addresses the answers give. `now` is the camera's clock in seconds since the epoch.
    Reply handle(const std::string& request, const std::string& address, std::time_t now);

    // Ends a continuous focus move: before the camera stops.
    void stop();

    // The snapshot GetSnapshotUri hands out: its address carries a token made for this run, which only a
    // client that proved itself was told.
    bool snapshotToken(const std::string& token) const;
    // One frame of the running camera's picture at the profile's size; false with why.
    bool snapshot(std::vector<uint8_t>& jpeg, std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// The device service's and the snapshot's addresses below the server's root.
extern const char kDeviceServicePath[];
extern const char kSnapshotPath[];

}  // namespace sensorsim

#endif
