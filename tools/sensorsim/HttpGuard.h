// The rules every HTTP service of sensorsim keeps, the control panel's and the ONVIF service's alike:
//   - it answers only to the names it is served under (Host: a site that points its own name at this
//     machine is refused), and a request sent by another web page (its Origin) is refused;
//   - with a secret (the panel's), every request carries the one made for this run: the address printed at
//     the start holds it, a browser keeps it in a cookie after the first load, a program may send it as
//     "Authorization: Bearer SECRET". A service bound beyond loopback must have one, unless it proves every
//     request itself (the ONVIF service);
//   - clients are bounded: connections at once, a deadline for the whole of each request, a timeout for
//     each write of an answer and for an idle kept-alive connection, the size of the head and of a body
//     (64 KB, chunked bodies too); only GET, HEAD and POST are served;
//   - every answer forbids framing and scripts from elsewhere (X-Frame-Options, Content-Security-Policy),
//     goes out in one write, on a socket with TCP_NODELAY.
// cpp-httplib parses the requests and routes them; the connections, their reads and writes are this file's.
// An answer streamed by a content provider (server-sent events) leaves with its first chunk, the head held
// until then: write a first chunk at once (an SSE comment line) when the client needs the head before the
// first event. Each write of a stream has the write time to make progress, no deadline bounds the whole
// stream, and the stream counts against maxConnections while it lasts.
#ifndef SENSORSIM_HTTP_GUARD_H
#define SENSORSIM_HTTP_GUARD_H

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sensorsim {

// The bounds on clients; the defaults are the ones served (tests shorten the times).
struct HttpLimits {
    size_t maxConnections = 32;                      // open at once; one more is answered 503 and closed
    std::chrono::milliseconds requestTime{10000};    // the whole request (line, headers, body) arrives within it
    std::chrono::milliseconds idleTime{5000};        // a connection waits this long for its (next) request
    std::chrono::milliseconds writeTime{5000};       // each write of an answer makes progress within it
    size_t maxRequests = 1000;                       // requests on one kept-alive connection
    size_t maxHead = 16 * 1024;                      // the request line and the headers
    size_t maxBody = 64 * 1024;                      // a request's body, as sent or after chunking
};

// How a refusal is answered: the status and a one-line reason.
using HttpRefusal =
    std::function<void(const httplib::Request&, httplib::Response&, int status, const std::string& reason)>;

struct HttpGuardOptions {
    std::string service = "control panel";  // names the service in refusals
    bool secret = true;                     // a secret made for this run is required by every request
    // The service proves every request itself (ONVIF's WS-Security): it may listen beyond loopback without a
    // secret.
    bool ownAuthentication = false;
    std::string cookie = "sensorsim-panel";  // the cookie that keeps it is named COOKIE-PORT
    HttpLimits limits;
    HttpRefusal refuse;  // default: the reason as a line of text
};

class GuardedServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // A POST's handler gets the body as read within the limits.
    using BodyHandler = std::function<void(const httplib::Request&, httplib::Response&, const std::string& body)>;

    explicit GuardedServer(HttpGuardOptions options = HttpGuardOptions());
    ~GuardedServer();
    GuardedServer(const GuardedServer&) = delete;
    GuardedServer& operator=(const GuardedServer&) = delete;

    // Routes, registered before start (GET routes answer HEAD too). A POST to no route is refused without
    // its body being read.
    void get(const std::string& pattern, Handler handler);
    void post(const std::string& pattern, BodyHandler handler);

    // Requires this secret instead of one made at the start (before start; a service with a secret only).
    void useSecret(const std::string& secret);
    // Listens on address:port (0: any free port) and serves on threads of its own until stop(). False with
    // why when it cannot listen, or when it would listen beyond loopback without a secret.
    bool start(const std::string& address, int port, std::string& error);
    void stop();

    int port() const;
    const std::string& secret() const;
    // What a user opens: http://HOST:PORT/PATH, with ?token=SECRET when there is a secret.
    std::string url(const std::string& path = "/") const;
    // The names a request's Host may give, without the port.
    const std::vector<std::string>& names() const;
    // The connections being served now.
    size_t connections() const;

    // From a handler: the connection ends after this answer (say so when a request leaves bytes unread).
    static void closeAfter(httplib::Response& response);

private:
    class Engine;
    std::unique_ptr<Engine> m_engine;
};

// The security headers every answer of a guarded service carries.
const httplib::Headers& guardHeaders();

}  // namespace sensorsim

#endif
