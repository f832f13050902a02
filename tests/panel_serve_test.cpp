// The control panel on a running sensorsim serve --http, with the threads behind it: the watch that follows
// the camera, an event stream per page, the preview's long poll, the CLI's clients beside them. Every open
// stream follows every client's changes; a client that reads nothing holds nothing; the streams are bounded;
// a stop ends them all. The sanitizers' builds run the same server, and a report ends it. And the panel's
// secret kept in the device root (tmp/sensorsim-panel.secret), so that a server started again on the root
// lets the open pages of the one before back in, as safe as the socket beside it: only this user's regular
// file of mode 0600 is used; a link, a special file or another user's file is refused and left as it is;
// this user's file that others could read, or that holds no secret, is replaced; another user cannot read it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Bounded.h"
#include "Facility.h"
#include "ProgramRun.h"
#include "SensorsimAnswers.h"

namespace fs = std::filesystem;
using programs::Background;
using programs::Outcome;
using namespace sensorsim_answers;

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline() {
    return Clock::now() + std::chrono::milliseconds(static_cast<long>(kProgramSeconds * 1000));
}

// A loopback connection to the panel; `receiveBuffer` > 0 makes it a client on a slow link: its receive
// buffer that small, and small segments. The server's send buffer is sized from the segments the client
// takes (loopback's 64 KB ones make it a megabyte or more, many hundreds of states to fill), so its writes
// to such a client are stuck after a few states.
int connectTo(int port, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (receiveBuffer > 0) {
        const int segment = 536;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    }
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int localPort(int fd) {
    sockaddr_in address;
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    return ntohs(address.sin_port);
}

bool sendAll(int fd, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads what comes within the deadline: false at its end, at the connection's end (`ended` set) or on an error.
bool readSome(int fd, std::string& into, Clock::time_point until, bool& ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd watched = {fd, POLLIN, 0};
    if (left <= 0 || poll(&watched, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[8192];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        ended = true;
        return false;
    }
    into.append(buffer, static_cast<size_t>(n));
    return true;
}

struct Answer {
    int status = 0;
    std::string head;
    std::string body;
};

std::string requestText(int port, const std::string& method, const std::string& path, const std::string& secret,
                        const std::string& body = "") {
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nConnection: close\r\n";
    if (!secret.empty()) text += "Authorization: Bearer " + secret + "\r\n";
    if (method == "POST")
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// One request on a connection of its own, read to its end.
Answer request(int port, const std::string& method, const std::string& path, const std::string& secret,
               const std::string& body = "") {
    Answer answer;
    const int fd = connectTo(port);
    if (fd < 0) return answer;
    std::string reply;
    bool ended = false;
    if (sendAll(fd, requestText(port, method, path, secret, body))) {
        const Clock::time_point until = deadline();
        while (!ended && readSome(fd, reply, until, ended)) {
        }
    }
    close(fd);
    if (std::sscanf(reply.c_str(), "HTTP/1.%*d %d", &answer.status) != 1) answer.status = 0;
    const size_t start = reply.find("\r\n\r\n");
    if (start != std::string::npos) {
        answer.head = reply.substr(0, start);
        answer.body = reply.substr(start + 4);
    }
    return answer;
}

// A number of a state's text: the value of a key as the current scheme records it ("values"), or a field.
long valueIn(const std::string& state, const std::string& key) {
    const size_t values = state.find("\"values\":{");
    if (values == std::string::npos) return -1;
    const size_t at = state.find("\"" + key + "\":", values);
    return at == std::string::npos ? -1 : std::strtol(state.c_str() + at + key.size() + 3, nullptr, 10);
}
// The number after the first `name` at or after `from` (the state's own fields come first, its status after).
long numberAfter(const std::string& text, const std::string& name, size_t from = 0) {
    const size_t at = text.find(name, from);
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + name.size(), nullptr, 10);
}
long moduleIn(const std::string& state) { return numberAfter(state, "\"module\":"); }
long revisionIn(const std::string& state) { return numberAfter(state, "\"revision\":", state.rfind("\"revision\":")); }

// A page's event stream, read as a browser reads it: the chunks of the answer put together, then the events.
class EventStream {
public:
    EventStream(int port, const std::string& secret, int receiveBuffer = 0) : m_fd(connectTo(port, receiveBuffer)) {
        if (m_fd >= 0 && !sendAll(m_fd, requestText(port, "GET", "/api/events", secret))) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~EventStream() { hangUp(); }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    void hangUp() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    int fd() const { return m_fd; }

    // The answer's status once its head is in (0 when none came).
    int status() {
        const Clock::time_point until = deadline();
        while (m_head.empty() && !m_ended && readSome(m_fd, m_raw, until, m_ended)) {
            const size_t end = m_raw.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            m_head = m_raw.substr(0, end);
            m_raw.erase(0, end + 4);
        }
        int status = 0;
        return std::sscanf(m_head.c_str(), "HTTP/1.%*d %d", &status) == 1 ? status : 0;
    }

    // The data of the first state event that satisfies `wanted`; empty when the stream ended first or none
    // came within the bound.
    std::string next(const std::function<bool(const std::string&)>& wanted) {
        if (status() != 200) return "";
        const Clock::time_point until = deadline();
        for (;;) {
            dechunk();
            for (size_t end; (end = m_text.find("\n\n")) != std::string::npos;) {
                const std::string event = m_text.substr(0, end + 1);
                m_text.erase(0, end + 2);
                const size_t data = event.find("data: ");
                if (event.compare(0, 13, "event: state\n") != 0 || data == std::string::npos) continue;
                const std::string state = event.substr(data + 6, event.find('\n', data) - data - 6);
                if (wanted(state)) return state;
            }
            if (m_ended || !readSome(m_fd, m_raw, until, m_ended)) return "";
        }
    }

    // Reads on until the server ends the stream: true once it has. told(): an end event came before, as a
    // server that stops sends it, rather than the stream being cut.
    bool ends() {
        const Clock::time_point until = deadline();
        const bool chunked = status() != 0 && m_head.find("Transfer-Encoding: chunked") != std::string::npos;
        for (;;) {
            if (chunked) dechunk();
            if (m_ended || !readSome(m_fd, m_raw, until, m_ended)) return m_ended;
        }
    }
    bool told() const { return m_text.find("event: end\n") != std::string::npos; }

private:
    // The chunked answer's pieces, in order, without their framing.
    void dechunk() {
        for (;;) {
            const size_t line = m_raw.find("\r\n");
            if (line == std::string::npos) return;
            const size_t size = std::strtoul(m_raw.c_str(), nullptr, 16);
            if (m_raw.size() < line + 2 + size + 2) return;
            m_text += m_raw.substr(line + 2, size);
            m_raw.erase(0, line + 2 + size + 2);
            if (size == 0) m_ended = true;
        }
    }

    int m_fd;
    std::string m_head, m_raw, m_text;
    bool m_ended = false;
};

// A TCP connection of this machine as the kernel lists it in /proc/net/tcp, by its local and remote port: its
// state (01 established, 04 FIN_WAIT1 ...) and the bytes it has sent that the peer has not taken; an empty
// state when it lists none.
struct TcpEntry {
    std::string state;
    unsigned long unsent = 0;
};
TcpEntry tcpEntry(int local, int remote) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char wantedLocal[16], wantedRemote[16];
    std::snprintf(wantedLocal, sizeof wantedLocal, ":%04X", local);
    std::snprintf(wantedRemote, sizeof wantedRemote, ":%04X", remote);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, from, to, state, queues;
        if (!(fields >> slot >> from >> to >> state >> queues)) continue;
        if (from.size() >= 5 && to.size() >= 5 && from.compare(from.size() - 5, 5, wantedLocal) == 0 &&
            to.compare(to.size() - 5, 5, wantedRemote) == 0)
            return {state, std::strtoul(queues.c_str(), nullptr, 16)};
    }
    return {};
}

// A fresh device root, where this build serves the panel.
class PanelServeTest : public ::testing::Test {
protected:
    void SetUp() override {
#if !SENSORSIM_PANEL_BUILT
        if (underEmulator()) GTEST_SKIP() << "this cross build has no control panel";
        SKIP_WITHOUT_FACILITY("sensorsim was built without the control panel (scripts/deps.sh installs what it needs)");
#endif
        if (!fs::exists(kBinary)) SKIP_WITHOUT_FACILITY("sensorsim is not built (" << kBinary << ")");
        char pattern[] = "/tmp/panel-serve-XXXXXX";
        m_root = mkdtemp(pattern);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!m_root.empty()) fs::remove_all(m_root, ignored);
    }

    fs::path m_root;
};

// A server on the root, its panel on a free port.
class PanelEventsTest : public PanelServeTest {
protected:
    void SetUp() override {
        PanelServeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(m_server.start(commandLine({"--root", m_root.string(), "--clock", "12:00", "serve", "--http", "0"})));
        const std::regex printed(R"(control panel on http://127\.0\.0\.1:(\d+)/\?token=(\w+))");
        ASSERT_TRUE(waitUntil("the panel's address on stderr", [&] {
            std::smatch found;
            const std::string err = m_server.err();
            if (std::regex_search(err, found, printed)) {
                m_port = std::stoi(found[1]);
                m_secret = found[2];
            }
            return m_port != 0 || !m_server.running();
        }, kProgramSeconds)) << m_server.err();
        ASSERT_NE(0, m_port) << m_server.err();
    }
    void TearDown() override {
        if (m_server.running()) m_server.stop(SIGKILL);
        // A server that ended on a sanitizer's report says why here.
        if (HasFailure()) std::cout << "the server's output:\n" << m_server.err();
        PanelServeTest::TearDown();
    }

    Outcome client(std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", m_root.string()});
        return programs::runProgram(commandLine(args), "");
    }
    Answer set(int brightness) {
        return request(m_port, "POST", "/api/values", m_secret,
                       "{\"values\":{\"KEY_BRIGHTNESS\":" + std::to_string(brightness) + "}}");
    }

    Background m_server;
    int m_port = 0;
    std::string m_secret;
};

// The preview's long poll, asked for again as soon as it answers, on a thread of its own until the server
// goes away or the follower does: the frames it got.
class PreviewFollower {
public:
    PreviewFollower(int port, const std::string& secret)
        : m_thread([this, port, secret] {
              std::string version;
              while (!m_leaving) {
                  const Answer frame =
                      request(port, "GET", "/api/preview.jpg" + (version.empty() ? "" : "?after=" + version), secret);
                  if (frame.status != 200) return;
                  // Not with std::regex: its compiler shares state between threads.
                  const size_t at = frame.head.find("X-Picture-Version: ");
                  if (at != std::string::npos) version = std::to_string(numberAfter(frame.head, ": ", at));
                  ++m_frames;
              }
          }) {}
    ~PreviewFollower() {
        m_leaving = true;
        m_thread.join();
    }
    int frames() const { return m_frames; }

private:
    std::atomic<bool> m_leaving{false};
    std::atomic<int> m_frames{0};
    std::thread m_thread;
};

TEST_F(PanelEventsTest, EveryOpenStreamFollowsEveryClientAndAStopEndsThemAll) {
    EventStream first(m_port, m_secret), second(m_port, m_secret);
    const auto any = [](const std::string&) { return true; };
    const std::string now = first.next(any);
    ASSERT_NE("", now);
    EXPECT_EQ(50, valueIn(now, "34")) << now;
    ASSERT_NE("", second.next(any));
    auto preview = std::make_unique<PreviewFollower>(m_port, m_secret);

    // A CLI client's change reaches the camera behind the panel's back: the watch finds it for both.
    ASSERT_EQ(0, client({"set", "brightness=33"}).status);
    for (EventStream* stream : {&first, &second}) {
        const std::string seen = stream->next([](const std::string& state) { return valueIn(state, "34") == 33; });
        ASSERT_NE("", seen) << "the CLI's brightness 33";
        EXPECT_GT(revisionIn(seen), revisionIn(now));
    }
    // A page's change, and a restart on another machine, which brings another module.
    ASSERT_EQ(200, set(44).status);
    for (EventStream* stream : {&first, &second})
        ASSERT_NE("", stream->next([](const std::string& state) { return valueIn(state, "34") == 44; }));
    const Answer restart = request(m_port, "POST", "/api/device", m_secret, R"({"device":"camera_fixed"})");
    ASSERT_EQ(200, restart.status) << restart.body;
    for (EventStream* stream : {&first, &second})
        ASSERT_NE("", stream->next([](const std::string& state) { return moduleIn(state) == 2110; }));
    ASSERT_EQ(0, client({"set", "contrast=61"}).status);
    for (EventStream* stream : {&first, &second})
        ASSERT_NE("", stream->next([](const std::string& state) { return valueIn(state, "2353") == 61; }));
    EXPECT_TRUE(waitUntil("the preview's frames", [&] { return preview->frames() >= 3; }));

    // Stopped while both streams and a preview are open: the server ends cleanly, and so do the streams,
    // each told so rather than cut when the server closes its connections.
    EXPECT_EQ(0, m_server.stop(SIGTERM)) << m_server.err();
    for (EventStream* stream : {&first, &second}) {
        EXPECT_TRUE(stream->ends());
        EXPECT_TRUE(stream->told()) << "the stream was cut, not ended";
    }
    preview.reset();
}

// A client that asks for the events and reads none of them (its receive buffer a few bytes): its stream's
// writes fill the socket, the write gives up after its timeout and the connection goes. Meanwhile, while
// that write waits, the camera and every other client are served.
TEST_F(PanelEventsTest, AStreamThatIsNeverReadHoldsNothingAndIsLetGo) {
    EventStream stalled(m_port, m_secret, 1024);
    EventStream reading(m_port, m_secret);
    ASSERT_NE("", reading.next([](const std::string&) { return true; }));
    const int stalledPort = localPort(stalled.fd());
    ASSERT_TRUE(waitUntil("the stalled client's connection",
                          [&] { return tcpEntry(m_port, stalledPort).state == "01"; }));

    // Changes come until the server lets the stalled stream go: its end of the connection closes. Once its
    // write is stuck, the bytes the server's end holds stay the same from one change to the next: those
    // changes were made while the write waited.
    int brightness = 0, changes = 0, stuck = 0, mostStuck = 0;
    unsigned long unsent = 0;
    ASSERT_TRUE(waitUntil("the server to let the stalled stream go", [&] {
        brightness = brightness == 60 ? 40 : 60;
        ++changes;
        EXPECT_EQ(200, set(brightness).status);
        const TcpEntry entry = tcpEntry(m_port, stalledPort);
        if (entry.state != "01") return true;
        stuck = entry.unsent != 0 && entry.unsent == unsent ? stuck + 1 : 0;
        mostStuck = std::max(mostStuck, stuck);
        unsent = entry.unsent;
        return false;
    }, kProgramSeconds)) << changes << " changes";
    EXPECT_GE(mostStuck, 10) << "changes made while the stalled stream's write waited, of " << changes;
    // Everything else went on meanwhile: the other page follows, a CLI client is served.
    const int last = brightness;
    EXPECT_NE("", reading.next([&](const std::string& state) { return valueIn(state, "34") == last; }));
    const Outcome get = client({"get", "brightness"});
    EXPECT_EQ(0, get.status) << get.err;
    EXPECT_EQ(last, valueRows(get.out)["KEY_BRIGHTNESS"]);
    // What the server had sent before it gave up arrives, then the end.
    EXPECT_TRUE(stalled.ends());
    EXPECT_EQ(0, m_server.stop(SIGTERM)) << m_server.err();
}

// Each stream holds a connection for as long as its page is open: the streams take at most half of them,
// the one over is told why, the pages' requests go on, and a stream that ends makes room.
TEST_F(PanelEventsTest, StreamsAreBoundedAndTheRequestsBesideThemGoOn) {
    const size_t most = 16;
    std::vector<std::unique_ptr<EventStream>> streams;
    for (size_t i = 0; i < most; ++i) {
        streams.emplace_back(new EventStream(m_port, m_secret));
        ASSERT_NE("", streams.back()->next([](const std::string&) { return true; })) << i;
    }
    EventStream over(m_port, m_secret);
    EXPECT_EQ(503, over.status());
    EXPECT_TRUE(over.ends());
    const Answer refused = request(m_port, "GET", "/api/events", m_secret);
    EXPECT_EQ(503, refused.status);
    EXPECT_NE(std::string::npos, refused.head.find("Content-Type: application/json")) << refused.head;
    EXPECT_NE(std::string::npos, refused.body.find("follows 16 pages already")) << refused.body;
    for (int i = 0; i < 3; ++i) {
        const Answer state = request(m_port, "GET", "/api/state", m_secret);
        EXPECT_EQ(200, state.status) << state.body;
        EXPECT_EQ(200, set(51 + i).status);
    }
    for (auto& stream : streams)
        EXPECT_NE("", stream->next([](const std::string& state) { return valueIn(state, "34") == 53; }));

    streams.back()->hangUp();
    std::unique_ptr<EventStream> again;
    EXPECT_TRUE(waitUntil("a place for another stream", [&] {
        again.reset(new EventStream(m_port, m_secret));
        return again->status() == 200;
    }, kProgramSeconds));
    EXPECT_EQ(0, m_server.stop(SIGTERM)) << m_server.err();
}

const char kPlanted[] = "0123456789abcdef0123456789abcdef";

// The root made from the sample tree by a first run, without a server.
class PanelSecretTest : public PanelServeTest {
protected:
    void SetUp() override {
        PanelServeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const Outcome made = programs::runProgram(commandLine({"--root", m_root.string(), "status"}));
        ASSERT_EQ(0, made.status) << made.err;
        m_path = m_root.string() + "/tmp/sensorsim-panel.secret";
    }
    // serve --http 0 on the root: once it has printed the panel's address (the secret of the address in
    // `secret`), stopped with SIGTERM; one that refuses to serve ends by itself. The exit status, and stderr.
    Outcome serve(std::string& secret) {
        Background server;
        Outcome outcome;
        if (!server.start(commandLine({"--root", m_root.string(), "serve", "--http", "0"}))) return outcome;
        const std::regex printed(R"(control panel on http://127\.0\.0\.1:\d+/\?token=(\w+))");
        std::smatch found;
        std::string err;
        EXPECT_TRUE(waitUntil("the panel's address, or the end of the server", [&] {
            err = server.err();
            return std::regex_search(err, found, printed) || !server.running();
        }, kProgramSeconds)) << err;
        secret = std::regex_search(err, found, printed) ? found[1].str() : "";
        outcome.status = secret.empty() ? server.wait() : server.stop(SIGTERM);
        outcome.err = server.err();
        return outcome;
    }

    std::string m_path;
};

mode_t modeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;  // the type with the permissions
}

TEST_F(PanelSecretTest, OnlyThisUsersOwnFileIsUsedAndAnythingElseAtItsPathIsRefusedOrReplaced) {
    const fs::path elsewhere = m_root / "elsewhere";
    fs::create_directories(elsewhere);
    const std::string target = (elsewhere / "secret").string(), missing = (elsewhere / "missing").string();
    const std::string refused = ": sensorsim does not use it (remove it to serve the panel)";
    const struct {
        const char* name;
        std::function<void()> plant;
        const char* says;  // a part of stderr
        bool serves;
        bool keepsPlanted;  // serves with the planted secret
    } cases[] = {
        {"this user's secret, mode 0600",
         [&] { programs::writeFile(m_path, kPlanted), chmod(m_path.c_str(), 0600); }, "control panel on", true, true},
        {"this user's secret that others could read",
         [&] { programs::writeFile(m_path, kPlanted), chmod(m_path.c_str(), 0644); },
         "could be read by other users: a new secret replaces it", true, false},
        {"no secret in it", [&] { programs::writeFile(m_path, "let me in\n"), chmod(m_path.c_str(), 0600); },
         "holds no secret: a new secret replaces it", true, false},
        {"empty, as a crash before its bytes reached the disk leaves it",
         [&] { programs::writeFile(m_path, ""), chmod(m_path.c_str(), 0600); },
         "holds no secret: a new secret replaces it", true, false},
        {"the secret with a line end, as an editor writes it",
         [&] { programs::writeFile(m_path, std::string(kPlanted) + "\n"), chmod(m_path.c_str(), 0600); },
         "control panel on", true, true},
        {"a link to this user's secret elsewhere",
         [&] {
             programs::writeFile(target, kPlanted), chmod(target.c_str(), 0600);
             fs::create_symlink(target, m_path);
         },
         " is a symbolic link", false, false},
        {"a link to nothing", [&] { fs::create_symlink(missing, m_path); }, " is a symbolic link", false, false},
        {"a FIFO", [&] { mkfifo(m_path.c_str(), 0600); }, " is not a file", false, false},
        {"a folder", [&] { fs::create_directory(m_path); }, " is not a file", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
        c.plant();
        const mode_t planted = modeOf(m_path);
        std::string secret;
        const Outcome run = serve(secret);
        EXPECT_NE(std::string::npos, run.err.find(c.says)) << run.err;
        if (c.serves) {
            EXPECT_EQ(0, run.status) << run.err;
            EXPECT_EQ(c.keepsPlanted, secret == kPlanted) << secret;
            const std::string kept = programs::readFile(m_path);
            EXPECT_EQ(secret, kept.substr(0, kept.find('\n'))) << "the secret served is the one kept";
            EXPECT_EQ(static_cast<mode_t>(S_IFREG | 0600), modeOf(m_path));
        } else {
            EXPECT_EQ(1, run.status) << run.err;
            EXPECT_NE(std::string::npos, run.err.find("the panel's secret file " + m_path)) << run.err;
            EXPECT_NE(std::string::npos, run.err.find(refused)) << run.err;
            EXPECT_EQ(planted, modeOf(m_path)) << "left as it was";
        }
    }
    EXPECT_EQ(kPlanted, programs::readFile(target)) << "a link's target is never written";
    EXPECT_FALSE(fs::exists(missing)) << "a link's missing target is never made";
}

// As root: another user's file is never used (that user knows its secret), and this user's cannot be read by
// another user even where every folder of the root lets that user in.
TEST_F(PanelSecretTest, AnotherUsersFileIsRefusedAndAnotherUserCannotReadThisUsersSecret) {
    if (geteuid() != 0) SKIP_WITHOUT_FACILITY("a file of another user, and a run as one, need root");
    const uid_t nobody = 65534;
    programs::writeFile(m_path, kPlanted);
    ASSERT_EQ(0, chmod(m_path.c_str(), 0600));
    ASSERT_EQ(0, chown(m_path.c_str(), nobody, nobody));
    std::string secret;
    const Outcome refused = serve(secret);
    EXPECT_EQ(1, refused.status) << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("the panel's secret file " + m_path +
                                                  " belongs to another user (uid 65534): sensorsim does not use it"))
        << refused.err;
    EXPECT_EQ(kPlanted, programs::readFile(m_path));

    ASSERT_EQ(0, unlink(m_path.c_str()));
    const Outcome served = serve(secret);
    ASSERT_EQ(0, served.status) << served.err;
    ASSERT_EQ(secret, programs::readFile(m_path));
    fs::permissions(m_root, fs::perms::all, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(m_root))
        if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
    const Outcome read = programs::runProgram({"/bin/cat", m_path}, "", {}, nobody);
    EXPECT_NE(0, read.status);
    EXPECT_EQ("", read.out) << "another user read the secret";
    EXPECT_NE(std::string::npos, read.err.find("Permission denied")) << read.err;
}

}  // namespace
