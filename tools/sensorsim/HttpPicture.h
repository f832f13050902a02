// The control panel's pictures: snapshots and the preview the page follows, rendered without the camera.
#ifndef SENSORSIM_HTTP_PICTURE_H
#define SENSORSIM_HTTP_PICTURE_H

#include <atomic>
#include <chrono>

#include "HttpGuard.h"

namespace sensorsim {

// GET /api/snapshot.jpg and /api/snapshot.png (?size=WIDTHxHEIGHT, 1280x720 unless given): one frame of the
// picture. GET /api/preview.jpg?after=VERSION (?size too, 640x360 unless given): the next frame once the
// picture has changed since VERSION, or after a second without a change; its X-Picture-Version header is
// the version it shows. Frames are rendered and encoded from a copy of the ISP's records: neither the camera
// nor the ISP is held meanwhile.
class PictureRoutes {
public:
    // `idle`: how long a preview waits for a change before it sends the same picture again (its noise moves).
    explicit PictureRoutes(std::chrono::milliseconds idle = std::chrono::milliseconds(1000)) : m_idle(idle) {}

    // Adds the routes; refusals are answered as `refuse` answers (the panel's JSON).
    void add(GuardedServer& server, HttpRefusal refuse);
    // Ends every preview that waits for a change at once, for a server about to stop.
    void stop();

private:
    void waitForChange(unsigned long seen);

    const std::chrono::milliseconds m_idle;
    std::atomic<bool> m_stopping{false};
};

}  // namespace sensorsim

#endif
