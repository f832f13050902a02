// The line protocol between sensorsim clients and the server of a device root, on a Unix socket in the root.
//
// A client sends one line at a time; the server answers each with its answer lines, each sent as "| TEXT",
// then one status line: "ok", or "error STATUS REASON" with the exit status a one-shot run would give.
// Lines that start with "@" set up the connection instead of running a command:
//   @raw on|off          the library's own text forms (--raw)
//   @unchecked on|off    set and send skip the style's range check (--unchecked)
//   @columns N           the page width tables wrap at
//   @check LINE          every check of LINE, without running it
// "quit" ends the connection; "stop" ends the server.
#ifndef SENSORSIM_WIRE_H
#define SENSORSIM_WIRE_H

#include <string>

#include "Camera.h"

namespace sensorsim {

// /tmp/sensorsim.sock inside the root, as a host path.
std::string socketPath(const std::string& root);

// The longest line either side reads; a longer command line is refused.
const size_t kMaxLine = 1u << 20;

// Connections served at once; the next one is answered with an error line and closed.
const size_t kMaxConnections = 64;

// What a connection has set up with its "@" lines, and what its last line asked of it.
struct LineConnection {
    RunOptions options;
    size_t width = 160;
    bool quit = false;
    bool stop = false;
};

// The server's answer to one line of a connection, as it goes back: the answer lines, each as "| TEXT",
// then "ok" or "error STATUS REASON".
std::string answerLine(Camera& camera, LineConnection& connection, const std::string& line);

// Serves the started camera until SIGTERM, SIGINT or a stop. The caller has blocked SIGTERM, SIGINT and
// SIGPIPE in every thread. `ready` is called once the socket listens. False with why when it cannot listen.
bool serve(Camera& camera, const std::string& root, void (*ready)(const std::string& socket), std::string& error);

// One connection to a server.
class Client {
public:
    Client() = default;
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    enum Reach {
        kReached,   // connected to the root's server
        kNoServer,  // no socket, or one a killed server left behind: nobody serves the root
        kRefused,   // a server may run but cannot be reached (another user's, a link in its place): `error` says why
    };
    Reach connect(const std::string& root, std::string& error);
    // True when connected (kReached).
    bool connect(const std::string& root);
    bool connected() const { return m_fd >= 0; }

    // Sends one line and reads its answer: the answer lines go to `out` (without the "| "), the status
    // comes back, and the reason of a failure in `error`. A lost connection is kFailed.
    Status send(const std::string& line, Output& out, std::string& error);

private:
    bool readLine(std::string& line);

    int m_fd = -1;
    std::string m_buffer;
};

}  // namespace sensorsim

#endif
