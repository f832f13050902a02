// The server of a device root and its clients: one thread per connection, lines in, answers out.
#include "Wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <list>
#include <memory>
#include <thread>

#include "Parse.h"

namespace sensorsim {
namespace {

const char kSocketName[] = "sensorsim.sock";

// A socket address for a path of any length: a path too long for sun_path is reached through an open
// descriptor of its folder. The folder descriptor lives as long as the address.
struct Address {
    sockaddr_un address;
    int folder = -1;

    explicit Address(const std::string& path) {
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        std::string name = path;
        if (name.size() >= sizeof address.sun_path) {
            const size_t slash = path.rfind('/');
            folder = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            name = "/proc/self/fd/" + std::to_string(folder) + path.substr(slash);
        }
        std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
    }
    ~Address() {
        if (folder >= 0) close(folder);
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
    socklen_t size() const { return sizeof address; }
};

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads up to a newline; false at the end of the stream, on an error, or past kMaxLine (then `tooLong`).
bool readLineFrom(int fd, std::string& buffer, std::string& line, bool& tooLong) {
    tooLong = false;
    for (;;) {
        const size_t newline = buffer.find('\n');
        if (newline != std::string::npos) {
            line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        if (buffer.size() > kMaxLine) {
            tooLong = true;
            return false;
        }
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string framed(const Reply& reply) {
    std::string text;
    size_t start = 0;
    while (start < reply.out.size()) {
        size_t end = reply.out.find('\n', start);
        if (end == std::string::npos) end = reply.out.size();
        text += "| " + reply.out.substr(start, end - start) + "\n";
        start = end + 1;
    }
    if (reply.status == kOk) return text + "ok\n";
    return text + "error " + std::to_string(reply.status) + " " + oneLine(reply.error) + "\n";
}

Reply badInput(const std::string& why) {
    Reply reply;
    reply.status = kBadInput;
    reply.error = why;
    return reply;
}

struct Connection {
    RunOptions options;
    size_t width = 160;
    bool quit = false;
    bool stop = false;
};

Reply setUp(Camera& camera, Connection& connection, const std::string& line) {
    const Command words = splitCommand(line.substr(1));
    const std::string& name = words.name;
    if (name == "check") return camera.check(line.substr(line.find("check") + 5), connection.options);
    if (name == "raw" || name == "unchecked") {
        if (words.args.size() != 1 || (words.args[0] != "on" && words.args[0] != "off"))
            return badInput("usage: @" + name + " on|off");
        (name == "raw" ? connection.options.raw : connection.options.unchecked) = words.args[0] == "on";
        return Reply();
    }
    if (name == "columns") {
        long columns = 0;
        if (words.args.size() != 1 || !parseNumber(words.args[0], 20, 1000, columns)) return badInput("usage: @columns 20..1000");
        connection.width = static_cast<size_t>(columns);
        return Reply();
    }
    return badInput("unknown connection setting " + quoted("@" + name) + " (@raw, @unchecked, @columns, @check)");
}

Reply answer(Camera& camera, Connection& connection, const std::string& line) {
    if (!line.empty() && line[0] == '@') return setUp(camera, connection, line);
    const Command command = splitCommand(line);
    if (command.name.empty()) return Reply();  // a blank line or a comment
    if (command.name == "quit" || command.name == "exit") {
        connection.quit = true;
        return Reply();
    }
    if (command.name == "stop" && command.args.empty()) {
        connection.stop = true;
        return Reply();
    }
    return camera.run(command, connection.options, connection.width);
}

struct Worker {
    int fd;
    std::atomic<bool> done{false};
    std::thread thread;
};

void serveConnection(Camera& camera, Worker& worker, int wake) {
    Connection connection;
    std::string buffer, line;
    bool tooLong = false;
    while (readLineFrom(worker.fd, buffer, line, tooLong)) {
        if (!writeAll(worker.fd, framed(answer(camera, connection, line)))) break;
        if (connection.stop) {
            const char byte = 's';
            if (write(wake, &byte, 1) < 0) { /* the server is stopping already */ }
        }
        if (connection.quit || connection.stop) break;
    }
    if (tooLong)
        writeAll(worker.fd, framed(badInput("the line is longer than " + std::to_string(kMaxLine) + " bytes")));
    shutdown(worker.fd, SHUT_RDWR);
    worker.done = true;
}

}  // namespace

std::string socketPath(const std::string& root) { return root + "/tmp/" + kSocketName; }

bool serve(Camera& camera, const std::string& root, void (*ready)(const std::string& socket), std::string& error) {
    const std::string path = socketPath(root);
    {
        // A socket that answers belongs to a running server; one that refuses was left by a killed one.
        Client probe;
        if (probe.connect(root)) {
            error = "a sensorsim server already runs on " + root + " (sensorsim stop ends it)";
            return false;
        }
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = "cannot replace the stale socket " + path + ": " + std::strerror(errno);
        return false;
    }
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    {
        const Address address(path);
        // Only this user may drive the camera: the socket is made with mode 0600.
        const mode_t previous = umask(0177);
        const int bound = bind(listener, address.get(), address.size());
        const int why = errno;
        umask(previous);
        if (bound != 0 || listen(listener, 64) != 0) {
            error = "cannot listen on " + path + ": " + std::strerror(bound != 0 ? why : errno);
            close(listener);
            return false;
        }
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    int wake[2] = {-1, -1};
    if (signals < 0 || pipe2(wake, O_CLOEXEC) != 0) {
        error = std::string("cannot wait for signals: ") + std::strerror(errno);
        close(listener);
        unlink(path.c_str());
        return false;
    }
    if (ready) ready(path);

    std::list<std::unique_ptr<Worker>> workers;
    for (;;) {
        struct pollfd watched[3] = {{listener, POLLIN, 0}, {signals, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (poll(watched, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[1].revents || watched[2].revents) break;
        if (!(watched[0].revents & POLLIN)) continue;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Connections that ended are joined here, so a server that runs for days keeps no dead threads.
        for (auto it = workers.begin(); it != workers.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                close((*it)->fd);
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
        workers.emplace_back(new Worker);
        Worker& worker = *workers.back();
        worker.fd = fd;
        worker.thread = std::thread(serveConnection, std::ref(camera), std::ref(worker), wake[1]);
    }

    // New clients find no socket and run on their own once the lock is free; the ones connected are let go
    // after the command they are in, and a wait is cut short.
    unlink(path.c_str());
    close(listener);
    camera.interrupt();
    for (auto& worker : workers) shutdown(worker->fd, SHUT_RDWR);
    for (auto& worker : workers) {
        worker->thread.join();
        close(worker->fd);
    }
    close(signals);
    close(wake[0]);
    close(wake[1]);
    return true;
}

Client::~Client() {
    if (m_fd >= 0) close(m_fd);
}

bool Client::connect(const std::string& root) {
    if (m_fd >= 0) return true;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const Address address(socketPath(root));
    if (::connect(fd, address.get(), address.size()) != 0) {
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

bool Client::readLine(std::string& line) {
    bool tooLong = false;
    return readLineFrom(m_fd, m_buffer, line, tooLong);
}

Status Client::send(const std::string& line, Output& out, std::string& error) {
    if (m_fd < 0 || !writeAll(m_fd, line + "\n")) {
        error = "the server of the device root is gone";
        return kFailed;
    }
    std::string answer;
    while (readLine(answer)) {
        if (answer.compare(0, 2, "| ") == 0) {
            out.line(answer.substr(2));
            continue;
        }
        if (answer == "|") {
            out.line("");
            continue;
        }
        if (answer == "ok") return kOk;
        int status = 0;
        int length = 0;
        if (std::sscanf(answer.c_str(), "error %d %n", &status, &length) == 1 && length > 0) {
            error = answer.substr(static_cast<size_t>(length));
            return status == kBadInput ? kBadInput : kFailed;
        }
        error = "the server answered " + quoted(answer);
        return kFailed;
    }
    error = "the server of the device root ended during the command";
    return kFailed;
}

}  // namespace sensorsim
