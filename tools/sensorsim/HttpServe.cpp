// The control panel's way to the running camera: its commands go through the camera like a client's lines.
#include "HttpServe.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "HttpPanel.h"

namespace sensorsim {
namespace {

bool isSecret(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The panel's secret kept in the device root beside the camera's socket, with the socket's protection (this
// user's file, mode 0600, never through a link): a server started again on the root serves the pages of
// the one before. Empty when it can be neither read nor made: the panel then makes one for this run.
std::string rootSecret(const std::string& root) {
    const std::string path = root + "/tmp/sensorsim-panel.secret";
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat found;
        char text[33] = {0};
        const bool ours = fstat(fd, &found) == 0 && S_ISREG(found.st_mode) && found.st_uid == geteuid() &&
                          (found.st_mode & 077) == 0;
        const ssize_t n = ours ? read(fd, text, 32) : -1;
        close(fd);
        if (n == 32 && isSecret(text)) return text;
    }
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "";
    static const char kHex[] = "0123456789abcdef";
    std::string secret;
    for (unsigned char byte : bytes) secret += std::string(1, kHex[byte >> 4]) + kHex[byte & 15];
    // Written whole beside it, then put in place: a reader finds the old secret or the new one.
    const std::string fresh = path + ".new";
    unlink(fresh.c_str());
    const int out = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return "";
    const bool written = write(out, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
    close(out);
    if (!written || rename(fresh.c_str(), path.c_str()) != 0) {
        unlink(fresh.c_str());
        return "";
    }
    return secret;
}

}  // namespace

struct PanelServer::Bridge : PanelHost {
    Bridge(Camera& running, const SetupRequest& request) : camera(running), setup(request) {}

    Status execute(const std::string& line, std::string& answer, std::string& error,
                   const std::function<void(Session& session, Status status)>& after) override {
        const Reply reply = run(line, after);
        answer = reply.out;
        error = reply.error;
        return reply.status;
    }

    Reply run(const std::string& line, const std::function<void(Session& session, Status status)>& after) override {
        RunOptions options;
        options.optionHints = false;  // the page has no command line to add --unchecked to
        return camera.run(line, options, after);
    }

    void inspect(const std::function<void(Session& session)>& look) override { camera.withSession(look); }

    Status restart(const std::string& machine, int module, std::string& error) override {
        return camera.restart(setup, machine, module, error);
    }

    std::vector<std::string> machines() override { return machineNames(setup.tree); }

    Camera& camera;
    SetupRequest setup;
};

PanelServer::PanelServer(Camera& camera, const SetupRequest& setup)
    : m_bridge(new Bridge(camera, setup)), m_panel(new HttpPanel(*m_bridge)) {}

PanelServer::~PanelServer() { stop(); }

bool PanelServer::start(const PanelAddress& address, std::string& error) {
    const std::string secret = rootSecret(m_bridge->camera.device().root);
    if (!secret.empty()) m_panel->useSecret(secret);
    return m_panel->start(address.bind, address.port, error);
}

void PanelServer::stop() { m_panel->stop(); }

int PanelServer::port() const { return m_panel->port(); }

std::string PanelServer::url() const { return m_panel->url(); }

}  // namespace sensorsim
