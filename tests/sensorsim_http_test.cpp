// The rules of sensorsim's HTTP services (tools/sensorsim/HttpGuard.h), driven in this process with the bytes
// a client can send: without the secret, under another name, from another page, too large, too slow, too many.
#include <gtest/gtest.h>

#ifdef SENSORSIM_PANEL

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Bounded.h"
#include "Facility.h"
#include "HttpGuard.h"
#include "TcpCounts.h"

using sensorsim::GuardedServer;
using sensorsim::HttpGuardOptions;
using sensorsim::HttpLimits;

namespace {

using Clock = std::chrono::steady_clock;

int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One send may take only part of the bytes, so the loop goes on from where the last one stopped.
// MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would end
// the whole test process. As the socket blocks, a call can wait on full buffers until the server
// reads or ends the connection, and false then means that it ended.
bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads what the server sends until `enough` says it has it, the server closes, or the bound passes.
// True when the server closed the connection.
bool readUntil(int fd, std::string& got, const std::function<bool(const std::string&)>& enough, int seconds = 30) {
    // One deadline holds for the whole call. A server that sends a byte now and then cannot
    // stretch it, since each poll below gets only the time that is left.
    const auto limit = Clock::now() + std::chrono::seconds(seconds);
    // The bytes already in `got` are judged before anything is read, so an answer that arrived
    // together with an earlier one is found without waiting for the socket.
    while (!enough(got)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
        if (left <= 0) return false;
        pollfd watched = {fd, POLLIN, 0};
        if (poll(&watched, 1, static_cast<int>(left)) <= 0) return false;
        char chunk[65536];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        // Zero is an orderly end and a negative result is, for instance, a reset. Both count as
        // closed by the server, while a passed deadline returns false above.
        if (n <= 0) return true;
        got.append(chunk, static_cast<size_t>(n));
    }
    return false;
}

// What a client saw of one answer. The status stays 0 when no whole answer came, so a comparison
// with a real status then fails.
struct Answer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool closed = false;  // the server closed the connection after it
    // A missing header and an empty one both give "". Where the difference matters, the tests look
    // into `headers` itself.
    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// One whole answer (status line, headers, a body of Content-Length bytes) read from fd.
Answer readAnswer(int fd, std::string& pending) {
    // `pending` belongs to the connection rather than to one answer: bytes beyond this answer stay
    // in it for the next call. A caller that reads several answers from one socket has to pass the
    // same string each time.
    Answer answer;
    size_t headEnd = std::string::npos, length = 0;
    // Works out headEnd and length afresh on each call, for the code below to use. With "HTTP/1.1
    // 200 OK\r\nContent-Length: 5\r\n\r\nhello", headEnd is 34 and length 5, so the answer is
    // whole at 34 + 4 + 5 = 43 bytes.
    auto whole = [&](const std::string& got) {
        headEnd = got.find("\r\n\r\n");
        if (headEnd == std::string::npos) return false;
        const size_t at = got.find("\r\nContent-Length: ");
        // 18 is the length of "\r\nContent-Length: ". The match must lie before headEnd, or the
        // same text inside a body would be taken for the header. Without the header the body
        // counts as empty.
        length = at != std::string::npos && at < headEnd ? std::stoul(got.substr(at + 18)) : 0;
        return got.size() >= headEnd + 4 + length;
    };
    answer.closed = readUntil(fd, pending, whole);
    // Reading may have ended by a close or the deadline with only part of an answer there. The
    // status then stays 0, but `closed` already tells which of the two it was.
    if (!whole(pending)) return answer;
    // "HTTP/1.1 " takes nine characters, so the three digits of the status start at index 9.
    answer.status = std::atoi(pending.substr(9, 3).c_str());
    size_t line = pending.find("\r\n") + 2;
    // The last header's line end is the start of the blank line's "\r\n\r\n", at headEnd itself.
    // After it `line` is headEnd + 2 and the loop stops.
    while (line < headEnd) {
        const size_t end = pending.find("\r\n", line);
        const std::string header = pending.substr(line, end - line);
        const size_t colon = header.find(':');
        std::string name = header.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Skips the colon and the one space after it. Of a header sent twice, the later value
        // stays.
        answer.headers[name] = header.substr(colon + 2);
        line = end + 2;
    }
    answer.body = pending.substr(headEnd + 4, length);
    pending.erase(0, headEnd + 4 + length);
    // Reading stopped as soon as the answer was whole, before a close could be seen. An announced
    // close is therefore waited for here, so that `closed` reports what the server did and not
    // what it promised. Without the announcement `closed` stays false.
    if (!answer.closed && answer.header("connection") == "close") {
        std::string rest;
        answer.closed = readUntil(fd, rest, [](const std::string&) { return false; });
    }
    return answer;
}

// One request on a connection of its own. A failed connect or send gives an Answer with status 0.
// Tests that need a kept-alive connection use connectTo, sendAll and readAnswer themselves.
Answer ask(int port, const std::string& request) {
    const int fd = connectTo(port);
    std::string pending;
    Answer answer;
    if (fd >= 0 && sendAll(fd, request)) answer = readAnswer(fd, pending);
    if (fd >= 0) close(fd);
    return answer;
}

// A guarded server with a few routes and short times, on a free loopback port.
class GuardTest : public ::testing::Test {
protected:
    // Sets m_port and m_host, which request() and the tests build on, so it comes first in each
    // test that uses the fixture's server. The limits are fixed at this call: a test changes its
    // copy before passing it in.
    void start(HttpLimits limits = shortLimits()) {
        HttpGuardOptions options;
        options.service = "test service";
        options.limits = limits;
        m_server.reset(new GuardedServer(options));
        m_server->get("/hello", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("hello", "text/plain");
        });
        // m_bigSize is read when a request arrives, not when the route is set, so a test can
        // choose the size after start() and change it between requests.
        m_server->get("/big", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(m_bigSize, 'x'), "text/plain");
        });
        // Counts the bodies that got through to a handler. A refused one must leave the count as
        // it was, which is how the tests tell a refusal before the handler from one after it.
        m_server->post("/body", [this](const httplib::Request&, httplib::Response& response, const std::string& body) {
            ++m_bodies;
            m_lastBody = body;
            response.set_content(std::to_string(body.size()), "text/plain");
        });
        std::string error;
        // Port 0 lets the kernel pick a free port, so runs side by side do not collide. The real
        // number is known only after the start and is read back below.
        ASSERT_TRUE(m_server->start("127.0.0.1", 0, error)) << error;
        m_port = m_server->port();
        m_host = "127.0.0.1:" + std::to_string(m_port);
    }
    // Half a second each, so that a test that waits for a deadline ends soon. The limits not set
    // here, such as the number of connections, keep the defaults of HttpLimits.
    static HttpLimits shortLimits() {
        HttpLimits limits;
        limits.requestTime = std::chrono::milliseconds(500);
        limits.idleTime = std::chrono::milliseconds(500);
        limits.writeTime = std::chrono::milliseconds(500);
        return limits;
    }
    // A request with the Host and the secret a well-behaved client sends, plus `extra` header lines.
    std::string request(const std::string& line, const std::string& extra = "") const {
        return line + " HTTP/1.1\r\nHost: " + m_host + "\r\nAuthorization: Bearer " + m_server->secret() + "\r\n" +
               extra + "\r\n";
    }
    // Runs after a failed ASSERT as well. The handlers use this fixture's members, so the server
    // is stopped while those still exist.
    void TearDown() override {
        if (m_server) m_server->stop();
    }

    std::unique_ptr<GuardedServer> m_server;
    int m_port = 0;
    std::string m_host;
    size_t m_bigSize = 16;
    // Atomic because the handler raises it on a thread of the server while the test's own thread
    // reads it.
    std::atomic<int> m_bodies{0};
    std::string m_lastBody;
};

TEST_F(GuardTest, EveryRequestNeedsTheSecretTheNameAndTheOriginOfItsOwnPage) {
    start();
    const std::string secret = m_server->secret();
    ASSERT_EQ(32u, secret.size());
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(m_port) + "/?token=" + secret, m_server->url());
    const std::string host = "Host: " + m_host + "\r\n";
    const std::string bearer = "Authorization: Bearer " + secret + "\r\n";
    const std::string cookie = "sensorsim-panel-" + std::to_string(m_port);
    // Each case is the full text of a request, the status it must get and a piece of text its body
    // must contain. The wrong secrets differ in kind: 32 zeros have the right length and the wrong
    // content, and secret.substr(1) has 31 right characters.
    const struct {
        std::string request;
        int status;
        const char* reason;
    } cases[] = {
        {"GET /hello HTTP/1.1\r\n" + host + "\r\n", 403, "needs the secret of its run"},
        {"GET /hello HTTP/1.1\r\n" + host + "Authorization: Bearer " + std::string(32, '0') + "\r\n\r\n", 403,
         "does not match"},
        {"GET /hello HTTP/1.1\r\n" + host + "Authorization: Bearer " + secret.substr(1) + "\r\n\r\n", 403,
         "does not match"},
        {"GET /hello HTTP/1.1\r\n" + host + bearer + "\r\n", 200, "hello"},
        {"GET /hello?token=" + secret + " HTTP/1.1\r\n" + host + "\r\n", 200, "hello"},
        {"GET /hello HTTP/1.1\r\n" + host + "Cookie: a=b; " + cookie + "=" + secret + "\r\n\r\n", 200, "hello"},
        // Another panel's cookie on the same machine is not this one's.
        {"GET /hello HTTP/1.1\r\n" + host + "Cookie: sensorsim-panel-1=" + secret + "\r\n\r\n", 403,
         "needs the secret"},
        // A site that points its own name at this machine, with the secret or not.
        {"GET /hello HTTP/1.1\r\nHost: evil.example:" + std::to_string(m_port) + "\r\n" + bearer + "\r\n", 403,
         "not to \"evil.example:"},
        {"GET /hello HTTP/1.1\r\nHost: evil.example\r\nOrigin: http://evil.example\r\n" + bearer + "\r\n", 403,
         "answers only to the names it is served under (127.0.0.1, localhost, [::1])"},
        {"GET /hello HTTP/1.1\r\n" + bearer + "\r\n", 403, "not to \"\""},
        {"GET /hello HTTP/1.0\r\n" + bearer + "\r\n", 403, "answers only to"},
        {"GET /hello HTTP/1.1\r\nHost: LOCALHOST:" + std::to_string(m_port) + "\r\n" + bearer + "\r\n", 200, "hello"},
        // Another page's request, and the page's own.
        {"GET /hello HTTP/1.1\r\n" + host + bearer + "Origin: http://elsewhere.example\r\n\r\n", 403,
         "other web pages"},
        {"GET /hello HTTP/1.1\r\n" + host + bearer + "Origin: null\r\n\r\n", 403, "other web pages"},
        {"GET /hello HTTP/1.1\r\n" + host + bearer + "Origin: http://" + m_host + "\r\n\r\n", 200, "hello"},
        // Only GET, HEAD and POST; a POST to no route is refused before its body is sent.
        {"PUT /hello HTTP/1.1\r\n" + host + bearer + "Content-Length: 5\r\n\r\n", 405, "\"PUT\""},
        {"OPTIONS /hello HTTP/1.1\r\n" + host + bearer + "\r\n", 405, "\"OPTIONS\""},
        {"DELETE /hello HTTP/1.1\r\n" + host + bearer + "Content-Length: 5\r\n\r\n", 405, "\"DELETE\""},
        {"POST /nowhere HTTP/1.1\r\n" + host + bearer + "Content-Length: 1000000\r\n\r\n", 404, "\"/nowhere\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const Answer answer = ask(m_port, c.request);
        EXPECT_EQ(c.status, answer.status);
        EXPECT_NE(std::string::npos, answer.body.find(c.reason)) << answer.body;
        if (c.status != 200) {
            // The first line feed is also the last character, so the reason is exactly one line.
            // An empty body would pass too, as npos equals 0 - 1 in size_t, but the check for the
            // reason above rules that out.
            EXPECT_EQ(answer.body.find('\n'), answer.body.size() - 1) << "one line";
        }
        // Whatever the answer, no other page may frame it or run scripts in it.
        EXPECT_EQ("DENY", answer.header("x-frame-options"));
        const std::string policy = answer.header("content-security-policy");
        EXPECT_NE(std::string::npos, policy.find("frame-ancestors 'none'")) << policy;
        EXPECT_NE(std::string::npos, policy.find("script-src 'self';")) << policy;
        EXPECT_EQ(std::string::npos, policy.find("unsafe")) << policy;
        EXPECT_EQ("nosniff", answer.header("x-content-type-options"));
        EXPECT_EQ(std::string::npos, answer.body.find(secret)) << "a refusal never tells the secret";
    }
    EXPECT_EQ(0, m_bodies);
}

TEST_F(GuardTest, ABrowsersFirstLoadKeepsTheSecretInACookieOfThisPortAndDropsItFromTheAddress) {
    start();
    // The Accept header with text/html is what marks a browser here: the same address without it
    // is answered 200 directly in the test above. The extra x=1 shows what becomes of the rest of
    // the query, as the new location is the bare path.
    const Answer first = ask(m_port, "GET /hello?token=" + m_server->secret() + "&x=1 HTTP/1.1\r\nHost: " + m_host +
                                              "\r\nAccept: text/html,application/xhtml+xml\r\n\r\n");
    EXPECT_EQ(303, first.status);
    EXPECT_EQ("/hello", first.headers.at("location"));
    EXPECT_EQ("sensorsim-panel-" + std::to_string(m_port) + "=" + m_server->secret() +
                  "; Path=/; HttpOnly; SameSite=Strict",
              first.header("set-cookie"));
    // A token of the right length but the wrong content must not be stored as a cookie, even for a
    // browser.
    const Answer wrong = ask(m_port, "GET /hello?token=" + std::string(32, 'a') + " HTTP/1.1\r\nHost: " + m_host +
                                              "\r\nAccept: text/html\r\n\r\n");
    EXPECT_EQ(403, wrong.status);
    // Counted in the map, because header() would give "" both for no cookie and for an empty one.
    EXPECT_EQ(0u, wrong.headers.count("set-cookie"));
}

TEST_F(GuardTest, ABodyOverTheLimitIsRefusedBeforeItIsReadChunkedOrNot) {
    start();
    const std::string post = "POST /body HTTP/1.1\r\nHost: " + m_host + "\r\nAuthorization: Bearer " +
                             m_server->secret() + "\r\nContent-Type: application/json\r\n";
    // Writes a body in chunked framing: the size in hex, an optional extension, the piece, and a
    // chunk of size 0 at the end. The seven bytes {"a":1} in pieces of 3 become chunks of 3, 3 and
    // 1; a piece of 4000 bytes is announced as fa0.
    auto chunked = [](const std::string& body, size_t piece, const std::string& extension = "") {
        std::string text;
        for (size_t at = 0; at < body.size(); at += piece) {
            const std::string part = body.substr(at, piece);
            char size[32];
            std::snprintf(size, sizeof size, "%zx", part.size());
            text += size + extension + "\r\n" + part + "\r\n";
        }
        return text + "0\r\n\r\n";
    };
    // Exactly 65536 bytes, the largest body that is accepted. The cases go one byte over it, both
    // by Content-Length and in chunks.
    const std::string limit(64 * 1024, 'b');
    // The 65537 case sends no body at all, so its 413 can come only from the header. The 60000
    // one-byte chunks hold less than the limit, but each takes 6 bytes on the wire ("1\r\nc\r\n"),
    // about 360000 in all: the framing counts too.
    const struct {
        std::string request;
        int status;
        const char* answer;
    } cases[] = {
        {post + "Content-Length: " + std::to_string(limit.size()) + "\r\n\r\n" + limit, 200, "65536"},
        {post + "Transfer-Encoding: chunked\r\n\r\n" + chunked(limit, 4000), 200, "65536"},
        {post + "Transfer-Encoding: chunked\r\n\r\n" + chunked("{\"a\":1}", 3), 200, "7"},
        {post + "Content-Length: 65537\r\n\r\n", 413, "larger than 64 KB"},
        {post + "Content-Length: 99999999999999999999999\r\n\r\n", 400, "no number"},
        {post + "Content-Length: -1\r\n\r\n", 400, "no number"},
        {post + "Transfer-Encoding: chunked\r\n\r\n" + chunked(limit + "b", 4000), 413, "larger than 64 KB"},
        // Framing that carries little: one-byte chunks, chunk extensions of any length.
        {post + "Transfer-Encoding: chunked\r\n\r\n" + chunked(std::string(60000, 'c'), 1), 413, "larger than 64 KB"},
        {post + "Transfer-Encoding: chunked\r\n\r\n" + chunked("xy", 1, ";" + std::string(300000, 'e')), 413,
         "larger than 64 KB"},
        {post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc", 400, "not both"},
        {post + "Transfer-Encoding: gzip\r\n\r\n", 400, "not served"},
        {request("POST /body", "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 7\r\n") + "--x--\r\n",
         415, "multipart"},
    };
    for (const auto& c : cases) {
        // Only the start of the request goes into the trace, since some cases are hundreds of
        // kilobytes long.
        SCOPED_TRACE(c.request.substr(0, 300));
        // Set back for each case, so that the check below is about this request alone: one call of
        // the handler when accepted, none when refused.
        m_bodies = 0;
        const Answer answer = ask(m_port, c.request);
        EXPECT_EQ(c.status, answer.status);
        EXPECT_NE(std::string::npos, answer.body.find(c.answer)) << answer.body;
        EXPECT_EQ(c.status == 200 ? 1 : 0, m_bodies.load());
        if (c.status != 200) {
            EXPECT_TRUE(answer.closed) << "the rest of a refused body is never read";
        }
    }
    // The last accepted case is the one in chunks of 3. The handler got its pieces joined, without
    // sizes or line ends, and the refused cases after it did not replace the text.
    EXPECT_EQ(std::string("{\"a\":1}"), m_lastBody);

    // 50 MB sent chunked: refused after the limit; the server reads no further, so the sending stops once the
    // kernel's buffers are full.
    const int fd = connectTo(m_port);
    ASSERT_TRUE(sendAll(fd, post + "Transfer-Encoding: chunked\r\n\r\n"));
    // 10000 is hexadecimal here, as chunk sizes are: 65536 bytes of data in each chunk.
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    size_t sent = 0;
    while (sent < 50u << 20 && sendAll(fd, chunk)) sent += chunk.size();
    std::string pending;
    const Answer answer = readAnswer(fd, pending);
    close(fd);
    EXPECT_EQ(413, answer.status);
    // `sent` counts what the kernel took from this client, not what the server read. The bound is
    // therefore far above 64 KB, to leave room for the socket buffers, and still less than half of
    // the 50 MB.
    EXPECT_LT(sent, 24u << 20) << "the whole body was read";
}

TEST_F(GuardTest, SlowClientsAreCutAtTheirDeadlineAndOthersAreServedMeanwhile) {
    HttpLimits limits = shortLimits();
    // Fourteen slow clients, the idle one and one ask() at a time make 16 connections. With room
    // for 20 the cap plays no part, and only the deadline can end the slow ones.
    limits.maxConnections = 20;
    start(limits);
    // Fourteen clients that send a header line every 50 ms, each well within the read's own pace.
    std::vector<int> slow;
    for (int i = 0; i < 14; ++i) {
        slow.push_back(connectTo(m_port));
        // The blank line is left out, so the head is unfinished and stays so however many header
        // lines follow.
        ASSERT_TRUE(sendAll(slow.back(), "GET /hello HTTP/1.1\r\nHost: " + m_host + "\r\n"));
    }
    const int idle = connectTo(m_port);  // sends nothing at all
    std::vector<bool> cut(slow.size(), false);
    int served = 0;
    // Each pass sends one more header line on each connection still open, tries one normal
    // request, then sleeps 50 ms. At a request time of 500 ms the slow clients should last about
    // ten passes, enough for the three normal requests in between.
    const bool allCut = waitUntil("every slow client to be cut", [&] {
        for (size_t i = 0; i < slow.size(); ++i) {
            if (cut[i]) continue;
            if (!sendAll(slow[i], "X-Slow: " + std::to_string(i) + "\r\n")) {
                cut[i] = true;
                continue;
            }
            // Readable: the server answered the unfinished request or closed the connection.
            pollfd watched = {slow[i], POLLIN, 0};
            // A timeout of 0 only looks and does not wait. This catches a close that the send
            // above did not notice, since the first send after the peer closed can still succeed.
            if (poll(&watched, 1, 0) > 0) cut[i] = true;
        }
        if (served < 3 && ask(m_port, request("GET /hello")).status == 200) ++served;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (bool c : cut)
            if (!c) return false;
        return true;
    });
    EXPECT_TRUE(allCut) << "a client that keeps sending header lines holds its connection";
    EXPECT_EQ(3, served) << "the slow clients kept the others out";
    std::string rest;
    // This client never sent a byte, so it is the idle time, not a half-read request, that has to
    // end its connection.
    EXPECT_TRUE(readUntil(idle, rest, [](const std::string&) { return false; })) << "the idle client is let go";
    for (int fd : slow) close(fd);
    close(idle);
    EXPECT_TRUE(waitUntil("the connections to end", [&] { return m_server->connections() == 0; }));
}

TEST_F(GuardTest, AClientThatDoesNotReadItsAnswerIsLetGoAfterTheWriteTime) {
    start();
    m_bigSize = 64u << 20;
    const int fd = connectTo(m_port);
    ASSERT_TRUE(sendAll(fd, request("GET /big")));
    // The count is also 0 before the server has taken the connection. Without first seeing it at
    // 1, the wait for 0 below could pass before anything was served.
    ASSERT_TRUE(waitUntil("the connection to be served", [&] { return m_server->connections() == 1; }));
    // The answer does not fit the buffers: the server waits for the client to read, then gives up.
    EXPECT_TRUE(waitUntil("the server to give up", [&] { return m_server->connections() == 0; }));
    std::string got;
    // Takes what was still in the buffers when the server gave up. Reading earlier would make room
    // for more of the answer and keep the write going.
    readUntil(fd, got, [](const std::string&) { return false; });
    close(fd);
    EXPECT_EQ(0u, got.find("HTTP/1.1 200 OK\r\n"));
    // `got` also holds the head, and even so it is shorter than the body alone.
    EXPECT_LT(got.size(), m_bigSize) << "the whole answer was sent";
}

TEST_F(GuardTest, ConnectionsOverTheCapAreToldSoAndAnEndedOneMakesRoom) {
    HttpLimits limits = shortLimits();
    limits.maxConnections = 4;
    limits.idleTime = std::chrono::seconds(30);  // the four stay open until the test closes them
    start(limits);
    // Four clients that showed the secret, kept alive.
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(connectTo(m_port));
        std::string pending;
        ASSERT_TRUE(sendAll(held.back(), request("GET /hello")));
        // Reading each answer before the next client connects makes sure that this one has shown
        // its secret and is kept alive, and is not merely waiting to be accepted.
        ASSERT_EQ("hello", readAnswer(held.back(), pending).body);
    }
    ASSERT_TRUE(waitUntil("four connections served", [&] { return m_server->connections() == 4; }));
    // Asked twice: a refused connection must not take a place or free one, so the second gets the
    // same answer as the first.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Answer refused = ask(m_port, request("GET /hello"));
        EXPECT_EQ(503, refused.status);
        EXPECT_EQ("the test service serves 4 connections already: try again when one ends\n", refused.body);
        EXPECT_EQ("DENY", refused.header("x-frame-options"));
        EXPECT_TRUE(refused.closed);
    }
    close(held.back());
    held.pop_back();
    // The close reaches the server a little later. Asking before the count has dropped could still
    // meet the full cap.
    ASSERT_TRUE(waitUntil("a connection to end", [&] { return m_server->connections() == 3; }));
    EXPECT_EQ(200, ask(m_port, request("GET /hello")).status);
    for (int fd : held) close(fd);
}

// Connections that never show the secret (silent, or a head sent a byte at a time within the deadline) do
// not keep its owner out: at the cap the oldest of them is cut to make room.
TEST_F(GuardTest, ClientsWithoutTheSecretAtTheCapMakeRoomForOneWithIt) {
    HttpLimits limits = shortLimits();
    limits.maxConnections = 4;
    limits.requestTime = limits.idleTime = std::chrono::seconds(60);  // no deadline cuts them meanwhile
    start(limits);
    std::vector<int> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(connectTo(m_port));
        // The odd ones send the start of a head and the even ones nothing, so both kinds of client
        // without the secret are among those cut.
        if (i % 2) {
            ASSERT_TRUE(sendAll(slow.back(), "GET /hello HTTP/1.1\r\nHost: " + m_host + "\r\n"));
        }
    }
    // All four must be held before the first owner comes, or there would still be a free place and
    // nothing would have to be cut.
    ASSERT_TRUE(waitUntil("four connections served", [&] { return m_server->connections() == 4; }));
    // Each client with the secret, kept alive, takes the place of the oldest silent one; once only clients
    // with the secret are left, the cap holds.
    std::vector<int> owners;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        owners.push_back(connectTo(m_port));
        std::string pending;
        ASSERT_TRUE(sendAll(owners.back(), request("GET /hello")));
        const Answer served = readAnswer(owners.back(), pending);
        EXPECT_EQ(200, served.status) << served.body;
        EXPECT_EQ("hello", served.body);
        std::string got;
        // Owner 0 displaces slow[0], owner 1 slow[1] and so on, in the order of connecting. The 10
        // seconds are well under the 60 of the deadlines, so a close seen here was made to free a
        // place.
        EXPECT_TRUE(readUntil(slow[static_cast<size_t>(i)], got, [](const std::string&) { return false; }, 10))
            << "the oldest silent connection was not cut";
    }
    // The four owners now fill the cap. Having the secret gives a fifth client no right to push
    // one of them out.
    EXPECT_EQ(503, ask(m_port, request("GET /hello")).status);
    for (int fd : owners) close(fd);
    for (int fd : slow) close(fd);
}

TEST_F(GuardTest, WithoutADescriptorLeftAClientIsRefusedAndTheNextOneIsServed) {
    start();
    rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    rlimit low = saved;
    // Lowers only the soft limit, which can be raised again afterwards. It holds for the whole
    // process, the server included, and keeps the number of descriptors to fill small.
    low.rlim_cur = 256;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
    // Every descriptor this process may have is taken but one, which the client's socket takes.
    std::vector<int> filler;
    // Opens until the kernel refuses. The loop depends on the limit just set to come to an end.
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    ASSERT_FALSE(filler.empty());
    // Frees one descriptor for the client's socket below. Once that has taken it, the server has
    // none for its end of the connection.
    close(filler.back());
    filler.pop_back();
    const int fd = connectTo(m_port);
    std::string pending;
    const Answer refused = fd >= 0 ? readAnswer(fd, pending) : Answer();
    if (fd >= 0) close(fd);
    // The descriptors and the limit are given back before the first check of the result. A failing
    // ASSERT leaves the test at once, and the tests after it would then run short of descriptors.
    for (int f : filler) close(f);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(503, refused.status);
    EXPECT_EQ("the test service has no file descriptor left for this connection\n", refused.body);
    // The shortage must pass with its cause: the listening socket is still there and accepts as
    // before.
    EXPECT_EQ(200, ask(m_port, request("GET /hello")).status) << "the server serves again";
}

// A kept-alive client's answers: each one write, on a socket without Nagle's delay.
TEST_F(GuardTest, AnAnswerLeavesInOneWriteOnASocketWithNoDelay) {
    start();
    const int fd = connectTo(m_port);
    ASSERT_GE(fd, 0);
    // Counts the segments with data that arrived on the client's socket. A head and a body written
    // apart would usually arrive as two, so the count shows how many writes an answer took.
    auto dataSegments = [fd] { return tcpcounts::dataSegmentsIn(fd); };
    std::string pending;
    const long before = dataSegments();
    ASSERT_GE(before, 0) << "the kernel does not count data segments";
    // Four sizes with five answers each give the 20 expected below. Even the largest fits, head
    // included, in one segment on the loopback device, whose packets can be about 64 KB.
    for (size_t size : {16u, 200u, 9000u, 30000u}) {
        m_bigSize = size;
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(sendAll(fd, request("GET /big")));
            const Answer answer = readAnswer(fd, pending);
            ASSERT_EQ(200, answer.status);
            ASSERT_EQ(size, answer.body.size());
            // All answers must come over the same connection, because the count was taken on this
            // socket and would mean nothing for another.
            ASSERT_FALSE(answer.closed);
        }
    }
    EXPECT_EQ(20, dataSegments() - before) << "segments with data for 20 answers";
    // The server's end of this connection is in this process: find it by its peer, our address.
    sockaddr_in mine;
    socklen_t length = sizeof mine;
    getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length);
    int noDelay = -1;
    // Tries descriptor numbers one after another. getpeername fails for those that are closed, are
    // no sockets or are not connected, and they are passed over.
    for (int other = 0; other < 1024; ++other) {
        sockaddr_in peer;
        length = sizeof peer;
        if (other == fd || getpeername(other, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
        // The server's end has our own port as its peer. Both ports are in network byte order and
        // can be compared as they are.
        if (peer.sin_family != AF_INET || peer.sin_port != mine.sin_port) continue;
        // getpeername has written the size of an address into `length`, so it is set again for the
        // option.
        length = sizeof noDelay;
        getsockopt(other, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length);
    }
    EXPECT_EQ(1, noDelay) << "-1: the server's end was not found";
    close(fd);
}

TEST_F(GuardTest, AHeadOverItsLimitEndsTheConnectionAndIsReadNoFurther) {
    start();
    const std::string bearer = "Authorization: Bearer " + m_server->secret() + "\r\n";
    // Over the limit in a header or in the request line itself: either is answered 400 and closed.
    for (const std::string& head :
         {"GET /hello HTTP/1.1\r\nHost: " + m_host + "\r\n" + bearer + "X-Big: " + std::string(20000, 'h') + "\r\n\r\n",
          "GET /hello?" + std::string(20000, 'q') + " HTTP/1.1\r\nHost: " + m_host + "\r\n" + bearer + "\r\n"}) {
        SCOPED_TRACE(head.substr(0, 20));
        const int fd = connectTo(m_port);
        ASSERT_TRUE(sendAll(fd, head));
        std::string got;
        // The close itself is awaited, not just an answer: a 400 on a connection that stayed open
        // would fail here.
        EXPECT_TRUE(readUntil(fd, got, [](const std::string&) { return false; }));
        EXPECT_EQ(0u, got.find("HTTP/1.1 400 ")) << got.substr(0, 100);
        close(fd);
    }
    // A request line or a header that never ends: the sending stops once the kernel's buffers are full.
    for (const std::string& start : {std::string("GET /"), "GET /hello HTTP/1.1\r\nHost: " + m_host + "\r\nX-Long: "}) {
        SCOPED_TRACE(start);
        const int endless = connectTo(m_port);
        size_t sent = 0;
        const std::string more(65536, 'p');
        // The start is sent once and then 64 KB at a time without any line end. The loop stops at
        // 50 MB or when the server has ended the connection, and `sent` tells which.
        for (sendAll(endless, start); sent < 50u << 20 && sendAll(endless, more);) sent += more.size();
        close(endless);
        EXPECT_LT(sent, 24u << 20) << "the whole head was read";
    }
}

// A head the parser cannot read is answered and ends the connection: what follows it on the stream (its own
// headers, a body, a request a page hid there past the screen of Host and Origin) is never read as a request.
TEST_F(GuardTest, AHeadThatCannotBeReadEndsTheConnection) {
    start();
    // A complete request with the right Host and secret. Were the server to read on after a bad
    // head, it would answer this one with "hello", which makes the mistake visible.
    const std::string hidden = request("GET /hello");
    const struct {
        const char* what;
        std::string head;
    } cases[] = {
        {"a method in lower case", "get /hello HTTP/1.1\r\n\r\n"},
        {"an unknown version", "GET /hello HTTP/9.9\r\n\r\n"},
        {"a request line without a version", "GET /hello\r\n\r\n"},
        {"an address over the parser's length", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: " + m_host + "\r\n\r\n"},
        {"lines ended by LF alone", "GET /hello HTTP/1.1\nHost: " + m_host + "\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = connectTo(m_port);
        ASSERT_TRUE(sendAll(fd, c.head + hidden));
        std::string got;
        EXPECT_TRUE(readUntil(fd, got, [](const std::string&) { return false; })) << "the connection stayed open";
        EXPECT_GE(std::atoi(got.substr(9, 3).c_str()), 400) << got.substr(0, 100);
        // The search starts at the end of the first answer's head, so its headers do not count.
        // "hello" after that point would be the body of the hidden request's answer.
        EXPECT_EQ(std::string::npos, got.find("hello", got.find("\r\n\r\n"))) << "the hidden request was served";
        close(fd);
    }
    // A head that is read is served and the connection kept.
    const int fd = connectTo(m_port);
    std::string pending;
    // Both requests go out in one write. The second may already be in `pending` when the first
    // answer has been read, so both reads share that string.
    ASSERT_TRUE(sendAll(fd, hidden + hidden));
    EXPECT_EQ("hello", readAnswer(fd, pending).body);
    EXPECT_EQ("hello", readAnswer(fd, pending).body);
    close(fd);
}

TEST_F(GuardTest, BeyondLoopbackOnlyWithASecret) {
    HttpGuardOptions options;
    options.secret = false;
    GuardedServer withoutSecret(options);
    std::string error;
    EXPECT_FALSE(withoutSecret.start("0.0.0.0", 0, error));
    EXPECT_EQ("the control panel listens beyond loopback only with a secret", error);
    // The same object starts on loopback after its refusal: a start that failed leaves it usable,
    // and the address alone made the difference.
    EXPECT_TRUE(withoutSecret.start("127.0.0.1", 0, error)) << error;
    EXPECT_EQ("", withoutSecret.secret());
    withoutSecret.stop();

    // A service that proves every request itself (ONVIF's WS-Security) needs none, and gets none.
    options.ownAuthentication = true;
    GuardedServer ownAuthentication(options);
    ASSERT_TRUE(ownAuthentication.start("0.0.0.0", 0, error)) << error;
    EXPECT_EQ("", ownAuthentication.secret());
    ownAuthentication.stop();

    GuardedServer everywhere;
    ASSERT_TRUE(everywhere.start("0.0.0.0", 0, error)) << error;
    const std::vector<std::string>& names = everywhere.names();
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), name)) << name;
    EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), "0.0.0.0"));
    everywhere.stop();
}

}  // namespace

#else

// Built without cpp-httplib: the same tests, skipped.
#include "Facility.h"
// The tests are listed by name so that a build without the library reports each as skipped instead
// of leaving it out. A test added to the branch above needs its line here as well.
#define GUARD_SKIPPED(name) \
    TEST_OF_A_MISSING_PART(GuardTest, name, "sensorsim is built without cpp-httplib (scripts/deps.sh installs it)")
GUARD_SKIPPED(EveryRequestNeedsTheSecretTheNameAndTheOriginOfItsOwnPage)
GUARD_SKIPPED(ABrowsersFirstLoadKeepsTheSecretInACookieOfThisPortAndDropsItFromTheAddress)
GUARD_SKIPPED(ABodyOverTheLimitIsRefusedBeforeItIsReadChunkedOrNot)
GUARD_SKIPPED(SlowClientsAreCutAtTheirDeadlineAndOthersAreServedMeanwhile)
GUARD_SKIPPED(AClientThatDoesNotReadItsAnswerIsLetGoAfterTheWriteTime)
GUARD_SKIPPED(ConnectionsOverTheCapAreToldSoAndAnEndedOneMakesRoom)
GUARD_SKIPPED(ClientsWithoutTheSecretAtTheCapMakeRoomForOneWithIt)
GUARD_SKIPPED(WithoutADescriptorLeftAClientIsRefusedAndTheNextOneIsServed)
GUARD_SKIPPED(AnAnswerLeavesInOneWriteOnASocketWithNoDelay)
GUARD_SKIPPED(AHeadOverItsLimitEndsTheConnectionAndIsReadNoFurther)
GUARD_SKIPPED(AHeadThatCannotBeReadEndsTheConnection)
GUARD_SKIPPED(BeyondLoopbackOnlyWithASecret)

#endif
