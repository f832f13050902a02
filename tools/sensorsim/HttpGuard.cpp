// The guarded HTTP server: sensorsim's own connections, reads and writes around cpp-httplib's request parser
// and router, so that every client is bounded in time and size and every request is screened first.
#include "HttpGuard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "Accept.h"
#include "Parse.h"

namespace sensorsim {
namespace {

using Clock = std::chrono::steady_clock;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The state of the connection a handler runs on, for closeAfter.
struct ConnectionState {
    bool closeAfter = false;
    bool screened = false;  // the request's head was read whole and came to the screen
};
thread_local ConnectionState* t_connection = nullptr;

// A connection's stream under the limits. Reads come through a buffer (cpp-httplib reads a request's head a
// byte at a time) and stop at the request's deadline or when the bytes allowed for the part being read are
// used up. The first write of an answer (its status line and headers) is held and sent with the next (its
// body), so that an answer leaves in one write; whatever is held goes out before the next read and at the
// end of the request.
class GuardedStream : public httplib::Stream {
public:
    GuardedStream(int fd, const HttpLimits& limits) : m_fd(fd), m_limits(limits) {}

    // Waits up to the idle time for the next request's first byte. False when none comes or the peer left.
    bool awaitRequest() {
        if (!flush()) return false;
        if (m_start < m_end) return true;
        return waitFor(POLLIN, m_limits.idleTime) && fill();
    }
    // A request starts: its head must come within the deadline and the head's allowance.
    void beginRequest() {
        m_deadline = Clock::now() + m_limits.requestTime;
        m_allowed = m_limits.maxHead;
        m_overrun = m_late = m_answered = false;
        m_holdNext = true;
    }
    // The head is read: `bytes` more may be read for the body.
    void beginBody(size_t bytes) { m_allowed = bytes; }
    bool overrun() const { return m_overrun; }
    bool late() const { return m_late; }
    bool failed() const { return m_failed; }
    // Something of an answer was written for the request begun last.
    bool answered() const { return m_answered; }
    // Bytes of the guard's own, sent at once.
    bool sendOwn(const std::string& bytes) { return flush() && sendAll(bytes.data(), bytes.size()); }

    bool flush() {
        if (m_held.empty()) return !m_failed;
        const bool sent = sendAll(m_held.data(), m_held.size());
        m_held.clear();
        return sent;
    }
    // After an answer: the next one's head is held again.
    void endAnswer() {
        flush();
        m_holdNext = true;
    }

    bool is_readable() const override { return m_start < m_end || const_cast<GuardedStream*>(this)->waitForData(); }
    bool is_writable() const override { return !m_failed && waitFor(POLLOUT, m_limits.writeTime); }

    ssize_t read(char* ptr, size_t size) override {
        // An answer already begun (100 Continue) reaches the client before it is expected to go on.
        if (!m_held.empty() && !flush()) return -1;
        m_holdNext = true;
        if (m_allowed == 0) {
            m_overrun = true;
            return -1;
        }
        if (m_start == m_end && !(waitForData() && fill())) return m_peerClosed ? 0 : -1;
        const size_t n = std::min(std::min(size, m_end - m_start), m_allowed);
        std::memcpy(ptr, m_buffer + m_start, n);
        m_start += n;
        m_allowed -= n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (m_failed) return -1;
        m_answered = true;
        if (m_holdNext) {
            m_held.append(ptr, size);
            m_holdNext = false;
            return static_cast<ssize_t>(size);
        }
        if (!m_held.empty()) {
            m_held.append(ptr, size);
            return flush() ? static_cast<ssize_t>(size) : -1;
        }
        return sendAll(ptr, size) ? static_cast<ssize_t>(size) : -1;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address;
        socklen_t length = sizeof address;
        if (getpeername(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) name(address, length, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address;
        socklen_t length = sizeof address;
        if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) name(address, length, ip, port);
    }
    socket_t socket() const override { return m_fd; }

private:
    static void name(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
        char host[NI_MAXHOST], service[NI_MAXSERV];
        if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service,
                        sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            ip = host;
            port = std::atoi(service);
        }
    }

    bool waitFor(short events, std::chrono::milliseconds most) const {
        const Clock::time_point end = Clock::now() + most;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd watched = {m_fd, events, 0};
            const int ready = poll(&watched, 1, left > 0 ? static_cast<int>(left) : 0);
            if (ready > 0) return true;
            if (ready == 0 || errno != EINTR) return false;
        }
    }
    // Waits for bytes of the request being read, up to its deadline.
    bool waitForData() {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
        if (left.count() <= 0 || !waitFor(POLLIN, left)) {
            m_late = true;
            return false;
        }
        return true;
    }
    bool fill() {
        m_start = m_end = 0;
        for (;;) {
            const ssize_t n = recv(m_fd, m_buffer, sizeof m_buffer, MSG_DONTWAIT);
            if (n > 0) {
                m_end = static_cast<size_t>(n);
                return true;
            }
            if (n == 0) m_peerClosed = true;
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }
    bool sendAll(const char* data, size_t size) {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = send(m_fd, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // A full socket buffer: the client has the write timeout to take some of it.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(POLLOUT, m_limits.writeTime)) continue;
            m_failed = true;
            return false;
        }
        return true;
    }

    int m_fd;
    const HttpLimits& m_limits;
    char m_buffer[4096];
    size_t m_start = 0, m_end = 0;
    size_t m_allowed = 0;
    Clock::time_point m_deadline;
    bool m_overrun = false, m_late = false, m_failed = false, m_peerClosed = false, m_answered = false;
    bool m_holdNext = true;
    std::string m_held;
};

// A request given as text, its answer dropped: for running cpp-httplib's parser without a client.
class ScriptedStream : public httplib::Stream {
public:
    explicit ScriptedStream(const std::string& request) : m_request(request) {}
    bool is_readable() const override { return m_at < m_request.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        const size_t n = std::min(size, m_request.size() - m_at);
        std::memcpy(ptr, m_request.data() + m_at, n);
        m_at += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "";
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "";
        port = 0;
    }
    socket_t socket() const override { return -1; }

private:
    std::string m_request;
    size_t m_at = 0;
};

bool isLoopback(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
    if (address->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
    }
    return false;
}

bool isWildcard(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr == htonl(INADDR_ANY);
    if (address->sa_family == AF_INET6)
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    return false;
}

// An address as Host names it: IPv6 in brackets, without a zone.
std::string hostForm(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
        return text;
    }
    if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]";
    }
    return "";
}

// The name part of a Host header: "name", "name:port", "[v6]" or "[v6]:port".
std::string hostName(const std::string& host) {
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        return close == std::string::npos ? host : lower(host.substr(0, close + 1));
    }
    return lower(host.substr(0, host.find(':')));
}

bool sameSecret(const std::string& given, const std::string& secret) {
    if (given.size() != secret.size() || secret.empty()) return false;
    unsigned char differ = 0;
    for (size_t i = 0; i < secret.size(); ++i) differ |= static_cast<unsigned char>(given[i] ^ secret[i]);
    return differ == 0;
}

// The path a browser is sent on to after its first load, on this server whatever the request's path held: a
// path that begins with more than one slash or a backslash would name another host to the browser
// ("//site/"), and a control byte has no place in a header.
std::string sameSiteLocation(const std::string& path) {
    size_t start = 0;
    while (start < path.size() && (path[start] == '/' || path[start] == '\\')) ++start;
    for (size_t i = start; i < path.size(); ++i)
        if (static_cast<unsigned char>(path[i]) < 0x20 || path[i] == 0x7f) return "/";
    return "/" + path.substr(start);
}

std::string cookieValue(const std::string& header, const std::string& name) {
    size_t at = 0;
    while (at < header.size()) {
        const size_t end = std::min(header.find(';', at), header.size());
        std::string item = header.substr(at, end - at);
        const size_t first = item.find_first_not_of(' ');
        item = first == std::string::npos ? "" : item.substr(first);
        if (item.compare(0, name.size() + 1, name + "=") == 0) return item.substr(name.size() + 1);
        at = end + 1;
    }
    return "";
}

bool makeSecret(std::string& secret) {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    secret.clear();
    for (unsigned char byte : bytes) {
        secret += kHex[byte >> 4];
        secret += kHex[byte & 15];
    }
    return true;
}

void textRefusal(const httplib::Request&, httplib::Response& response, int status, const std::string& reason) {
    response.status = status;
    response.set_content(reason + "\n", "text/plain; charset=utf-8");
}

// An answer written straight to a socket the accept loop turns away.
std::string rawRefusal(int status, const char* phrase, const std::string& reason) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + phrase + "\r\n";
    for (const auto& header : guardHeaders()) text += header.first + ": " + header.second + "\r\n";
    text += "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(reason.size() + 1) +
            "\r\nConnection: close\r\nRetry-After: 1\r\n\r\n" + reason + "\n";
    return text;
}

}  // namespace

const httplib::Headers& guardHeaders() {
    static const httplib::Headers headers = {
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy",
         "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
         "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
        {"Cache-Control", "no-store"},
    };
    return headers;
}

class GuardedServer::Engine : public httplib::Server {
public:
    explicit Engine(HttpGuardOptions options) : m_options(std::move(options)) {
        if (!m_options.refuse) m_options.refuse = textRefusal;
        const HttpLimits& limits = m_options.limits;
        // What the Keep-Alive header tells the client.
        keep_alive_max_count_ = limits.maxRequests;
        keep_alive_timeout_sec_ = std::max<time_t>(1, static_cast<time_t>(limits.idleTime.count() / 1000));
        payload_max_length_ = limits.maxBody;
        set_default_headers(guardHeaders());
        set_pre_routing_handler(
            [this](const httplib::Request& request, httplib::Response& response) { return screen(request, response); });
        set_exception_handler([this](const httplib::Request& request, httplib::Response& response, std::exception_ptr) {
            m_options.refuse(request, response, 500, "the " + m_options.service + " failed on this request");
        });
    }

    ~Engine() override { stop(); }

    void post(const std::string& pattern, BodyHandler handler) {
        Post(pattern, [this, handler](const httplib::Request& request, httplib::Response& response,
                                      const httplib::ContentReader& reader) {
            std::string body;
            if (readBody(request, response, reader, body)) handler(request, response, body);
        });
    }

    bool start(const std::string& address, int port, std::string& error) {
        if (m_listener >= 0) return true;
        addrinfo hints;
        std::memset(&hints, 0, sizeof hints);
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string where = address + ":" + std::to_string(port);
        const int resolved = getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
        if (resolved != 0 || !found) {
            error = "cannot listen on " + where + ": " + gai_strerror(resolved);
            return false;
        }
        const bool loopback = isLoopback(found->ai_addr);
        if (!loopback && !m_options.secret && !m_options.ownAuthentication) {
            freeaddrinfo(found);
            error = "the " + m_options.service + " listens beyond loopback only with a secret";
            return false;
        }
        if (m_options.secret && m_secret.empty() && !makeSecret(m_secret)) {
            freeaddrinfo(found);
            error = std::string("cannot make the secret of the ") + m_options.service + ": " + std::strerror(errno);
            return false;
        }
        const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            error = "cannot listen on " + where + ": " + std::strerror(errno);
            if (fd >= 0) close(fd);
            freeaddrinfo(found);
            return false;
        }
        sockaddr_storage bound;
        socklen_t length = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
        m_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        nameServed(found->ai_addr, address);
        freeaddrinfo(found);
        m_listener = fd;
        m_cookie = m_options.cookie + "-" + std::to_string(m_port);
        m_headTooLong = rawRefusal(400, "Bad Request",
                                   "the request's line and headers are longer than " +
                                       std::to_string(m_options.limits.maxHead / 1024) + " KB");

        // Registered last, so that every route of the service comes first: a POST to no route is refused
        // before its body is read. A GET to no route is answered the service's way too.
        Post(".*", [this](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader&) {
            closeAfter(response);
            m_options.refuse(request, response, 404, "nothing is served at " + quoted(request.path));
        });
        Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            m_options.refuse(request, response, 404, "nothing is served at " + quoted(request.path));
        });

        prime();
        m_stop = eventfd(0, EFD_CLOEXEC);
        AcceptRules rules;
        rules.maxConnections = m_options.limits.maxConnections;
        // A client with the secret is not kept out by connections that never show it.
        rules.cutUnsettled = m_options.secret;
        rules.busy = rawRefusal(503, "Service Unavailable",
                                "the " + m_options.service + " serves " + std::to_string(rules.maxConnections) +
                                    " connections already: try again when one ends");
        rules.shortage = rawRefusal(503, "Service Unavailable",
                                    "the " + m_options.service + " has no file descriptor left for this connection");
        // cpp-httplib goes on writing a streamed answer (the panel's events) only while its server counts as
        // listening: it does, on this socket, until stop().
        svr_sock_ = m_listener;
        m_loop.reset(new AcceptLoop(m_listener, rules));
        m_thread = std::thread([this] { m_loop->run({m_stop}, [this](int connection) { serve(connection); }); });
        return true;
    }

    void stop() {
        if (!m_thread.joinable()) return;
        m_stopping = true;
        svr_sock_ = INVALID_SOCKET;
        const uint64_t one = 1;
        if (write(m_stop, &one, sizeof one) < 0) { /* the loop is awake already */ }
        m_thread.join();
        m_loop->closeAll();
        m_loop.reset();
        close(m_listener);
        close(m_stop);
        m_listener = m_stop = -1;
    }

    size_t connections() const { return m_loop ? m_loop->open() : 0; }

    std::string url(const std::string& path) const {
        std::string host = m_urlHost;
        return "http://" + host + ":" + std::to_string(m_port) + path + (m_secret.empty() ? "" : "?token=" + m_secret);
    }

    int m_port = 0;
    std::string m_secret;
    std::vector<std::string> m_names;

private:
    // Every name a request may reach this server under: its own address, the loopback names where loopback
    // reaches it, and, listening on every interface, the addresses of this machine and its host name.
    void nameServed(const sockaddr* address, const std::string& given) {
        m_names.clear();
        auto add = [this](const std::string& name) {
            if (!name.empty() && std::find(m_names.begin(), m_names.end(), lower(name)) == m_names.end())
                m_names.push_back(lower(name));
        };
        const bool wildcard = isWildcard(address);
        char host[256] = "";
        const bool named = gethostname(host, sizeof host - 1) == 0 && host[0];
        if (isLoopback(address) || wildcard) {
            add("127.0.0.1");
            add("localhost");
            add("[::1]");
        }
        if (!wildcard) add(hostForm(address));
        if (!wildcard && given.find_first_not_of("0123456789.:") != std::string::npos) add(given);
        if (wildcard) {
            ifaddrs* interfaces = nullptr;
            if (getifaddrs(&interfaces) == 0) {
                for (ifaddrs* i = interfaces; i; i = i->ifa_next)
                    if (i->ifa_addr && (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6))
                        add(hostForm(i->ifa_addr));
                freeifaddrs(interfaces);
            }
        }
        if ((wildcard || !isLoopback(address)) && named) add(host);
        m_urlHost = wildcard ? (named ? std::string(host) : "127.0.0.1") : hostForm(address);
    }

    std::string refuseLine(const std::string& host) const {
        std::string list;
        for (size_t i = 0; i < m_names.size() && i < 6; ++i) list += (i ? ", " : "") + m_names[i];
        if (m_names.size() > 6) list += ", ...";
        return "this " + m_options.service + " answers only to the names it is served under (" + list +
               "), not to " + quoted(host);
    }

    // cpp-httplib makes some of its tables at their first use, in function-local statics. Made here, on the
    // thread that starts the server, they exist before any connection's thread reads them: the threads' start
    // orders the two, which ThreadSanitizer can see, while the statics' own guard lies in code it does not
    // instrument. The requests are refused by the screen (no such host), so no route runs.
    void prime() {
        for (const char* request : {"GET / HTTP/1.1\r\nHost: -\r\n\r\n",
                                    "POST / HTTP/1.1\r\nHost: -\r\nContent-Length: 2\r\n\r\n{}"}) {
            ScriptedStream stream(request);
            bool closed = false;
            process_request(stream, true, closed, nullptr);
        }
    }

    // Screens every request before it is routed, and before its body is read.
    httplib::Server::HandlerResponse screen(const httplib::Request& request, httplib::Response& response) {
        if (t_connection) t_connection->screened = true;
        int status = 0;
        std::string reason;
        const std::string host = request.get_header_value("Host");
        const std::string& method = request.method;
        if (method != "GET" && method != "HEAD" && method != "POST") {
            status = 405;
            reason = "the " + m_options.service + " does not serve " + quoted(method) + " requests";
        } else if (std::find(m_names.begin(), m_names.end(), hostName(host)) == m_names.end()) {
            status = 403;
            reason = refuseLine(host);
        } else if (request.has_header("Origin") &&
                   lower(request.get_header_value("Origin")) != "http://" + lower(host)) {
            status = 403;
            reason = "requests from other web pages are not served";
        } else if (!m_secret.empty()) {
            std::string given;
            const std::string authorization = request.get_header_value("Authorization");
            if (authorization.compare(0, 7, "Bearer ") == 0) given = authorization.substr(7);
            else if (request.has_param("token")) given = request.get_param_value("token");
            else given = cookieValue(request.get_header_value("Cookie"), m_cookie);
            if (sameSecret(given, m_secret)) AcceptLoop::settle();
            if (!sameSecret(given, m_secret)) {
                status = 403;
                reason = given.empty() ? "this " + m_options.service +
                                             " needs the secret of its run: open the address sensorsim printed "
                                             "when it started (http://...:" + std::to_string(m_port) + "/?token=...)"
                                       : "the secret does not match this server's: open "
                                         "the address sensorsim printed when it started";
            } else if (request.has_param("token") && method != "POST" &&
                       request.get_header_value("Accept").find("text/html") != std::string::npos) {
                // A browser's first load: the secret goes into a cookie, and out of the address bar.
                response.status = 303;
                response.set_header("Location", sameSiteLocation(request.path));
                response.set_header("Set-Cookie", m_cookie + "=" + m_secret + "; Path=/; HttpOnly; SameSite=Strict");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        if (status == 0) return httplib::Server::HandlerResponse::Unhandled;
        if (request.has_header("Content-Length") || request.has_header("Transfer-Encoding")) closeAfter(response);
        m_options.refuse(request, response, status, reason);
        return httplib::Server::HandlerResponse::Handled;
    }

    bool readBody(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader,
                  std::string& body) {
        const size_t most = m_options.limits.maxBody;
        const bool chunked = lower(request.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos;
        const bool sized = request.has_header("Content-Length");
        auto refuse = [&](int status, const std::string& reason) {
            closeAfter(response);
            m_options.refuse(request, response, status, reason);
            return false;
        };
        const std::string tooLarge = "the body is larger than " + std::to_string(most / 1024) + " KB";
        if (chunked && sized) return refuse(400, "a body is either chunked or of a given length, not both");
        if (request.has_header("Transfer-Encoding") && !chunked)
            return refuse(400, "the body's transfer encoding is not served");
        if (sized) {
            const std::string text = request.get_header_value("Content-Length");
            char* end = nullptr;
            errno = 0;
            const unsigned long long length = std::strtoull(text.c_str(), &end, 10);
            if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end || errno)
                return refuse(400, "the Content-Length is no number");
            if (length > most) return refuse(413, tooLarge);
            if (length == 0) return true;
        } else if (!chunked) {
            return true;  // no body
        }
        if (request.is_multipart_form_data()) return refuse(415, "multipart bodies are not served");
        bool over = false;
        const bool read = reader([&](const char* data, size_t size) {
            if (body.size() + size > most) {
                over = true;
                return false;
            }
            body.append(data, size);
            return true;
        });
        GuardedStream* stream = m_current;
        if (over || (stream && stream->overrun())) return refuse(413, tooLarge);
        if (!read) return refuse(stream && stream->late() ? 408 : 400, "the body did not arrive whole");
        return true;
    }

    void serve(int fd) {
        const int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        GuardedStream stream(fd, m_options.limits);
        ConnectionState state;
        t_connection = &state;
        const HttpLimits& limits = m_options.limits;
        for (size_t left = limits.maxRequests; left > 0 && !m_stopping; --left) {
            if (!stream.awaitRequest()) break;
            stream.beginRequest();
            state.screened = false;
            m_current = &stream;
            bool closed = false;
            const bool done = process_request(stream, left == 1 || m_stopping, closed, [&](httplib::Request& request) {
                // The head is read: what the body may take. A chunked body brings its framing along.
                size_t allowed = 0;
                if (lower(request.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos)
                    allowed = 4 * limits.maxBody + 4096;
                else if (request.has_header("Content-Length"))
                    allowed = std::min<size_t>(
                        limits.maxBody, std::strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10));
                stream.beginBody(allowed);
            });
            stream.endAnswer();
            // cpp-httplib gives up a request line over the allowance without a word: the client is told.
            if (stream.overrun() && !stream.answered()) stream.sendOwn(m_headTooLong);
            // A request cut at its deadline or its allowance, or one whose head the parser could not read (its
            // answer a 400 or 414 of cpp-httplib's, which keeps the connection), leaves the stream in its
            // middle: nothing after it can be read as a request.
            if (!done || closed || !state.screened || state.closeAfter || stream.failed() || stream.overrun() ||
                stream.late())
                break;
        }
        m_current = nullptr;
        t_connection = nullptr;
        shutdown(fd, SHUT_RDWR);
    }

    HttpGuardOptions m_options;
    std::string m_cookie;
    std::string m_headTooLong;  // the answer to a request line over the head's allowance
    std::string m_urlHost;
    int m_listener = -1;
    int m_stop = -1;
    std::atomic<bool> m_stopping{false};
    std::unique_ptr<AcceptLoop> m_loop;
    std::thread m_thread;
    // The stream of the connection this thread serves, for the body reader.
    static thread_local GuardedStream* m_current;
};

thread_local GuardedStream* GuardedServer::Engine::m_current = nullptr;

GuardedServer::GuardedServer(HttpGuardOptions options) : m_engine(new Engine(std::move(options))) {}

GuardedServer::~GuardedServer() { stop(); }

void GuardedServer::get(const std::string& pattern, Handler handler) { m_engine->Get(pattern, std::move(handler)); }

void GuardedServer::post(const std::string& pattern, BodyHandler handler) {
    m_engine->post(pattern, std::move(handler));
}

bool GuardedServer::start(const std::string& address, int port, std::string& error) {
    return m_engine->start(address, port, error);
}

void GuardedServer::stop() { m_engine->stop(); }

void GuardedServer::useSecret(const std::string& secret) { m_engine->m_secret = secret; }

int GuardedServer::port() const { return m_engine->m_port; }

const std::string& GuardedServer::secret() const { return m_engine->m_secret; }

std::string GuardedServer::url(const std::string& path) const { return m_engine->url(path); }

const std::vector<std::string>& GuardedServer::names() const { return m_engine->m_names; }

size_t GuardedServer::connections() const { return m_engine->connections(); }

void GuardedServer::closeAfter(httplib::Response& response) {
    response.set_header("Connection", "close");
    if (t_connection) t_connection->closeAfter = true;
}

}  // namespace sensorsim
