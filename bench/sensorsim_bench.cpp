// What serving costs beside its floors, side by side in one run on one running camera: a set or get through the
// socket server against the bare line round trip plus the library calls it wraps, and a kept-alive request to
// the control panel against a bare cpp-httplib handler doing the same work in the same process.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "BenchCount.h"
#include "Camera.h"
#include "DeviceSetup.h"
#include "HttpServe.h"
#include "StyleView.h"
#include "Output.h"
#include "Wire.h"
#include "simhost.h"

using namespace sensorsim;

namespace {

using Clock = std::chrono::steady_clock;

Camera* g_camera = nullptr;
std::string g_root;
std::string g_panelSecret;
int g_panelPort = 0, g_barePort = 0;

// The counted figures per call, by name.
std::map<std::string, bench::Counts> g_counts;
std::mutex g_countLock;

// The bare protocol: a line goes to a thread that reads it as the server reads its lines (a buffer filled by
// recv up to the newline) and answers "ok" in one write. Counted, both threads' work is the round trip's.
class BareLine {
public:
    BareLine() {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_ends);
        m_thread = std::thread([this] { echo(); });
    }
    ~BareLine() {
        shutdown(m_ends[0], SHUT_RDWR);
        m_thread.join();
        close(m_ends[0]);
        close(m_ends[1]);
    }
    void roundTrip(const std::string& line) {
        const std::string text = line + "\n";
        if (send(m_ends[0], text.data(), text.size(), MSG_NOSIGNAL) < 0) return;
        char answer[16];
        size_t got = 0;
        while (got < 3) {
            const ssize_t n = recv(m_ends[0], answer + got, sizeof answer - got, 0);
            if (n <= 0) return;
            got += static_cast<size_t>(n);
        }
    }
    void countServer(bool on) { m_counting = on; }
    // The echo thread's counts, once it has closed `windows` windows in all.
    bench::Counts serverCounts(int64_t windows, int64_t& closed) {
        while (m_windows < windows) std::this_thread::yield();
        std::lock_guard<std::mutex> hold(g_countLock);
        closed = m_windows;
        return m_serverCounts;
    }

private:
    void echo() {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            const bool counting = m_counting;
            if (counting) bench::countBegin();
            size_t newline;
            while ((newline = buffer.find('\n')) == std::string::npos) {
                const ssize_t n = recv(m_ends[1], chunk, sizeof chunk, 0);
                if (n <= 0) return;
                buffer.append(chunk, static_cast<size_t>(n));
            }
            buffer.erase(0, newline + 1);
            const std::string answer = "ok\n";
            if (send(m_ends[1], answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
            if (counting) {
                const bench::Counts counts = bench::countEnd();
                std::lock_guard<std::mutex> hold(g_countLock);
                m_serverCounts += counts;
                ++m_windows;
            }
        }
    }

    int m_ends[2] = {-1, -1};
    std::atomic<bool> m_counting{false};
    bench::Counts m_serverCounts;
    std::atomic<int64_t> m_windows{0};
    std::thread m_thread;
};

BareLine* g_bare = nullptr;

// --- The socket server, timed: each turn times the bare round trip, the library calls and the line through
// the server one after the other, so that what the machine does meanwhile falls on all three alike; the
// figures are judged on the least time of each over all turns, and the medians are shown beside them.

// The library calls a set wraps (setParameters, then the value the scheme holds, for the answer) and a get's.
void librarySet() {
    g_camera->withSession([](Session& session) {
        int value = 0;
        session.controller().setParameters("(34,60)", true);
        session.controller().getParameter(34, value);
    });
}

void libraryGet() {
    g_camera->withSession([](Session& session) {
        std::string answer;
        session.controller().getParameters("(34)", answer);
    });
}

// Per-call times, by name, over every turn of the last run.
std::map<std::string, std::vector<double>> g_times;

double timed(const std::function<void()>& call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void sideBySide(benchmark::State& state, const char* kind, const char* line, const std::function<void()>& library) {
    Client client;
    if (!client.connect(g_root)) {
        state.SkipWithError("no server");
        return;
    }
    std::string answers, error;
    Output out(&answers, 160);
    std::vector<double> bare, lib, socket;
    for (auto _ : state) {
        bare.push_back(timed([] { g_bare->roundTrip("get brightness"); }));
        lib.push_back(timed(library));
        socket.push_back(timed([&] {
            answers.clear();
            if (client.send(line, out, error) != kOk) state.SkipWithError(error.c_str());
        }));
    }
    g_times["line bare"] = bare;
    g_times[std::string("library ") + kind] = lib;
    g_times[std::string("socket ") + kind] = socket;
}

void BM_SideBySideSet(benchmark::State& state) { sideBySide(state, "set", "set brightness=60", librarySet); }
void BM_SideBySideGet(benchmark::State& state) { sideBySide(state, "get", "get brightness", libraryGet); }

// --- Counted: the same work on this thread between markers (under qemu with the counting plugin).

void counted(benchmark::State& state, const std::string& name, const std::function<void()>& call) {
    // What a call does the first time (a style parsed on first use, a vector grown) is not what it costs.
    call();
    call();
    bench::Counts total;
    int64_t calls = 0;
    for (auto _ : state) {
        bench::countBegin();
        call();
        total += bench::countEnd();
        ++calls;
    }
    if (calls > 0) g_counts[name] = total.scaled(1.0 / static_cast<double>(calls));
}

void BM_CountLineBare(benchmark::State& state) {
    // The echo thread opens a window only on a turn that begins while counting is on: the first round trip
    // after this finishes a turn begun before.
    g_bare->countServer(true);
    g_bare->roundTrip("get brightness");
    g_bare->roundTrip("get brightness");
    int64_t windows = 0;
    const bench::Counts before = g_bare->serverCounts(1, windows);
    bench::Counts client;
    int64_t calls = 0;
    for (auto _ : state) {
        bench::countBegin();
        g_bare->roundTrip("get brightness");
        client += bench::countEnd();
        ++calls;
    }
    // Its window of the last round trip closes after its answer has gone.
    int64_t closed = 0;
    bench::Counts server = g_bare->serverCounts(windows + calls, closed);
    g_bare->countServer(false);
    server.instructions -= before.instructions;
    server.syscalls -= before.syscalls;
    if (calls > 0 && closed == windows + calls) {
        client += server;
        g_counts["line bare"] = client.scaled(1.0 / static_cast<double>(calls));
    }
}

void BM_CountLibrarySet(benchmark::State& state) { counted(state, "library set", librarySet); }
void BM_CountLibraryGet(benchmark::State& state) { counted(state, "library get", libraryGet); }

// The socket server's own work for a line beyond its reading and writing: answerLine is what its connection
// threads run between the two.
void BM_CountAnswerSet(benchmark::State& state) {
    LineConnection connection;
    counted(state, "answer set", [&] { answerLine(*g_camera, connection, "set brightness=60"); });
}
void BM_CountAnswerGet(benchmark::State& state) {
    LineConnection connection;
    counted(state, "answer get", [&] { answerLine(*g_camera, connection, "get brightness"); });
}

// Parsing the merged style once: what a server that parsed it for every set and get would add to each.
void BM_CountStyleParse(benchmark::State& state) {
    std::string text;
    g_camera->withSession([&](Session&) { text = g_stSysConf.szUIStyle ? g_stSysConf.szUIStyle : ""; });
    counted(state, "style parse", [&] {
        StyleView view;
        std::string ignored;
        view.parse(text, ignored);
        benchmark::DoNotOptimize(view);
    });
}

// --- HTTP, kept alive, the bare handler and the panel in turn.

void BM_SideBySideHttp(benchmark::State& state) {
    httplib::Client bareClient("127.0.0.1", g_barePort), panelClient("127.0.0.1", g_panelPort);
    bareClient.set_keep_alive(true);
    panelClient.set_keep_alive(true);
    const httplib::Headers secret = {{"Authorization", "Bearer " + g_panelSecret}};
    std::vector<double> bare, panel;
    auto get = [&](httplib::Client& client, const httplib::Headers& headers) {
        const auto answer = client.Get("/api/values?ids=34", headers);
        if (!answer || answer->status != 200) state.SkipWithError("the request failed");
    };
    for (auto _ : state) {
        bare.push_back(timed([&] { get(bareClient, {}); }));
        panel.push_back(timed([&] { get(panelClient, secret); }));
    }
    g_times["http bare"] = bare;
    g_times["http panel"] = panel;
}

// --- The figures, side by side.

struct Figure {
    std::string what;
    double value = 0;
    double limit = 0;
    bool measured = false;
    bool enforced = false;
    bool ok() const { return !measured || limit == 0 || value <= limit; }
};

double least(const std::string& name) {
    const std::vector<double>& times = g_times[name];
    return times.empty() ? 0 : *std::min_element(times.begin(), times.end());
}

double median(std::vector<double> times) {
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::vector<Figure> timedFigures(bool enforced) {
    auto have = [](const std::string& name) { return !g_times[name].empty(); };
    std::vector<Figure> figures;
    for (const char* kind : {"set", "get"}) {
        Figure figure;
        figure.what = std::string("socket ") + kind + " / (bare line round trip + library " + kind +
                      "), least times";
        figure.limit = 1.5;
        figure.enforced = enforced;
        const std::string socket = std::string("socket ") + kind, library = std::string("library ") + kind;
        if (have(socket) && have(library) && have("line bare")) {
            figure.measured = true;
            figure.value = least(socket) / (least("line bare") + least(library));
        }
        figures.push_back(figure);
    }
    Figure http;
    http.what = "kept-alive panel request / the same work in a bare cpp-httplib handler, least times";
    http.limit = 1.5;
    http.enforced = enforced;
    if (have("http panel") && have("http bare")) {
        http.measured = true;
        http.value = least("http panel") / least("http bare");
    }
    figures.push_back(http);
    return figures;
}

// Counted, in instructions, which see none of the kernel's work that makes up most of a round trip: the
// server's whole work for a line against one parse of the merged style, which is what a server that parsed
// it for every set and get spent on each (the enforced figures); and, reported, the user-mode side of the
// round trip through the server against the bare one plus the library calls.
std::vector<Figure> countedFigures(bool enforced) {
    std::vector<Figure> figures;
    for (const char* kind : {"set", "get"}) {
        const std::string answer = std::string("answer ") + kind, library = std::string("library ") + kind;
        Figure parse;
        parse.what = std::string("answerLine ") + kind + " / one parse of the merged style, instructions";
        parse.limit = 0.1;
        parse.enforced = enforced;
        if (g_counts.count(answer) && g_counts.count("style parse")) {
            parse.measured = true;
            parse.value = g_counts[answer].instructions / g_counts["style parse"].instructions;
        }
        figures.push_back(parse);
        Figure trip;
        trip.what = std::string("(bare round trip + answerLine ") + kind + ") / (bare round trip + library " +
                    kind + "), user-mode instructions only";
        if (g_counts.count(answer) && g_counts.count(library) && g_counts.count("line bare")) {
            const double bare = g_counts["line bare"].instructions;
            trip.measured = true;
            trip.value = (bare + g_counts[answer].instructions) / (bare + g_counts[library].instructions);
        }
        figures.push_back(trip);
    }
    return figures;
}

int report(bool enforceCounted, bool enforceTimed) {
    std::cout << "\nsensorsim serving, side by side (one run):\n";
    for (const auto& times : g_times)
        std::cout << "  " << std::left << std::setw(14) << times.first << std::right << std::fixed
                  << std::setprecision(2) << std::setw(10) << least(times.first) * 1e6 << " us least, "
                  << std::setw(8) << median(times.second) * 1e6 << " us median, " << times.second.size()
                  << " calls\n";
    for (const auto& count : g_counts)
        std::cout << "  " << std::left << std::setw(14) << count.first << std::right << std::fixed
                  << std::setprecision(0) << std::setw(10) << count.second.instructions << " instructions, "
                  << std::setprecision(1) << count.second.syscalls << " system calls\n";
    int status = 0;
    std::vector<Figure> figures = timedFigures(enforceTimed);
    for (const Figure& figure : countedFigures(enforceCounted)) figures.push_back(figure);
    for (const Figure& figure : figures) {
        const char* mark = !figure.measured ? "-     " : figure.limit == 0 ? "      " : figure.ok() ? "ok    " : "MISSED";
        std::cout << "  " << mark << " " << figure.what << ": ";
        if (figure.measured) std::cout << std::setprecision(3) << figure.value;
        else std::cout << "not measured";
        if (figure.limit > 0) std::cout << " (at most " << figure.limit << ")";
        std::cout << (figure.enforced ? ", enforced" : ", reported") << "\n";
        if (figure.enforced && (!figure.measured || !figure.ok())) status = 1;
    }
    return status;
}

bool takeFlag(int& argc, char** argv, const std::string& flag) {
    bool found = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (flag == argv[i]) found = true;
        else argv[kept++] = argv[i];
    }
    argc = kept;
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    // --sensorsim_enforce_counts: exit 1 when a counted figure is missed or was not measured (the plugin
    // counts); --sensorsim_enforce_times: the same for the timed ones (a quiet machine only).
    const bool enforceCounted = takeFlag(argc, argv, "--sensorsim_enforce_counts");
    const bool enforceTimed = takeFlag(argc, argv, "--sensorsim_enforce_times");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    signal(SIGPIPE, SIG_IGN);

    char folder[] = "/tmp/sensorsim-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    g_root = std::string(folder) + "/root";
    // The reports keep the console; the library's diagnostics go to a file in the scratch folder.
    __gnu_cxx::stdio_filebuf<char> console(dup(STDOUT_FILENO), std::ios::out);
    std::streambuf* original = std::cout.rdbuf(&console);
    fflush(stdout);
    if (!freopen((std::string(folder) + "/stdout.txt").c_str(), "w", stdout)) return 1;

    int status = 0;
    {
        SetupRequest setup;
        setup.root = g_root;
        setup.tree = PRAXEL_SAMPLE_TREE;
        setup.device = "camera";
        setenv("SENSOR_ROOT", "/", 1);
        Device device;
        std::string error;
        if (!prepareDevice(setup, device, error)) {
            std::cerr << "sensorsim_bench: " << error << "\n";
            return 1;
        }
        setenv("SENSOR_ROOT", device.root.c_str(), 1);
        simhost::pinClock(12, 0);
        Camera camera(device, true, setup.tree);
        g_camera = &camera;
        PanelServer panel(camera, setup);
        camera.start();
        camera.run("mode manual");

        std::thread server([&] {
            std::string why;
            serve(camera, device.root, nullptr, why);
        });
        for (Client probe; !probe.connect(device.root);) std::this_thread::sleep_for(std::chrono::milliseconds(5));

        PanelAddress address;
        address.port = 0;
        if (!panel.start(address, error)) {
            std::cerr << "sensorsim_bench: " << error << "\n";
            return 1;
        }
        g_panelPort = panel.port();
        const std::string url = panel.url();
        g_panelSecret = url.substr(url.find("token=") + 6);

        // The bare handler does the panel's work for GET /api/values?ids=34: the value read under the camera's
        // lock, answered as the same JSON.
        httplib::Server bare;
        bare.set_tcp_nodelay(true);
        bare.set_keep_alive_max_count(1000);
        bare.Get("/api/values", [](const httplib::Request&, httplib::Response& response) {
            nlohmann::ordered_json answer;
            g_camera->withSession([&](Session& session) {
                int value = 0, scheme = -1;
                session.controller().getParameter(34, value);
                session.controller().getParamScheme(scheme);
                answer = {{"scheme", scheme}, {"values", {{"34", value}}}};
            });
            response.set_content(answer.dump(), "application/json");
        });
        g_barePort = bare.bind_to_any_port("127.0.0.1");
        std::thread bareThread([&] { bare.listen_after_bind(); });
        while (!bare.is_running()) std::this_thread::yield();

        BareLine line;
        g_bare = &line;
        benchmark::RegisterBenchmark("Line/set", BM_SideBySideSet);
        benchmark::RegisterBenchmark("Line/get", BM_SideBySideGet);
        benchmark::RegisterBenchmark("Http/kept_alive", BM_SideBySideHttp);
        if (bench::countingAvailable()) {
            benchmark::RegisterBenchmark("Count/line_bare", BM_CountLineBare);
            benchmark::RegisterBenchmark("Count/library_set", BM_CountLibrarySet);
            benchmark::RegisterBenchmark("Count/library_get", BM_CountLibraryGet);
            benchmark::RegisterBenchmark("Count/answer_set", BM_CountAnswerSet);
            benchmark::RegisterBenchmark("Count/answer_get", BM_CountAnswerGet);
            benchmark::RegisterBenchmark("Count/style_parse", BM_CountStyleParse);
        }
        benchmark::RunSpecifiedBenchmarks();
        status = report(enforceCounted, enforceTimed);
        benchmark::Shutdown();

        g_bare = nullptr;
        bare.stop();
        bareThread.join();
        panel.stop();
        std::string answers;
        Output out(&answers, 160);
        Client stopper;
        if (stopper.connect(device.root)) stopper.send("stop", out, error);
        server.join();
        camera.stop();
        g_camera = nullptr;
    }
    std::cout.flush();
    std::cout.rdbuf(original);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
