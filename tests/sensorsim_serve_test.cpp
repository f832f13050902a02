// sensorsim serve as a running camera: clients on the same root talk to it, it keeps settings without a
// flush, its sensor thread switches by itself, and it ends cleanly or is replaced after a kill.
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Bounded.h"
#include "Facility.h"
#include "ImageRead.h"
#include "ProgramRun.h"
#include "SensorsimAnswers.h"
#include "SensorTypes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

namespace fs = std::filesystem;
using programs::Background;
using programs::Outcome;
using programs::readFile;
using namespace sensorsim_answers;

namespace {


// Polls for a state the test needs; the bound only turns a hang into a failure that names the state.
::testing::AssertionResult eventually(const std::string& what, const std::function<bool()>& reached) {
    return waitUntil(what, reached, kProgramSeconds);
}

// The address of a Unix socket at path (cut to what the address holds).
sockaddr_un unixAddress(const std::string& path) {
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

bool socketAnswers(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = unixAddress(path);
    const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answered;
}

// The connections a server has accepted on the socket: the kernel lists each under the socket's path.
int acceptedConnections(const std::string& path) {
    std::ifstream table("/proc/net/unix");
    std::string line;
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, name;
        if (fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> name && name == path &&
            state == "03")
            ++count;
    }
    return count;
}

const char kUnstoredNote[] = "not stored: run flush to keep them across restarts, or start sensorsim serve";

class ServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kBinary)) SKIP_WITHOUT_FACILITY("sensorsim is not built (" << kBinary << ")");
        char pattern[] = "/tmp/sensorsim-serve-XXXXXX";
        m_root = mkdtemp(pattern);
        m_socket = m_root.string() + "/tmp/sensorsim.sock";
    }
    void TearDown() override {
        for (auto& server : m_servers) server->stop(SIGKILL);
        std::error_code ignored;
        if (!m_root.empty()) fs::remove_all(m_root, ignored);
    }

    // A server on this test's root, once its socket answers. `limits` are shell ulimit options it starts
    // under ("-n 40": forty descriptors).
    Background& startServer(std::vector<std::string> options = {}, const std::string& limits = "") {
        options.insert(options.begin(), {"--root", m_root.string()});
        options.push_back("serve");
        std::vector<std::string> argv = commandLine(options);
        if (!limits.empty())
            argv.insert(argv.begin(), {"/bin/sh", "-c", "ulimit " + limits + " && exec \"$0\" \"$@\""});
        m_servers.emplace_back(new Background);
        Background& server = *m_servers.back();
        EXPECT_TRUE(server.start(argv));
        EXPECT_TRUE(eventually("the server's socket to answer",
                               [&] { return socketAnswers(m_socket) || !server.running(); }))
            << server.err();
        EXPECT_TRUE(server.running()) << server.err();
        return server;
    }

    Outcome client(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"--root", m_root.string()});
        return programs::runProgram(commandLine(args), input);
    }

    // A client run that is expected to end at once (a refused serve among them): one that runs on is
    // stopped and fails the test instead of holding it.
    Outcome ending(std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", m_root.string()});
        Background run;
        Outcome outcome;
        if (!run.start(commandLine(args))) return outcome;
        if (!eventually("the client to end", [&] { return !run.running(); })) {
            ADD_FAILURE() << "still running: " << args.back();
            run.stop(SIGKILL);
        }
        outcome.status = run.wait();
        outcome.out = run.out();
        outcome.err = run.err();
        return outcome;
    }

    // Runs the command line on its own on the root alone and through this test's server: the same status,
    // answers and reason (the run of its own also names the setting it leaves unstored; the server keeps it).
    // Gives the run of its own.
    Outcome expectTheSameAnswers(const fs::path& alone, std::vector<std::string> args, const char* script) {
        const Outcome served = client(args, script ? script : "");
        args.insert(args.begin(), {"--root", alone.string()});
        const Outcome own = programs::runProgram(commandLine(args), script ? script : "");
        EXPECT_EQ(own.status, served.status) << served.err;
        EXPECT_EQ(own.out, served.out);
        std::string ownErr = own.err;
        const size_t note = ownErr.find("sensorsim: 1 setting " + std::string(kUnstoredNote));
        if (note != std::string::npos) ownErr.erase(note);
        EXPECT_EQ(ownErr, served.err);
        return own;
    }

    fs::path m_root;
    std::string m_socket;
    std::vector<std::unique_ptr<Background>> m_servers;
};

TEST_F(ServeTest, ASetStaysAcrossClientRunsWithoutAFlushUntilTheServerStops) {
    Background& server = startServer({"--clock", "12:00"});
    struct stat info;
    ASSERT_EQ(0, stat(m_socket.c_str(), &info));
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(0600u, info.st_mode & 0777u) << "only the camera's user may drive it";

    const Outcome set = client({"set", "brightness=77", "mirror=1"});
    ASSERT_EQ(0, set.status) << set.err;
    EXPECT_EQ("", set.err) << "the running camera keeps the settings: nothing to warn about";
    const Outcome get = client({"get", "brightness", "mirror"});
    ASSERT_EQ(0, get.status) << get.err;
    EXPECT_EQ(77, valueRows(get.out)["KEY_BRIGHTNESS"]);
    EXPECT_EQ(1, valueRows(get.out)["KEY_MIRROR"]);
    EXPECT_EQ(50, storedValue(m_root.string(), 0, KEY_BRIGHTNESS)) << "kept in memory, not stored";

    const Outcome stop = client({"stop"});
    EXPECT_EQ(0, stop.status) << stop.err;
    EXPECT_NE(std::string::npos, stop.out.find("stopped the camera on " + m_root.string())) << stop.out;
    // The terminal that ran stop is told what the stop lost, not only the server's own output.
    EXPECT_NE(std::string::npos, stop.err.find("sensorsim: 2 settings were not stored")) << stop.err;
    EXPECT_EQ(0, server.wait()) << server.err();
    EXPECT_NE(std::string::npos, server.err().find("2 settings were not stored")) << server.err();
    EXPECT_FALSE(fs::exists(m_socket));

    // A client started while no server runs is a run of its own, as before.
    const Outcome alone = client({"get", "brightness"});
    ASSERT_EQ(0, alone.status) << alone.err;
    EXPECT_EQ(50, valueRows(alone.out)["KEY_BRIGHTNESS"]);
    const Outcome noServer = client({"stop"});
    EXPECT_EQ(1, noServer.status);
    EXPECT_NE(std::string::npos, noServer.err.find("no sensorsim server runs on " + m_root.string()))
        << noServer.err;
}

TEST_F(ServeTest, TheSensorThreadSwitchesSchemesByItselfOnTheServersClock) {
    startServer({"--clock", "12:00", "--wait-scale", "0.02"});
    const Outcome setup = client({"--script", "-"},
                                 "mode manual\n"
                                 "set KEY_SCHEME_START_HOUR=6 KEY_SCHEME_END_HOUR=18\n"
                                 "scheme 2\n"
                                 "set KEY_SCHEME_ENABLE=1 KEY_SCHEME_START_HOUR=18 KEY_SCHEME_END_HOUR=24 brightness=30\n"
                                 "scheme 0\n"
                                 "mode auto\n");
    ASSERT_EQ(0, setup.status) << setup.err;
    ASSERT_EQ(0, client({"clock", "19:30"}).status);
    // No wait command: the server's own sensor thread moves to scheme 2 while no client is connected.
    std::string last;
    EXPECT_TRUE(eventually("the sensor thread's switch to scheme 2", [&] {
        last = client({"status"}).out;
        return currentSchemeIn(last) == 2;
    })) << last;
    EXPECT_EQ(30, valueRows(client({"get", "brightness"}).out)["KEY_BRIGHTNESS"]);
    ASSERT_EQ(0, client({"clock", "08:00"}).status);
    EXPECT_TRUE(eventually("the sensor thread's switch back to scheme 0", [&] {
        last = client({"status"}).out;
        return currentSchemeIn(last) == 0;
    })) << last;
}

TEST_F(ServeTest, ClientsAreServedAtOnceAndAStopCutsAWaitShort) {
    Background& server = startServer({"--wait-scale", "1"});
    // A client that waits a device day holds its connection the whole time. It must be connected before the
    // stop: a client that finds no server runs on its own, and would wait the whole day.
    Background waiting;
    ASSERT_TRUE(waiting.start(commandLine({"--root", m_root.string(), "wait", "86400"})));
    ASSERT_TRUE(eventually("the waiting client's connection",
                           [&] { return acceptedConnections(m_socket) == 1 || !waiting.running(); }));
    ASSERT_TRUE(waiting.running()) << waiting.err();

    std::vector<std::thread> clients;
    std::vector<Outcome> outcomes(4);
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&, i] {
            outcomes[i] = client({"--script", "-"}, "set contrast=" + std::to_string(10 + i) + "\nget contrast\n");
        });
    for (std::thread& thread : clients) thread.join();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(0, outcomes[i].status) << outcomes[i].err;
        // Each script's get follows its own set unless another client's set came between: a value one of them set.
        const int contrast = valueRows(outcomes[i].out)["KEY_CONTRAST"];
        EXPECT_TRUE(contrast >= 10 && contrast <= 13) << outcomes[i].out;
    }
    EXPECT_TRUE(waiting.running()) << "the wait goes on beside the other clients";

    ASSERT_EQ(0, client({"stop"}).status);
    EXPECT_EQ(0, server.wait()) << server.err();
    EXPECT_EQ(1, waiting.wait()) << "the wait was cut short by the stop";
    EXPECT_NE(std::string::npos, waiting.err().find("ended during the command")) << waiting.err();
}

TEST_F(ServeTest, AServerKilledWithSigkillLeavesASocketThatTheNextRunsReplace) {
    Background& first = startServer({"--clock", "12:00"});
    ASSERT_EQ(0, client({"--script", "-"}, "set brightness=66\nflush\nset contrast=5\n").status);
    EXPECT_EQ(128 + SIGKILL, first.stop(SIGKILL));
    ASSERT_TRUE(fs::exists(m_socket)) << "a killed server cannot remove its socket";
    EXPECT_FALSE(socketAnswers(m_socket));

    // The stale socket does not stop a run of its own: the kill lost only what was not flushed.
    const Outcome alone = client({"get", "brightness", "contrast"});
    ASSERT_EQ(0, alone.status) << alone.err;
    EXPECT_EQ(66, valueRows(alone.out)["KEY_BRIGHTNESS"]);
    EXPECT_EQ(50, valueRows(alone.out)["KEY_CONTRAST"]);

    Background& second = startServer();
    EXPECT_EQ(std::string::npos, second.err().find("already runs")) << second.err();
    const Outcome served = client({"set", "contrast=6"});
    ASSERT_EQ(0, served.status) << served.err;
    EXPECT_EQ("", served.err);
    EXPECT_EQ(6, valueRows(client({"get", "contrast"}).out)["KEY_CONTRAST"]);

    // While it runs, a second server on the root is refused and leaves the first one serving.
    const Outcome another = client({"serve"});
    EXPECT_EQ(1, another.status);
    EXPECT_NE(std::string::npos, another.err.find("a sensorsim server already runs on")) << another.err;
    EXPECT_EQ(6, valueRows(client({"get", "contrast"}).out)["KEY_CONTRAST"]);
}

TEST_F(ServeTest, AServerDoesNotTakeARootThatARunIsUsing) {
    ASSERT_EQ(0, client({"--script", "-"}, "set brightness=66\nflush\n").status);
    Background run;
    ASSERT_TRUE(run.start(commandLine({"--root", m_root.string(), "--wait-scale", "1", "wait", "86400"})));
    // The run holds the root's lock once it has started its camera.
    const std::string lockFile = m_root.string() + "/tmp/sensorsim.lock";
    EXPECT_TRUE(eventually("the run's lock on the root", [&] {
        const int fd = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        const bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) close(fd);
        return held || !run.running();
    }));
    ASSERT_TRUE(run.running()) << run.err();

    const Outcome refused = client({"--device", "dome", "serve"});
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos, refused.err.find("is in use by another sensorsim run")) << refused.err;
    EXPECT_EQ(66, storedValue(m_root.string(), 0, KEY_BRIGHTNESS)) << "the camera's schemes stay";
    EXPECT_EQ(128 + SIGKILL, run.stop(SIGKILL));
    const Outcome status = client({"status"});
    EXPECT_TRUE(hasLine(status.out, R"(device +camera .*)")) << status.out;
}

// A script through a server is checked whole before its first line runs, the arguments that depend on the
// module included: a refused line leaves the running camera as it was.
TEST_F(ServeTest, AScriptIsRefusedBeforeItRunsWhenAnyArgumentDoesNotFitTheModule) {
    startServer({"--clock", "12:00"});
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {"scheme 9", "stdin:2: scheme 9 is out of range"},
        {"scheme -1", "stdin:2: scheme -1 is out of range"},
        {"restore 9999", "stdin:2: key 9999 (9999) is not a setting of this module"},
        {"controls Garden", "stdin:2: no tab \"Garden\""},
        {"set mirror=7", "stdin:2: KEY_MIRROR (2384) takes one of"},
        {"mode sometimes", "stdin:2: the mode is auto or manual"},
        {"clock 24:00", "stdin:2: the clock is HH:MM"},
        {"wait -1", "stdin:2: \"-1\" is not a number of seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Outcome refused = client({"--script", "-"}, std::string("set brightness=63\n") + c.line + "\n");
        EXPECT_EQ(2, refused.status) << refused.err;
        EXPECT_NE(std::string::npos, refused.err.find(c.message)) << refused.err;
        EXPECT_EQ(50, valueRows(client({"get", "brightness"}).out)["KEY_BRIGHTNESS"]) << "the first line ran";
    }
}

TEST_F(ServeTest, StopSignalsEndTheServerCleanly) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        Background& server = startServer();
        ASSERT_EQ(0, client({"set", "brightness=61"}).status);
        EXPECT_EQ(0, server.stop(signal)) << server.err();
        EXPECT_NE(std::string::npos, server.err().find("stopped the camera on " + m_root.string() +
                                                       ": 1 setting was not stored"))
            << server.err();
        EXPECT_FALSE(fs::exists(m_socket));
    }
}

// The same command lines, on two roots in the same state: one with a server, one without.
TEST_F(ServeTest, ClientsGetTheAnswersAndStatusesOfARunOfTheirOwn) {
    char pattern[] = "/tmp/sensorsim-alone-XXXXXX";
    const fs::path alone = mkdtemp(pattern);
    ASSERT_EQ(0, programs::runProgram(commandLine({"--root", alone.string(), "status"})).status);
    ASSERT_EQ(0, client({"status"}).status);
    startServer({"--wait-scale", "0.05"});

    const struct {
        std::vector<std::string> args;
        const char* script;
    } cases[] = {
        {{"get", "brightness", "(2384,2353)"}, nullptr},
        {{"--raw", "get", "brightness"}, nullptr},
        {{"controls", "Video"}, nullptr},
        {{"range", "KEY_MAX_SHUTTER"}, nullptr},
        {{"range", "brightness"}, nullptr},
        {{"scheme", "9"}, nullptr},
        {{"set", "brightness=101"}, nullptr},
        {{"--unchecked", "set", "brightness=101"}, nullptr},
        {{"set", "KEY_NOPE=1"}, nullptr},
        {{"help", "set"}, nullptr},
        {{"--script", "-"}, "set brightness=60\nisp-log\nflush\n"},
        {{"--script", "-"}, "get brightness\nset mirror=7\n"},
        {{"--script", "-"}, "mode manual\nscheme 1\nscheme 9\nget brightness\n"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line + (c.script ? c.script : ""));
        expectTheSameAnswers(alone, c.args, c.script);
    }
    std::error_code ignored;
    fs::remove_all(alone, ignored);
}

// A root whose ISP refuses one value of scheme 1 (its mirror, 3) and lists no iris range, as some sensors do.
void prepareRefusingRoot(const fs::path& root) {
    ASSERT_EQ(0, programs::runProgram(commandLine({"--root", root.string(), "status"})).status);
    const std::string config = root.string() + "/etc/simisp.conf";
    std::string text = readFile(config), kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("dynamic 82 ", 0) != 0) kept += line + "\n";
    ASSERT_NE(text.size(), kept.size()) << "the sample ISP lists the iris range";
    programs::writeFile(config, kept + "refuse 2384 3\n");
    std::vector<KeyVal> scheme1 = schemePairs(root.string(), 1);
    bool mirrored = false;
    for (KeyVal& pair : scheme1)
        if (pair.key == KEY_MIRROR) {
            pair.value = 3;
            mirrored = true;
        }
    ASSERT_TRUE(mirrored) << "scheme 1 stores no mirror";
    char path[64];
    schemeFilePath(1, path, sizeof path);
    programs::writeFile(root.string() + path,
                        std::string(reinterpret_cast<const char*>(scheme1.data()), scheme1.size() * sizeof(KeyVal)));
}

// The exit statuses as the README lists them (0 done, 1 the library or the ISP refused, 2 bad input), for each
// kind of command, through a server and in a run of its own: the same status, answer and reason either way.
TEST_F(ServeTest, EveryKindOfCommandEndsWithItsDocumentedStatusThroughAServerAndWithout) {
    char pattern[] = "/tmp/sensorsim-alone-XXXXXX";
    const fs::path alone = mkdtemp(pattern);
    prepareRefusingRoot(alone);
    prepareRefusingRoot(m_root);
    if (HasFatalFailure()) return;
    startServer({"--clock", "12:00"});

    const struct {
        std::vector<std::string> args;
        const char* script;  // on stdin, for --script -
        int status;
        const char* reason;  // a part of stderr
    } cases[] = {
        // Cases that change the camera come last, each ready for the next.
        {{"flush"}, nullptr, 0, ""},
        {{"flush", "now"}, nullptr, 2, "usage: flush"},
        {{"scheme"}, nullptr, 0, ""},
        {{"scheme", "9"}, nullptr, 2, "scheme 9 is out of range"},
        {{"scheme", "1", "2"}, nullptr, 2, "usage: scheme [N]"},
        {{"range", "KEY_MAX_SHUTTER"}, nullptr, 0, ""},
        {{"range", "KEY_IRIS_POSITION"}, nullptr, 1, "the ISP offers no values for KEY_IRIS_POSITION (82)"},
        {{"range", "brightness"}, nullptr, 2, "KEY_BRIGHTNESS (34) is not a range command"},
        {{"range", "49", "50"}, nullptr, 2, "usage: range KEY"},
        {{"--script", "-"}, "mode manual\nscheme 2\n", 0, ""},
        {{"--script", "-"}, "mode manual\nscheme 1 2\n", 2, "stdin:2: usage: scheme [N]"},
        {{"--script", "-"}, "mode manual\nscheme 1\n", 1,
         "stdin:2: scheme 1 is current, but the ISP refused some of its settings"},
        {{"--script", "-"}, "mode manual\nscheme 0\nset KEY_SCHEME_END_HOUR=0\nflush\n", 1,
         "stdin:4: scheme 0 was not stored: its window 00:00-00:00 is invalid"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line + (c.script ? c.script : ""));
        const Outcome own = expectTheSameAnswers(alone, c.args, c.script);
        EXPECT_EQ(c.status, own.status) << own.err;
        EXPECT_NE(std::string::npos, own.err.find(c.reason)) << own.err;
    }
    std::error_code ignored;
    fs::remove_all(alone, ignored);
}

// One HTTP/1.1 request to the panel on loopback (the connection closed after it); the status and the body.
struct HttpAnswer {
    int status = 0;
    std::string body;
};

HttpAnswer httpRequest(int port, const std::string& method, const std::string& path, const std::string& body,
                       const std::vector<std::string>& headers) {
    HttpAnswer answer;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A panel that stops answering fails the request within the bound instead of holding the test.
    const timeval bound = {static_cast<time_t>(kProgramSeconds), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return answer;
    }
    std::string request = method + " " + path + " HTTP/1.1\r\nConnection: close\r\n";
    bool namesHost = false;
    for (const std::string& header : headers) {
        request += header + "\r\n";
        namesHost = namesHost || header.rfind("Host:", 0) == 0;
    }
    if (!namesHost) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    for (size_t sent = 0; sent < request.size();) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // a server that refuses a large body may close before it has all of it
        sent += static_cast<size_t>(n);
    }
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
    close(fd);
    if (std::sscanf(reply.c_str(), "HTTP/1.%*d %d", &answer.status) != 1) answer.status = 0;
    const size_t start = reply.find("\r\n\r\n");
    if (start != std::string::npos) answer.body = reply.substr(start + 4);
    return answer;
}

// The panel's statuses as its README lists them, on a running camera: 200 done, 400 malformed, 422 refused by
// sensorsim's own checks, 409 refused by the library or the ISP, 403 without the run's secret or from another
// page or host, 413 a large body.
TEST_F(ServeTest, ThePanelAnswersEachKindOfRequestWithItsStatus) {
#if !SENSORSIM_PANEL_BUILT
    if (underEmulator()) GTEST_SKIP() << "this cross build has no control panel";
    SKIP_WITHOUT_FACILITY("sensorsim was built without the control panel (scripts/deps.sh installs what it needs)");
#endif
    prepareRefusingRoot(m_root);
    if (HasFatalFailure()) return;
    Background& server = startServer({"--clock", "12:00", "--http", "0"});
    int port = 0;
    std::string secret;
    ASSERT_TRUE(eventually("the panel's address on stderr", [&] {
        std::smatch found;
        const std::string err = server.err();
        if (std::regex_search(err, found, std::regex(R"(control panel on http://127\.0\.0\.1:(\d+)/\?token=(\w+))"))) {
            port = std::stoi(found[1]);
            secret = found[2];
        }
        return port != 0 || !server.running();
    })) << server.err();
    ASSERT_NE(0, port) << server.err();

    const std::string json = "Content-Type: application/json";
    const std::string owner = "Authorization: Bearer " + secret;
    const struct {
        const char* name;
        const char* method;
        const char* path;
        std::string body;
        std::vector<std::string> headers;
        int status;
        const char* says;  // a part of the answer
    } cases[] = {
        {"a read", "GET", "/api/status", "", {owner}, 200, "\"scheme\":0"},
        {"without the run's secret", "POST", "/api/values", R"({"values": {"brightness": 5}})", {json}, 403,
         "needs the secret of its run"},
        {"a set", "POST", "/api/values", R"({"values": {"brightness": 61}})", {json, owner}, 200, "\"value\":61"},
        {"not JSON", "POST", "/api/values", "{values", {json, owner}, 400, "the body is not JSON"},
        // A JSON reader that takes NUL for the end of its input would take the object before it.
        {"an object, NUL and more", "POST", "/api/values", std::string("{\"values\": {\"brightness\": 5}}\0{", 31),
         {json, owner}, 400, "the body is not JSON"},
        {"an unknown key", "POST", "/api/values", R"({"values": {"KEY_NOPE": 1}})", {json, owner}, 400, "KEY_NOPE"},
        {"no HH:MM", "POST", "/api/clock", R"({"clock": "25:00"})", {json, owner}, 400, "HH:MM"},
        {"outside the range", "POST", "/api/values", R"({"values": {"brightness": 101}})", {json, owner}, 422,
         "takes 0..100, not 101"},
        {"a scheme out of range", "POST", "/api/scheme", R"({"scheme": 9})", {json, owner}, 422, "out of range"},
        {"a switch the ISP refused in part", "POST", "/api/scheme", R"({"scheme": 1})", {json, owner}, 409,
         "the ISP refused some of its settings"},
        {"back to scheme 0", "POST", "/api/scheme", R"({"scheme": 0})", {json, owner}, 200, "scheme 0"},
        {"an invalid window", "POST", "/api/values", R"({"values": {"KEY_SCHEME_END_HOUR": 0}})", {json, owner}, 200,
         "\"value\":0"},
        {"a flush that stores nothing", "POST", "/api/flush", "{}", {json, owner}, 409, "was not stored"},
        {"another page", "POST", "/api/values", R"({"values": {"brightness": 5}})",
         {json, owner, "Origin: http://elsewhere.example"}, 403, "other web pages"},
        {"another host name", "GET", "/api/status", "", {owner, "Host: elsewhere.example:" + std::to_string(port)}, 403,
         "answers only to"},
        {"a large body", "POST", "/api/values", std::string(100 * 1024, ' '), {json, owner}, 413, "larger than 64 KB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpAnswer answer = httpRequest(port, c.method, c.path, c.body, c.headers);
        EXPECT_EQ(c.status, answer.status) << answer.body;
        EXPECT_NE(std::string::npos, answer.body.find(c.says)) << answer.body;
    }
    // The refused requests changed nothing: brightness is what the one set made it.
    EXPECT_EQ(61, valueRows(client({"get", "brightness"}).out)["KEY_BRIGHTNESS"]);
}

TEST_F(ServeTest, APromptOnATerminalTalksToTheRunningCamera) {
    startServer({"--clock", "12:00"});
    const programs::Screen screen = programs::onTerminal(
        commandLine({"--root", m_root.string()}), "set brightness=64\nbogus\nset mirror=9\nget brightness\nquit\n");
    EXPECT_EQ(0, screen.status) << screen.text;
    EXPECT_NE(std::string::npos, screen.text.find("the running camera on " + m_root.string())) << screen.text;
    EXPECT_NE(std::string::npos, screen.text.find("unknown command \"bogus\"")) << screen.text;
    EXPECT_NE(std::string::npos, screen.text.find("KEY_MIRROR (2384) takes one of")) << screen.text;
    // The session ended; the camera keeps what it set.
    EXPECT_EQ(64, valueRows(client({"get", "brightness"}).out)["KEY_BRIGHTNESS"]);
}

TEST_F(ServeTest, ASnapshotThroughTheServerIsNamedFromTheClientsFolder) {
    startServer({"--clock", "12:00"});
    const std::string here = m_root.string() + "/client";
    fs::create_directories(here);
    // The client runs in a folder of its own; the server, started here, in this test's.
    std::vector<std::string> args = commandLine({"--root", m_root.string(), "snapshot", "shot.png", "48x27"});
    args.insert(args.begin(), {"/usr/bin/env", "-C", here});
    const Outcome shot = programs::runProgram(args);
    ASSERT_EQ(0, shot.status) << shot.err;
    EXPECT_NE(std::string::npos, shot.out.find("wrote " + here + "/shot.png: 48x27 PNG")) << shot.out;
    images::Image image;
    ASSERT_TRUE(images::readImage(here + "/shot.png", image));
    EXPECT_EQ(48, image.width);
    EXPECT_FALSE(fs::exists("shot.png"));
}

TEST_F(ServeTest, TheLineProtocolCanBeSpokenWithSocat) {
    if (access("/usr/bin/socat", X_OK) != 0)
        SKIP_WITHOUT_FACILITY("socat is not installed (scripts/deps.sh installs it)");
    startServer({"--clock", "12:00"});
    const Outcome talk = programs::runProgram({"/usr/bin/socat", "-", "UNIX-CONNECT:" + m_socket},
                                              "set brightness=64\n"
                                              "@raw on\n"
                                              "get brightness\n"
                                              "\n"
                                              "scheme 9\n"
                                              "@check set brightness=101\n"
                                              "@columns 5\n"
                                              "quit\n"
                                              "get brightness\n");
    ASSERT_EQ(0, talk.status) << talk.err;
    EXPECT_EQ("| KEY_BRIGHTNESS  34  64\n"
              "ok\n"
              "ok\n"
              "| (34,64)\n"
              "ok\n"
              "ok\n"
              "error 2 scheme 9 is out of range: this module has user schemes 0..3 and the factory scheme 4\n"
              "error 2 KEY_BRIGHTNESS (34) takes 0..100, not 101 (--unchecked sends it anyway)\n"
              "error 2 usage: @columns 20..1000\n"
              "ok\n",
              talk.out)
        << "quit ends the connection: the last line is not answered";
}

}  // namespace

namespace {

// A connection that speaks the line protocol itself, byte for byte; every wait is bounded.
class Line {
public:
    explicit Line(const std::string& path) {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = unixAddress(path);
        if (connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~Line() {
        if (m_fd >= 0) close(m_fd);
    }
    bool connected() const { return m_fd >= 0; }
    bool send(const std::string& bytes) {
        return m_fd >= 0 &&
               ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The status line of the answer to one line (its "| " lines dropped); what came before the connection
    // ended or the bound passed otherwise.
    std::string answer() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            size_t start = 0;
            for (size_t end; (end = m_pending.find('\n', start)) != std::string::npos; start = end + 1) {
                if (m_pending.compare(start, 2, "| ") == 0) continue;
                const std::string status = m_pending.substr(start, end + 1 - start);
                m_pending.erase(0, end + 1);
                return status;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
            pollfd ready = {m_fd, POLLIN, 0};
            char chunk[4096];
            ssize_t n = 0;
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0 ||
                (n = recv(m_fd, chunk, sizeof chunk, 0)) <= 0)
                return std::move(m_pending);
            m_pending.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    int m_fd = -1;
    std::string m_pending;
};

// The sanitizers reserve more address space than any cap; a cap is only for the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const char kMemoryCap[] = "";
#else
const char kMemoryCap[] = "-v 4194304";  // a server that runs away stops at 4 GB instead of taking the machine
#endif

TEST_F(ServeTest, ControlBytesAreRefusedWithAnErrorLineAndTheServerGoesOn) {
    startServer({"--clock", "12:00"}, *SENSORSIM_LAUNCHER ? "" : kMemoryCap);
    Line line(m_socket);
    ASSERT_TRUE(line.connected());
    const struct {
        std::string text;
        const char* byte;
        int at;
    } cases[] = {
        {std::string("get bright\0ness", 15), "0x00", 11},
        {std::string("scheme \0", 8), "0x00", 8},
        {std::string("set brightness=6\0", 17), "0x00", 17},
        {std::string("get (34,\0)", 10), "0x00", 9},
        {std::string("get 34,\0,35", 11), "0x00", 8},
        {std::string("set (34\0,1)", 11), "0x00", 8},
        {std::string("@raw o\0n", 8), "0x00", 7},
        {std::string("\0", 1), "0x00", 1},
        {std::string("# a comment \0", 13), "0x00", 13},
        {"set brightness=1\x1b[2J", "0x1B", 17},
        {"get brightness\x7f", "0x7F", 15},
        {"get\x0b" "brightness", "0x0B", 4},
        {"get brightness\rmirror", "0x0D", 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        ASSERT_TRUE(line.send(c.text + "\n"));
        EXPECT_EQ("error 2 the line holds the control byte " + std::string(c.byte) + " at byte " +
                      std::to_string(c.at) + ": commands are plain text\n",
                  line.answer());
    }
    ASSERT_TRUE(line.send("get brightness\n"));
    EXPECT_EQ("ok\n", line.answer()) << "the same connection goes on";
    const Outcome other = client({"get", "brightness"});
    EXPECT_EQ(0, other.status) << other.err;
    EXPECT_EQ(50, valueRows(other.out)["KEY_BRIGHTNESS"]);
}

// The options that start the control panel beside the socket, where this build has one.
std::vector<std::string> withPanel() {
#if SENSORSIM_PANEL_BUILT
    return {"--http", "0"};
#else
    return {};
#endif
}

// The HTTP status of GET /api/status, asked with the secret the server's serve line printed; -1 without a panel.
int panelStatus(const std::string& serverErr) {
    std::smatch printed;
    const std::regex printedAddress(R"(control panel on http://127\.0\.0\.1:(\d+)/\?token=(\w+))");
    if (!std::regex_search(serverErr, printed, printedAddress)) return -1;
    return httpRequest(std::stoi(printed[1]), "GET", "/api/status", "", {"Authorization: Bearer " + printed[2].str()})
        .status;
}

TEST_F(ServeTest, ConnectionsOverTheCapAreToldWhyAndThePanelBesideThemGoesOn) {
    Background& server = startServer(withPanel());
    const std::string busy = "the camera's server serves 64 connections already: try again when one ends";
    std::vector<std::unique_ptr<Line>> held;
    for (int i = 0; i < 64; ++i) {
        held.emplace_back(new Line(m_socket));
        ASSERT_TRUE(held.back()->send("get brightness\n"));
        ASSERT_EQ("ok\n", held.back()->answer()) << i;
    }
    // A flood beyond the cap: each connection is told why, none is kept.
    for (int i = 0; i < 100; ++i) {
        Line over(m_socket);
        over.send("get brightness\n");
        ASSERT_EQ("error 1 " + busy + "\n", over.answer()) << i;
    }
    const Outcome refused = client({"get", "brightness"});
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ("sensorsim: " + busy + "\n", refused.err) << "told why, and no camera of its own";
    if (!withPanel().empty()) {
        EXPECT_EQ(200, panelStatus(server.err())) << "the panel beside them answers";
    }

    held.pop_back();
    EXPECT_TRUE(eventually("an ended connection to make room",
                           [&] { return client({"get", "brightness"}).status == 0; }));
}

TEST_F(ServeTest, OutOfDescriptorsClientsAreToldWhyAndTheServerComesBackOnceTheyLeave) {
#ifdef __SANITIZE_ADDRESS__
    // UndefinedBehaviorSanitizer's type checks test memory through a pipe: without a descriptor left they fail
    // and report a fault that is not there.
    GTEST_SKIP() << "the sanitizers of this build need descriptors of their own";
#endif
    Background& server = startServer(withPanel(), "-n 40");
    // Whether one more client finds a descriptor depends on the files the library has open at that moment;
    // what does not is that every client gets an answer, and that the server comes back.
    const std::string shortage = "the camera's server has no file descriptor left for this connection";
    std::vector<std::unique_ptr<Line>> lines;
    for (int i = 0; i < 60; ++i) lines.emplace_back(new Line(m_socket));
    int served = 0, refused = 0;
    for (auto& line : lines) {
        line->send("get brightness\n");
        const std::string answer = line->answer();
        if (answer == "ok\n") {
            ++served;
        } else if (answer == "error 1 " + shortage + "\n") {
            ++refused;
        } else {
            ADD_FAILURE() << "answered " << answer << " after " << served << " served and " << refused << " refused";
            break;  // a server that wedged answers none of the others either
        }
    }
    EXPECT_GT(served, 0);
    EXPECT_GT(refused, 0) << "forty descriptors served sixty connections";

    // Once they leave, the descriptors come back: every finished connection is reaped, whether or not a new
    // one can be accepted meanwhile.
    // The connections end on threads of their own, so the descriptors come back one by one.
    lines.clear();
    EXPECT_TRUE(eventually("a new connection to be served", [&] {
        Line after(m_socket);
        return after.send("get brightness\n") && after.answer() == "ok\n";
    }));
    if (!withPanel().empty()) {
        EXPECT_TRUE(eventually("the panel in the same process to serve again",
                               [&] { return panelStatus(server.err()) == 200; }));
    }
    EXPECT_TRUE(server.running());
}

TEST_F(ServeTest, AnotherUsersClientIsToldWhyAndRunsNoCameraOfItsOwnOnTheRoot) {
    if (geteuid() != 0) SKIP_WITHOUT_FACILITY("running a client as another user needs root");
    const uid_t nobody = 65534;
    Background& server = startServer({"--clock", "12:00"});
    ASSERT_EQ(0, client({"--script", "-"}, "set brightness=66\nflush\n").status);
    // Everything under the root is the other user's to write, as if the camera's owner shared it: only the
    // socket and the lock keep their owner's mode.
    for (const auto& entry : fs::recursive_directory_iterator(m_root))
        if (!entry.is_socket() && entry.path().filename() != "sensorsim.lock")
            fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
    fs::permissions(m_root, fs::perms::all, fs::perm_options::add);
    const std::string scheme = m_root.string() + "/mnt/mtd/code/config_file/sensor0.cfg";
    const std::string stored = readFile(scheme);
    ASSERT_FALSE(stored.empty());
    auto asNobody = [&](std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"--root", m_root.string()});
        return programs::runProgram(commandLine(args), input, {}, nobody);
    };
    const struct {
        std::vector<std::string> args;
        const char* input;
    } cases[] = {
        {{"get", "brightness"}, ""},
        {{"--script", "-"}, "set brightness=10\nflush\n"},
        {{"stop"}, ""},
        {{"serve"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const Outcome run = asNobody(c.args, c.input);
        EXPECT_EQ(1, run.status) << run.out;
        EXPECT_NE(std::string::npos, run.err.find(m_socket + ": Permission denied (it runs as another user)"))
            << run.err;
        EXPECT_EQ(std::string::npos, run.err.find("no sensorsim server")) << run.err;
        EXPECT_EQ(stored, readFile(scheme)) << "the scheme was written behind the server";
    }
    EXPECT_TRUE(server.running());
    EXPECT_EQ(66, valueRows(client({"get", "brightness"}).out)["KEY_BRIGHTNESS"]);

    // Without the socket (removed from a folder the other user may write), the server's lock keeps the
    // other user's run out.
    ASSERT_EQ(0, unlink(m_socket.c_str()));
    const Outcome locked = asNobody({"--script", "-"}, "set brightness=10\nflush\n");
    EXPECT_EQ(1, locked.status);
    EXPECT_EQ("sensorsim: cannot take the device root " + m_root.string() + ": its lock file " + m_root.string() +
                  "/tmp/sensorsim.lock cannot be opened (Permission denied): another user's sensorsim may be "
                  "using the root\n",
              locked.err);
    EXPECT_EQ(stored, readFile(scheme));
}

// Accepts on a Unix socket until stopped, closing each connection at once: a stand-in for a server that
// is not the root's.
class Stranger {
public:
    explicit Stranger(const std::string& path) {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = unixAddress(path);
        bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        listen(m_fd, 8);
        m_thread = std::thread([this] {
            for (;;) {
                pollfd ready = {m_fd, POLLIN, 0};
                if (poll(&ready, 1, 20) > 0) {
                    const int fd = accept(m_fd, nullptr, nullptr);
                    if (fd >= 0) close(fd), ++m_accepted;
                }
                if (m_stop) return;
            }
        });
    }
    ~Stranger() {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    int accepted() const { return m_accepted; }

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

TEST_F(ServeTest, TheLockFileAndTheSocketAreNeverFollowedThroughALink) {
    ASSERT_EQ(0, client({"status"}).status);
    const std::string lock = m_root.string() + "/tmp/sensorsim.lock";
    const fs::path elsewhere = m_root / "elsewhere";
    fs::create_directories(elsewhere);
    const std::string kept = (elsewhere / "kept").string(), missing = (elsewhere / "missing").string();
    programs::writeFile(kept, "keep\n");
    chmod(kept.c_str(), 0644);
    for (const std::string& target : {kept, missing}) {
        SCOPED_TRACE(target);
        fs::remove(lock);
        fs::create_symlink(target, lock);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"serve"}, {"get", "brightness"}}) {
            const Outcome run = ending(args);
            EXPECT_EQ(1, run.status) << run.out;
            EXPECT_EQ("sensorsim: cannot take the device root " + m_root.string() + ": its lock file " + lock +
                          " is a symbolic link, which sensorsim does not follow\n",
                      run.err);
        }
        EXPECT_FALSE(fs::exists(missing)) << "the link made its target";
        struct stat info;
        ASSERT_EQ(0, stat(kept.c_str(), &info));
        EXPECT_EQ(0644u, info.st_mode & 0777u);
        EXPECT_EQ("keep\n", readFile(kept));
    }
    fs::remove(lock);

    // A link where the socket goes, to a socket that is not the root's server: neither followed nor replaced.
    const std::string strange = (elsewhere / "strange.sock").string();
    Stranger stranger(strange);
    fs::create_symlink(strange, m_socket);
    const Outcome get = client({"get", "brightness"});
    EXPECT_EQ(1, get.status);
    EXPECT_EQ("sensorsim: " + m_socket + " is a symbolic link, not the socket of a sensorsim server: sensorsim does "
              "not follow it\n", get.err);
    const Outcome serve = ending({"serve"});
    EXPECT_EQ(1, serve.status);
    EXPECT_NE(std::string::npos, serve.err.find("is a symbolic link")) << serve.err;
    EXPECT_EQ(0, stranger.accepted());
    EXPECT_TRUE(fs::is_symlink(m_socket));
}

}  // namespace
