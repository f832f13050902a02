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

#include "Accept.h"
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

Reply setUp(Camera& camera, LineConnection& connection, const std::string& line) {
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
        if (words.args.size() != 1 || !parseNumber(words.args[0], 20, 1000, columns))
            return badInput("usage: @columns 20..1000");
        connection.width = static_cast<size_t>(columns);
        return Reply();
    }
    return badInput("unknown connection setting " + quoted("@" + name) + " (@raw, @unchecked, @columns, @check)");
}

Reply answer(Camera& camera, LineConnection& connection, const std::string& line) {
    std::string error;
    if (!plainText(line, "the line", error)) return badInput(error);
    if (!line.empty() && line[0] == '@') return setUp(camera, connection, line);
    const Command command = splitCommand(line);
    if (command.name.empty()) return Reply();  // a blank line or a comment
    if (command.name == "quit" || command.name == "exit") {
        connection.quit = true;
        return Reply();
    }
    if (command.name == "stop" && command.args.empty()) {
        connection.stop = true;
        // What the stop loses, told to the client that asked for it (the server says it on its own stderr).
        Reply reply;
        const int unstored = camera.unstoredSettings();
        if (unstored > 0)
            reply.out = std::to_string(unstored) + (unstored == 1 ? " setting was" : " settings were") +
                        " not stored: they were held in memory only (flush stores the current scheme)\n";
        return reply;
    }
    return camera.run(command, connection.options, connection.width);
}

void serveConnection(Camera& camera, int fd, int wake) {
    LineConnection connection;
    std::string buffer, line;
    bool tooLong = false;
    while (readLineFrom(fd, buffer, line, tooLong)) {
        if (!writeAll(fd, answerLine(camera, connection, line))) break;
        if (connection.stop) {
            const char byte = 's';
            if (write(wake, &byte, 1) < 0) { /* the server is stopping already */ }
        }
        if (connection.quit || connection.stop) break;
    }
    if (tooLong) writeAll(fd, framed(badInput("the line is longer than " + std::to_string(kMaxLine) + " bytes")));
    shutdown(fd, SHUT_RDWR);
}

// What a client is told when it is not served: the status line of its first command.
std::string refusalLine(const std::string& why) {
    Reply reply;
    reply.status = kFailed;
    reply.error = why;
    return framed(reply);
}

// The socket's path made free for this server: only a socket is replaced, and only one that no server
// answers on (left by a killed one).
bool clearStaleSocket(const std::string& root, const std::string& path, std::string& error) {
    struct stat found;
    if (lstat(path.c_str(), &found) == 0) {
        if (!S_ISSOCK(found.st_mode)) {
            error = path + (S_ISLNK(found.st_mode) ? " is a symbolic link" : " is not a socket") +
                    ": sensorsim does not replace it (remove it to serve)";
            return false;
        }
        Client probe;
        std::string why;
        const Client::Reach reach = probe.connect(root, why);
        if (reach != Client::kNoServer) {
            error = reach == Client::kReached
                        ? "a sensorsim server already runs on " + root + " (sensorsim stop ends it)"
                        : why;
            return false;
        }
    } else if (errno != ENOENT) {
        error = "cannot look at " + path + ": " + std::strerror(errno);
        return false;
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = "cannot replace the stale socket " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The listening socket at path, or -1. Only this user may drive the camera: the socket is made with mode
// 0600. Its mode is given to the socket before it is bound, which makes the file with it; the process's
// umask, which every thread shares, stays as it is.
int listenOn(const std::string& path, std::string& error) {
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return -1;
    }
    const Address address(path);
    const bool bound = fchmod(listener, 0600) == 0 && bind(listener, address.get(), address.size()) == 0 &&
                       listen(listener, SOMAXCONN) == 0;
    if (!bound) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        close(listener);
        return -1;
    }
    return listener;
}

// What ends the server: SIGTERM and SIGINT as a descriptor, and a pipe that sensorsim stop writes to.
bool stopDescriptors(int& signals, int wake[2], std::string& error) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0 || pipe2(wake, O_CLOEXEC) != 0) {
        error = std::string("cannot wait for signals: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Serves clients until a stop. Then new clients find no socket and run on their own once the lock is free;
// the ones connected are let go after the command they are in, and a wait is cut short.
void acceptUntilStopped(Camera& camera, int listener, const std::string& path, int signals, const int wake[2]) {
    AcceptRules rules;
    rules.maxConnections = kMaxConnections;
    rules.busy = refusalLine("the camera's server serves " + std::to_string(kMaxConnections) +
                             " connections already: try again when one ends");
    rules.shortage = refusalLine("the camera's server has no file descriptor left for this connection");
    AcceptLoop loop(listener, rules);
    const int wakeWrite = wake[1];
    loop.run({signals, wake[0]}, [&camera, wakeWrite](int fd) { serveConnection(camera, fd, wakeWrite); });
    unlink(path.c_str());
    close(listener);
    camera.interrupt();
    loop.closeAll();
}

}  // namespace

std::string socketPath(const std::string& root) { return root + "/tmp/" + kSocketName; }

std::string answerLine(Camera& camera, LineConnection& connection, const std::string& line) {
    return framed(answer(camera, connection, line));
}

bool serve(Camera& camera, const std::string& root, void (*ready)(const std::string& socket), std::string& error) {
    const std::string path = socketPath(root);
    if (!clearStaleSocket(root, path, error)) return false;
    const int listener = listenOn(path, error);
    if (listener < 0) return false;
    int signals = -1;
    int wake[2] = {-1, -1};
    if (!stopDescriptors(signals, wake, error)) {
        close(listener);
        unlink(path.c_str());
        return false;
    }
    if (ready) ready(path);
    acceptUntilStopped(camera, listener, path, signals, wake);
    close(signals);
    close(wake[0]);
    close(wake[1]);
    return true;
}

Client::~Client() {
    if (m_fd >= 0) close(m_fd);
}

Client::Reach Client::connect(const std::string& root, std::string& error) {
    if (m_fd >= 0) return kReached;
    const std::string path = socketPath(root);
    // The socket is the server's only when it is a socket of this user's (or root's): never a link to one.
    struct stat found;
    if (lstat(path.c_str(), &found) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return kNoServer;
        error = "cannot reach the sensorsim server of " + root + ": " + path + ": " + std::strerror(errno);
        return kRefused;
    }
    if (!S_ISSOCK(found.st_mode)) {
        error = path + (S_ISLNK(found.st_mode) ? " is a symbolic link" : " is not a socket") +
                ", not the socket of a sensorsim server: sensorsim does not follow it";
        return kRefused;
    }
    if (found.st_uid != geteuid() && found.st_uid != 0 && geteuid() != 0) {
        error = "the socket " + path + " belongs to another user (uid " + std::to_string(found.st_uid) +
                "): sensorsim talks only to its own user's server";
        return kRefused;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return kRefused;
    }
    const Address address(path);
    if (::connect(fd, address.get(), address.size()) != 0) {
        const int why = errno;
        close(fd);
        // Nobody listens: a server was killed and left its socket, or it was just removed.
        if (why == ECONNREFUSED || why == ENOENT) return kNoServer;
        error = "cannot reach the sensorsim server of " + root + ": " + path + ": " + std::strerror(why) +
                (why == EACCES || why == EPERM ? " (it runs as another user)" : "");
        return kRefused;
    }
    m_fd = fd;
    return kReached;
}

bool Client::connect(const std::string& root) {
    std::string ignored;
    return connect(root, ignored) == kReached;
}

bool Client::readLine(std::string& line) {
    bool tooLong = false;
    return readLineFrom(m_fd, m_buffer, line, tooLong);
}

Status Client::send(const std::string& line, Output& out, std::string& error) {
    // A server that turned the connection away has said why before it closed: that answer is read even
    // when the line could not be sent.
    const bool sent = m_fd >= 0 && writeAll(m_fd, line + "\n");
    if (!sent && (m_fd < 0 || m_buffer.find('\n') == std::string::npos)) {
        struct pollfd ready = {m_fd, POLLIN, 0};
        if (m_fd < 0 || poll(&ready, 1, 0) <= 0) {
            error = "the server of the device root is gone";
            return kFailed;
        }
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
