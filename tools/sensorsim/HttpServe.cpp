// The control panel's way to the running camera: its commands go through the camera like a client's lines.
#include "HttpServe.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "HttpPanel.h"

namespace sensorsim {
namespace {

bool isSecret(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string madeSecret() {
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "";
    static const char kHex[] = "0123456789abcdef";
    std::string secret;
    for (unsigned char byte : bytes) secret += std::string(1, kHex[byte >> 4]) + kHex[byte & 15];
    return secret;
}

// The panel's secret kept in the device root beside the camera's socket and as safe as it: this user's
// regular file, mode 0600, never opened through a link; a server started again on the root serves the pages
// of the one before. What lies at its path and is not such a file is refused and left as it is, as the
// socket's path is: a link or a special file is not the panel's, and another user's file may be that user's
// panel on the root (a secret this run did not make is never used). This user's file that others could read,
// or that holds no secret, is replaced by a new secret, and `notice` says so. Where none can be written the
// secret is this run's alone (empty: the panel makes one).
bool keptSecret(const std::string& root, std::string& secret, std::string& notice, std::string& error) {
    const std::string path = root + "/tmp/sensorsim-panel.secret";
    const std::string refused = ": sensorsim does not use it (remove it to serve the panel)";
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat found;
    if (fd < 0 && errno != ENOENT) {
        const int why = errno;
        if (lstat(path.c_str(), &found) == 0 && S_ISLNK(found.st_mode)) {
            error = "the panel's secret file " + path + " is a symbolic link" + refused;
        } else if (lstat(path.c_str(), &found) == 0 && found.st_uid != geteuid()) {
            error = "the panel's secret file " + path + " belongs to another user (uid " +
                    std::to_string(found.st_uid) + ")" + refused;
        } else {
            error = "cannot read the panel's secret file " + path + ": " + std::strerror(why);
        }
        return false;
    }
    if (fd >= 0) {
        char text[64] = {0};
        const bool looked = fstat(fd, &found) == 0;
        const bool file = looked && S_ISREG(found.st_mode);
        const bool ours = looked && found.st_uid == geteuid();
        const ssize_t n = file && ours ? read(fd, text, sizeof text - 1) : -1;
        close(fd);
        if (!file) {
            error = "the panel's secret file " + path + " is not a file" + refused;
            return false;
        }
        if (!ours) {
            error = "the panel's secret file " + path + " belongs to another user (uid " +
                    std::to_string(found.st_uid) + ")" + refused;
            return false;
        }
        std::string kept(text, n > 0 ? static_cast<size_t>(n) : 0);
        if (!kept.empty() && kept.back() == '\n') kept.pop_back();
        if ((found.st_mode & 077) != 0) {
            notice = "the panel's secret file " + path + " could be read by other users: a new secret replaces it";
        } else if (isSecret(kept)) {
            secret = kept;
            return true;
        } else {
            notice = "the panel's secret file " + path + " holds no secret: a new secret replaces it";
        }
    }
    secret = madeSecret();
    if (secret.empty()) return true;
    // Written whole beside it, then put in place: a reader finds the old secret or the new one.
    const std::string fresh = path + ".new";
    unlink(fresh.c_str());
    const int out = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool written = out >= 0 && write(out, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
    if (out >= 0) close(out);
    if (!written || rename(fresh.c_str(), path.c_str()) != 0) {
        unlink(fresh.c_str());
        notice = "cannot keep the panel's secret in " + path + ": the secret is this run's alone";
    }
    return true;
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
    std::string secret;
    if (!keptSecret(m_bridge->camera.device().root, secret, m_notice, error)) return false;
    if (!secret.empty()) m_panel->useSecret(secret);
    return m_panel->start(address.bind, address.port, error);
}

const std::string& PanelServer::notice() const { return m_notice; }

void PanelServer::stop() { m_panel->stop(); }

int PanelServer::port() const { return m_panel->port(); }

std::string PanelServer::url() const { return m_panel->url(); }

}  // namespace sensorsim
