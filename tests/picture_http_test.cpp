// The control panel's pictures in this process: snapshots and the preview answer while the camera is held by
// someone else, and a preview waits for the picture's next change, whichever client makes it.
#include <gtest/gtest.h>

#ifdef SENSORSIM_PANEL

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "HttpGuard.h"
#include "HttpPanel.h"
#include "HttpPicture.h"
#include "ImageRead.h"
#include "ia_ioctrl.h"
#include "simisp.h"

using namespace sensorsim;

namespace {

// A camera that someone else holds: every call waits until the test lets go, and is counted.
class HeldCamera : public PanelHost {
public:
    ~HeldCamera() override { release(); }
    Status execute(const std::string&, std::string&, std::string&,
                   const std::function<void(Session&, Status)>&) override {
        return wait();
    }
    void inspect(const std::function<void(Session&)>&) override { wait(); }
    Status restart(const std::string&, int, std::string&) override { return wait(); }
    std::vector<std::string> machines() override {
        wait();
        return {};
    }
    void release() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_released = true;
        }
        m_free.notify_all();
    }
    std::atomic<int> calls{0};

private:
    Status wait() {
        ++calls;
        std::unique_lock<std::mutex> hold(m_lock);
        m_free.wait(hold, [this] { return m_released; });
        return kOk;
    }
    std::mutex m_lock;
    std::condition_variable m_free;
    bool m_released = false;
};

// A fresh simulated ISP, on host paths, without a configuration file.
void freshIsp() {
    setenv("SENSOR_ROOT", "/", 1);
    simisp::reset(false);
}

double meanLuma(const std::string& body) {
    images::Image image;
    if (!images::decode(std::vector<uint8_t>(body.begin(), body.end()), image) || image.rgb.empty()) return -1;
    double sum = 0;
    for (size_t i = 0; i < image.rgb.size(); i += 3)
        sum += 0.299 * image.rgb[i] + 0.587 * image.rgb[i + 1] + 0.114 * image.rgb[i + 2];
    return sum / (image.rgb.size() / 3);
}

void framesWhileTheCameraIsHeld() {
    freshIsp();
    HeldCamera camera;
    HttpPanel panel(camera);
    // Let go of the camera before the panel stops, whatever fails: a stop waits for the calls it serves.
    struct LetGo {
        HeldCamera& camera;
        ~LetGo() { camera.release(); }
    } letGo{camera};
    std::string error;
    ASSERT_TRUE(panel.start("127.0.0.1", 0, error)) << error;
    const std::string url = panel.url();
    const std::string secret = url.substr(url.find("token=") + 6);
    httplib::Client client("127.0.0.1", panel.port());
    client.set_read_timeout(30, 0);
    const httplib::Headers auth = {{"Authorization", "Bearer " + secret}};
    struct Case {
        const char* path;
        const char* type;
        int width, height;
    };
    const Case cases[] = {{"/api/snapshot.png?size=64x36", "image/png", 64, 36},
                          {"/api/snapshot.jpg", "image/jpeg", 1280, 720},
                          {"/api/preview.jpg", "image/jpeg", 640, 360},
                          {"/api/preview.jpg?size=32x18", "image/jpeg", 32, 18}};
    for (const Case& c : cases) {
        const auto answer = client.Get(c.path, auth);
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(200, answer->status) << c.path;
        EXPECT_EQ(c.type, answer->get_header_value("Content-Type")) << c.path;
        EXPECT_FALSE(answer->get_header_value("X-Picture-Version").empty()) << c.path;
        images::Image image;
        ASSERT_TRUE(images::decode(std::vector<uint8_t>(answer->body.begin(), answer->body.end()), image)) << c.path;
        EXPECT_EQ(c.width, image.width) << c.path;
        EXPECT_EQ(c.height, image.height) << c.path;
    }
    EXPECT_EQ(0, camera.calls) << "a frame is the ISP's, never the camera's";
}

// The preview on a server of its own, whose idle frame never comes: an answer to ?after= can only be a change.
struct Preview {
    Preview() : server(options()), routes(std::chrono::hours(1)) {
        routes.add(server, [](const httplib::Request&, httplib::Response& response, int status, const std::string& why) {
            response.status = status;
            response.set_content("{\"error\":\"" + why + "\"}", "application/json");
        });
        std::string error;
        started = server.start("127.0.0.1", 0, error);
        EXPECT_TRUE(started) << error;
    }
    ~Preview() {
        routes.stop();
        server.stop();
    }
    static HttpGuardOptions options() {
        HttpGuardOptions o;
        o.secret = false;  // loopback only
        return o;
    }
    httplib::Result get(const std::string& path) {
        httplib::Client client("127.0.0.1", server.port());
        client.set_read_timeout(30, 0);
        return client.Get(path.c_str());
    }
    GuardedServer server;
    PictureRoutes routes;
    bool started = false;
};

unsigned long versionOf(const httplib::Result& answer) {
    return answer ? std::strtoul(answer->get_header_value("X-Picture-Version").c_str(), nullptr, 10) : 0;
}

void aPreviewWaitsForTheNextChange() {
    freshIsp();
    Preview preview;
    ASSERT_TRUE(preview.started);
    const auto first = preview.get("/api/preview.jpg?size=64x36");
    ASSERT_TRUE(first && first->status == 200);
    const unsigned long seen = versionOf(first);

    // Asked for the frame after this one, the preview answers once a set changes the picture: not before
    // (nothing else would end its wait), and showing that set.
    auto next = std::async(std::launch::async, [&] { return preview.get("/api/preview.jpg?size=64x36&after=" + std::to_string(seen)); });
    s32 brightness = 95;
    ASSERT_EQ(0, ia_ioctrl(34, IA_CMD_OPT_SET, &brightness));
    const auto changed = next.get();
    ASSERT_TRUE(changed) << "the preview did not answer the change";
    EXPECT_GT(versionOf(changed), seen);
    EXPECT_GT(meanLuma(changed->body), meanLuma(first->body) + 20);

    // A control call of the simulated ISP (the day/night state the panel flips) is a change too.
    auto night = std::async(std::launch::async, [&] {
        return preview.get("/api/preview.jpg?size=64x36&after=" + std::to_string(versionOf(changed)));
    });
    simisp::setDayNight(1);
    const auto dark = night.get();
    ASSERT_TRUE(dark);
    EXPECT_GT(versionOf(dark), versionOf(changed));
    images::Image image;
    ASSERT_TRUE(images::decode(std::vector<uint8_t>(dark->body.begin(), dark->body.end()), image));
    EXPECT_LT(images::maxChroma(image.rgb), 16) << "black and white, up to the JPEG's own error";

    // A server about to stop ends a wait at once: the waiting preview is answered.
    auto waiting = std::async(std::launch::async, [&] {
        return preview.get("/api/preview.jpg?after=" + std::to_string(versionOf(dark)));
    });
    preview.routes.stop();
    const auto ended = waiting.get();
    ASSERT_TRUE(ended) << "the wait went on after the stop";
    EXPECT_EQ(200, ended->status);
    simisp::reset();
}

void badSizesAndVersionsAreRefused() {
    freshIsp();
    Preview preview;
    ASSERT_TRUE(preview.started);
    for (const char* path : {"/api/snapshot.png?size=15x15", "/api/snapshot.jpg?size=640", "/api/preview.jpg?after=x",
                             "/api/preview.jpg?after=-1", "/api/preview.jpg?after=1x", "/api/preview.jpg?size=4000x100"}) {
        const auto answer = preview.get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(400, answer->status) << path;
        EXPECT_EQ("application/json", answer->get_header_value("Content-Type")) << path;
    }
    simisp::reset();
}

}  // namespace

#define PANEL_ONLY(body) body()
#else
#define PANEL_ONLY(body) GTEST_SKIP() << "sensorsim is built without the control panel (cpp-httplib)"
#endif

TEST(PicturePanelTest, FramesAreServedWhileTheCameraIsHeldAndNeverAskIt) { PANEL_ONLY(framesWhileTheCameraIsHeld); }
TEST(PicturePanelTest, APreviewWaitsForThePicturesNextChangeAndShowsIt) { PANEL_ONLY(aPreviewWaitsForTheNextChange); }
TEST(PicturePanelTest, BadSizesAndVersionsAreRefusedAsJson) { PANEL_ONLY(badSizesAndVersionsAreRefused); }
