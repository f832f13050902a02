// The control panel's picture routes: a frame as JPEG or PNG, and the preview that waits for a change.
#include "HttpPicture.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Parse.h"
#include "Picture.h"
#include "simisp.h"

namespace sensorsim {
namespace {

// Answers requests for frames: a handler reads the size, a preview naming a version waits until
// the picture has moved on, and answerFrame renders the frame and labels it with its version. That
// label closes the loop, since a page sends it back as `after` to ask for the next frame. Waiting
// polls a counter and holds its handler's thread, so stop() raises a flag that the wait loop
// reads.
const int kPreviewWidth = 640;
const int kPreviewHeight = 360;
// How often a waiting preview looks at the ISP's count of changes (a lock-free read).
const std::chrono::milliseconds kLook(20);

// A missing size counts as success and leaves width and height alone, so callers must put their
// defaults in first.
bool sizeOf(const httplib::Request& request, int& width, int& height, std::string& error) {
    return !request.has_param("size") || parseSize(request.get_param_value("size"), width, height, error);
}

// One frame of the current picture as the answer, with the version of the ISP's records it shows.
void answerFrame(httplib::Response& response, int width, int height, simpicture::ImageFormat format,
                 const HttpRefusal& refuse, const httplib::Request& request) {
    std::vector<uint8_t> bytes;
    std::string error;
    unsigned long version = 0;
    // The version comes from the same snapshot call as the bytes; reading the counter separately
    // could label a frame with a change it does not show.
    if (!snapshot(width, height, format, bytes, error, &version)) {
        refuse(request, response, 500, error);
        return;
    }
    response.set_content(reinterpret_cast<const char*>(bytes.data()), bytes.size(), simpicture::mediaType(format));
    response.set_header("X-Picture-Version", std::to_string(version));
}

}  // namespace

void PictureRoutes::add(GuardedServer& server, HttpRefusal refuse) {
    for (const simpicture::ImageFormat format : {simpicture::ImageFormat::Jpeg, simpicture::ImageFormat::Png}) {
        const std::string path = format == simpicture::ImageFormat::Jpeg ? "/api/snapshot.jpg" : "/api/snapshot.png";
        // Format and refusal are captured by value because the handler runs long after add() has
        // returned.
        server.get(path, [format, refuse](const httplib::Request& request, httplib::Response& response) {
            int width = kSnapshotWidth, height = kSnapshotHeight;
            std::string error;
            if (!sizeOf(request, width, height, error)) return refuse(request, response, 400, error);
            answerFrame(response, width, height, format, refuse, request);
        });
    }
    // Captures this, so the PictureRoutes object must outlive the server's handlers.
    server.get("/api/preview.jpg", [this, refuse](const httplib::Request& request, httplib::Response& response) {
        int width = kPreviewWidth, height = kPreviewHeight;
        std::string error;
        if (!sizeOf(request, width, height, error)) return refuse(request, response, 400, error);
        if (request.has_param("after")) {
            const std::string after = request.get_param_value("after");
            char* end = nullptr;
            errno = 0;
            const unsigned long seen = std::strtoul(after.c_str(), &end, 10);
            // strtoul would take leading blanks or a sign, so the first character must be a digit:
            // "-1" is refused here instead of wrapping to a huge version.
            if (after.empty() || after[0] < '0' || after[0] > '9' || *end != '\0' || errno != 0)
                return refuse(request, response, 400,
                              "after is the X-Picture-Version of the frame the page shows, not " + quoted(after));
            waitForChange(seen);
        }
        answerFrame(response, width, height, simpicture::ImageFormat::Jpeg, refuse, request);
    });
}

void PictureRoutes::waitForChange(unsigned long seen) {
    const auto end = std::chrono::steady_clock::now() + m_idle;
    // Compares for equality, not order: any version other than the current one, even a higher one,
    // is answered at once.
    while (!m_stopping && simisp::pictureChanges() == seen && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(kLook);
}

// Never reset: waiting previews return within about one 20 ms look, and later ones do not wait.
void PictureRoutes::stop() { m_stopping = true; }

}  // namespace sensorsim
