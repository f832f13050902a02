// sensorsim: a simulated camera that runs the sensor library end to end: one command, a script, a prompt, or
// a running camera (serve) that later runs on the same root talk to.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "Camera.h"
#include "Commands.h"
#include "DeviceSetup.h"
#ifdef SENSORSIM_PANEL
#include "HttpServe.h"
#endif
#ifdef SENSORSIM_ONVIF
#include "OnvifServe.h"
#endif
#include "Output.h"
#include "Parse.h"
#include "Wire.h"
#include "simhost.h"

using namespace sensorsim;

namespace {

const char kUsage[] =
    "Usage: sensorsim [options] COMMAND [ARGS...]\n"
    "  or:  sensorsim [options] --script FILE|-\n"
    "  or:  sensorsim [options]                  (a session with a prompt when stdin is a terminal)\n"
    "  or:  sensorsim [options] serve            (a running camera; sensorsim stop ends it)\n"
    "\n"
    "While sensorsim serve runs for a root, every other sensorsim on that root is answered by it.\n"
    "Options may stand anywhere on the line; -- ends them.\n"
    "  --root DIR         the device root (default: ${XDG_STATE_HOME:-~/.local/state}/praxel/sensorsim);\n"
    "                     a missing or empty folder is made from the sample device tree\n"
    "  --tree DIR         the sample device tree to make new roots from\n"
    "  --device NAME      the machine: camera, dome, lpr, ... (sensorsim devices lists them)\n"
    "  --module ID        the module configuration by id among those listed for the machine\n"
    "  --script FILE      run the commands of FILE (- for stdin), one per line, # starts a comment;\n"
    "                     the whole script is checked first, and the first failing command ends it\n"
    "  --clock HH:MM      pin the device clock before the commands\n"
    "  --real-time        the sensor thread waits real seconds (the default of serve)\n"
    "  --wait-scale F     the length of a device second in real seconds (default 0.05, serve 1)\n"
    "  --unchecked        set, send and zoom-position skip the style's range check\n"
    "  --size WxH         the size of snapshot's picture (default 1280x720)\n"
    "  --http PORT        with serve: the control panel and its JSON API on PORT (0: any free port)\n"
    "  --http-bind ADDR   the address the panel listens on (default 127.0.0.1)\n"
    "  --onvif PORT       with serve: the ONVIF service on PORT (0: any free port), at /onvif/device_service\n"
    "  --onvif-bind ADDR  the address the ONVIF service listens on (default 127.0.0.1)\n"
    "  --diag             show the library's diagnostics on stderr (default: dropped); coloured only on a\n"
    "                     terminal and never with NO_COLOR set\n"
    "  --raw              get, all, range and isp-log print the library's own text forms\n"
    "  --version          the program's version\n"
    "  -h, --help         this text and the commands\n"
    "\n"
    "Exit status: 0 done, 1 the library or the ISP refused, 2 bad input (refused before the library was\n"
    "asked, so the stored schemes stay as they were).\n";

std::FILE* g_messages = stderr;

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("sensorsim: ", g_messages);
    std::vfprintf(g_messages, format, args);
    std::fputc('\n', g_messages);
    std::fflush(g_messages);
    va_end(args);
}

struct Options {
    SetupRequest setup;
    std::string script;
    std::string clock;
    bool diag = false;
    bool help = false;
    bool version = false;
    bool waitScaleGiven = false;
    double waitScale = 0.05;
    RunOptions run;
    std::string size;   // --size: added to snapshot commands that name no size
    int httpPort = -1;  // -1: no control panel
    std::string httpBind = "127.0.0.1";
    int onvifPort = -1;  // -1: no ONVIF service
    std::string onvifBind = "127.0.0.1";
    std::vector<std::string> words;
};

int badInput(const std::string& message) {
    say("%s", message.c_str());
    return kBadInput;
}

// Options anywhere: a word that starts with "--" (or is -h) is an option, every other word belongs to the
// command; "-5" stays a value and "-" the standard input. False with a message for an unknown option.
bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            options.words.insert(options.words.end(), argv + i + 1, argv + argc);
            return true;
        }
        if (arg.compare(0, 2, "--") != 0 && arg != "-h") {
            options.words.push_back(arg);
            continue;
        }
        std::string value;
        bool inlineValue = false;
        const size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.erase(equals);
            inlineValue = true;
        }
        auto needValue = [&](std::string& into) {
            if (inlineValue) into = value;
            else if (i + 1 < argc) into = argv[++i];
            if (into.empty()) {
                error = "option " + arg + " needs a value";
                return false;
            }
            return true;
        };
        std::string text;
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--root") {
            if (!needValue(options.setup.root)) return false;
        } else if (arg == "--tree") {
            if (!needValue(options.setup.tree)) return false;
        } else if (arg == "--device") {
            if (!needValue(options.setup.device)) return false;
        } else if (arg == "--module") {
            if (!needValue(text)) return false;
            long id = 0;
            if (!parseNumber(text, 0, 0x7fffffff, id)) {
                error = "the module id is a whole number, not " + quoted(text);
                return false;
            }
            options.setup.module = static_cast<int>(id);
        } else if (arg == "--script") {
            if (!needValue(options.script)) return false;
        } else if (arg == "--clock") {
            if (!needValue(options.clock)) return false;
        } else if (arg == "--wait-scale") {
            if (!needValue(text)) return false;
            char* end = nullptr;
            options.waitScale = std::strtod(text.c_str(), &end);
            if (*end != '\0' || !(options.waitScale >= 0.0) || options.waitScale > 10.0) {
                error = "the wait scale is a number from 0 to 10, not " + quoted(text);
                return false;
            }
            options.waitScaleGiven = true;
        } else if (arg == "--real-time") {
            options.waitScale = 1.0;
            options.waitScaleGiven = true;
        } else if (arg == "--http" || arg == "--onvif") {
            if (!needValue(text)) return false;
            long port = 0;
            if (!parseNumber(text, 0, 65535, port)) {
                error = "the port is a number from 0 (any free port) to 65535, not " + quoted(text);
                return false;
            }
            (arg == "--http" ? options.httpPort : options.onvifPort) = static_cast<int>(port);
        } else if (arg == "--size") {
            if (!needValue(options.size)) return false;
        } else if (arg == "--http-bind") {
            if (!needValue(options.httpBind)) return false;
        } else if (arg == "--onvif-bind") {
            if (!needValue(options.onvifBind)) return false;
        } else if (arg == "--diag") {
            options.diag = true;
        } else if (arg == "--raw") {
            options.run.raw = true;
        } else if (arg == "--unchecked") {
            options.run.unchecked = true;
        } else {
            error = "unknown option " + (arg.size() > 60 ? arg.substr(0, 60) + "..." : arg) + " (try --help)";
            return false;
        }
    }
    return true;
}

struct ScriptLine {
    int number;
    std::string text;
    Command command;
};

bool readScript(const std::string& name, std::vector<ScriptLine>& lines, std::string& error) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (name != "-") {
        file.open(name);
        if (!file) {
            error = "cannot read the script " + quoted(name);
            return false;
        }
        in = &file;
    }
    std::string text;
    for (int number = 1; std::getline(*in, text); ++number) {
        if (!text.empty() && text.back() == '\r') text.pop_back();  // a script written with CR LF line ends
        if (!plainText(text, "the line", error)) {
            error = (name == "-" ? std::string("stdin") : name) + ":" + std::to_string(number) + ": " + error;
            return false;
        }
        Command command = splitCommand(text);
        if (!command.name.empty()) lines.push_back({number, text, command});
    }
    return true;
}

// An installed sensorsim finds the sample tree installed beside it (bin/ -> share/praxel/device); one run from
// its build folder takes the source tree's.
std::string sampleTree() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string installed = self;
        installed = installed.substr(0, installed.rfind('/') + 1) + SENSORSIM_INSTALLED_TREE;
        struct stat st;
        char* resolved = realpath(installed.c_str(), nullptr);
        const std::string tree = resolved ? resolved : "";
        std::free(resolved);
        if (!tree.empty() && stat(tree.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return tree;
    }
    return SENSORSIM_SAMPLE_TREE;
}

bool validClock(const std::string& text, int& hour, int& minute) {
    return text.size() == 5 && parseClock(text, hour, minute);
}

bool isQuit(const Command& command) { return command.name == "quit" || command.name == "exit"; }

std::string lineOf(const Command& command) {
    std::string text = command.name;
    for (const std::string& arg : command.args) text += " " + arg;
    return text;
}

// A server works in a folder of its own: a snapshot's file name goes to it as seen from this run's folder.
Command fromHere(Command command) {
    if (command.name == "snapshot" && !command.args.empty() && !command.args[0].empty() && command.args[0][0] != '/') {
        char here[4096];
        if (getcwd(here, sizeof here)) command.args[0] = std::string(here) + "/" + command.args[0];
    }
    return command;
}

// The library prints its diagnostics on standard output, and the shell commands it starts on standard
// error: both descriptors go to a sink of their own, so that the answers and the messages keep theirs.
// With --diag the sink copies to the messages, without colour codes unless they go to a terminal and
// NO_COLOR is not set.
class Diagnostics {
public:
    bool open(bool show) {
        std::fflush(stdout);
        std::fflush(stderr);
        const int answers = dup(STDOUT_FILENO);
        const int messages = dup(STDERR_FILENO);
        if (answers < 0 || messages < 0) return false;
        fcntl(answers, F_SETFD, FD_CLOEXEC);
        fcntl(messages, F_SETFD, FD_CLOEXEC);
        m_answers = fdopen(answers, "w");
        g_messages = fdopen(messages, "w");
        if (!m_answers || !g_messages) return false;
        m_null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        int target = m_null;
        int pipeEnds[2] = {-1, -1};
        if (show && pipe2(pipeEnds, O_CLOEXEC) == 0) {
            target = pipeEnds[1];
            const char* noColor = std::getenv("NO_COLOR");
            const bool colour = isatty(messages) && !(noColor && *noColor);
            m_reader = std::thread(copyDiagnostics, pipeEnds[0], messages, colour);
        }
        dup2(target, STDOUT_FILENO);
        dup2(target, STDERR_FILENO);
        if (pipeEnds[1] >= 0) close(pipeEnds[1]);
        return true;
    }
    std::FILE* answers() const { return m_answers; }
    void finish() {
        std::fflush(stdout);
        std::fflush(stderr);
        if (m_null >= 0) {
            dup2(m_null, STDOUT_FILENO);
            dup2(m_null, STDERR_FILENO);
        }
        if (m_reader.joinable()) m_reader.join();
        if (m_answers) std::fclose(m_answers);
        m_answers = nullptr;
    }

private:
    // Copies the library's lines to the messages, dropping the escape sequences of its colours unless they
    // reach a terminal.
    static void copyDiagnostics(int from, int to, bool colour) {
        char chunk[4096];
        int state = 0;  // 0 text, 1 after ESC, 2 inside a control sequence
        for (;;) {
            const ssize_t n = read(from, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::string kept;
            for (ssize_t i = 0; i < n; ++i) {
                const char c = chunk[i];
                if (colour) {
                    kept += c;
                } else if (state == 0) {
                    if (c == '\033') state = 1;
                    else kept += c;
                } else if (state == 1) {
                    state = c == '[' ? 2 : 0;
                } else if (c >= 0x40 && c <= 0x7e) {
                    state = 0;
                }
            }
            size_t done = 0;
            while (done < kept.size()) {
                const ssize_t w = write(to, kept.data() + done, kept.size() - done);
                if (w <= 0) break;
                done += static_cast<size_t>(w);
            }
        }
        ::close(from);
    }

    std::FILE* m_answers = nullptr;
    int m_null = -1;
    std::thread m_reader;
};

// One sensorsim on a root at a time runs a controller: a server holds this lock while it runs, a one-shot
// run for its length. The kernel lets go of it when the process dies, however it dies.
class RootLock {
public:
    ~RootLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // False while another process holds it, or when it cannot be taken at all (refused() then says why). A
    // root where the lock file cannot be made (read-only) is not locked: nothing there can be written anyway.
    // The lock file is never opened through a link, and one that exists but cannot be opened (another
    // user's) keeps this run out: its owner may be running a camera on the root.
    bool take(const std::string& root) {
        if (m_fd < 0) {
            const std::string path = root + "/tmp/sensorsim.lock";
            m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
            if (m_fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
                m_fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat found;
            if (m_fd < 0) {
                const int why = errno;
                // No folder for it yet (a root still to be made), or one this run cannot write into.
                const bool unwritable = why == EACCES || why == EPERM || why == EROFS;
                if (why == ENOENT || why == ENOTDIR || (unwritable && lstat(path.c_str(), &found) != 0)) return true;
                m_refusal = "cannot take the device root " + root + ": its lock file " + path +
                            (why == ELOOP ? " is a symbolic link, which sensorsim does not follow"
                                          : std::string(" cannot be opened (") + std::strerror(why) + ")" +
                                                (why == EACCES ? ": another user's sensorsim may be using the root"
                                                               : ""));
                return false;
            }
            if (fstat(m_fd, &found) != 0 || !S_ISREG(found.st_mode)) {
                m_refusal = "cannot take the device root " + root + ": its lock file " + path + " is not a file";
                ::close(m_fd);
                m_fd = -1;
                return false;
            }
        }
        return flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    bool refused() const { return !m_refusal.empty(); }
    const std::string& refusal() const { return m_refusal; }

    // Waits until no process holds the lock of the root, then lets it go again.
    static void waitFree(const std::string& root) {
        const int fd = ::open((root + "/tmp/sensorsim.lock").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        ::close(fd);
    }

private:
    int m_fd = -1;
    std::string m_refusal;
};

size_t terminalWidth(int fd) {
    struct winsize size;
    if (isatty(fd) && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col >= 40) return size.ws_col;
    return 0;
}

void printFailure(const std::string& where, const std::string& error) {
    say("%s%s", where.c_str(), error.c_str());
}

std::string whereOf(const std::string& scriptName, int number) {
    if (number == 0) return "";
    return (scriptName == "-" ? std::string("stdin") : scriptName) + ":" + std::to_string(number) + ": ";
}

// Where the commands of a run go: the camera of this run, or the server of the root.
struct Target {
    std::function<Status(const Command&, std::string& error)> check;  // every check, before the line runs
    std::function<Status(const Command&, Output&, std::string& error)> run;
};

// The prompt: one line after another until quit or the end of the input; a failure is reported and the
// session goes on.
void prompt(Output& out, const Target& target) {
    std::string text, error;
    for (;;) {
        out.print("sensorsim> ");
        out.flush();
        if (!std::getline(std::cin, text)) {
            out.line("");
            return;
        }
        if (!plainText(text, "the line", error)) {
            say("%s", error.c_str());
            continue;
        }
        const Command command = splitCommand(text);
        if (command.name.empty()) continue;
        if (isQuit(command)) return;
        if (target.run(command, out, error) != kOk) say("%s", error.c_str());
        out.flush();
        if (command.name == "stop" && command.args.empty()) return;
    }
}

// A command line or a script: every line is checked before the first runs, and the first failure ends it.
int runLines(const Options& options, const std::vector<ScriptLine>& lines, Output& out, const Target& target) {
    std::string error;
    for (const ScriptLine& line : lines) {
        if (isQuit(line.command)) break;
        const Status checked = target.check(line.command, error);
        if (checked != kOk) {
            printFailure(whereOf(options.script, line.number), error);
            return checked;
        }
    }
    for (const ScriptLine& line : lines) {
        if (isQuit(line.command)) break;
        const Status result = target.run(line.command, out, error);
        out.flush();
        if (result != kOk) {
            printFailure(whereOf(options.script, line.number), error);
            return result;
        }
    }
    return kOk;
}

// Through the server of the root: the same answers and statuses as a run of its own.
int runThroughServer(Client& client, const Options& options, bool interactive, const std::vector<ScriptLine>& lines,
                     const std::string& root) {
    if (!options.setup.device.empty() || options.setup.module >= 0 || options.setup.tree != sampleTree())
        return badInput("a server runs on " + root +
                        ": --device, --module and --tree apply when a camera starts (sensorsim stop first)");
    if (options.waitScaleGiven) say("the server keeps the wait scale it started with");
    if (options.diag) say("the server shows the diagnostics on its own standard error (sensorsim --diag serve)");
    Output out(stdout);
    std::string discarded;
    Output nowhere(&discarded, 160);
    std::string error;
    const size_t width = terminalWidth(STDOUT_FILENO);
    if ((options.run.raw && client.send("@raw on", nowhere, error) != kOk) ||
        (options.run.unchecked && client.send("@unchecked on", nowhere, error) != kOk) ||
        (width && client.send("@columns " + std::to_string(width), nowhere, error) != kOk) ||
        (!options.clock.empty() && client.send("clock " + options.clock, nowhere, error) != kOk)) {
        say("%s", error.c_str());
        return kFailed;
    }
    if (lines.size() == 1 && lines.front().number == 0 && lines.front().command.name == "stop") {
        std::string note;
        Output notes(&note, 160);
        if (client.send("stop", notes, error) != kOk) {
            say("%s", error.c_str());
            return kFailed;
        }
        // The answer comes before the controller has stopped: the lock says when the server is gone.
        RootLock::waitFree(root);
        out.print("stopped the camera on %s\n", root.c_str());
        out.flush();
        // What the stop lost goes to this terminal, as a run of its own says it.
        while (!note.empty() && note.back() == '\n') note.pop_back();
        if (!note.empty()) say("%s", note.c_str());
        return kOk;
    }
    Target server;
    server.check = [&](const Command& command, std::string& why) {
        return client.send("@check " + lineOf(fromHere(command)), nowhere, why);
    };
    server.run = [&](const Command& command, Output& answers, std::string& why) {
        const Status checked = checkCommand(command, why);
        return checked != kOk ? checked : client.send(lineOf(fromHere(command)), answers, why);
    };
    if (!interactive) return runLines(options, lines, out, server);
    out.print("sensorsim: the running camera on %s; help lists the commands, quit ends.\n", root.c_str());
    prompt(out, server);
    return kOk;
}

void announce(const std::string& socket) { say("serving the camera on %s; sensorsim stop ends it", socket.c_str()); }

int serveRoot(const Options& options, const Device& device, RootLock& lock, bool pinned) {
    if (access((device.root + "/tmp").c_str(), W_OK) != 0) {
        say("cannot serve on %s: its socket goes in %s/tmp, which cannot be written", device.root.c_str(),
            device.root.c_str());
        return kFailed;
    }
    if (!lock.take(device.root)) {
        if (lock.refused()) {
            say("%s", lock.refusal().c_str());
            return kFailed;
        }
        Client other;
        if (other.connect(device.root)) {
            say("a sensorsim server already runs on %s (sensorsim stop ends it)", device.root.c_str());
            return kFailed;
        }
        say("the device root %s is in use by another sensorsim run", device.root.c_str());
        return kFailed;
    }
    Diagnostics diagnostics;
    if (!diagnostics.open(options.diag)) return badInput("cannot duplicate standard output");
    int status = kOk;
    {
        Camera camera(device, pinned, options.setup.tree);
#ifdef SENSORSIM_PANEL
        // Made before the start, so that the panel's ISP log holds every call from the init on.
        PanelServer panel(camera, options.setup);
#endif
        camera.start();
        std::string error;
#ifdef SENSORSIM_PANEL
        if (options.httpPort >= 0) {
            PanelAddress address;
            address.bind = options.httpBind;
            address.port = options.httpPort;
            if (!panel.start(address, error)) {
                say("%s", error.c_str());
                camera.stop();
                diagnostics.finish();
                return kFailed;
            }
            if (!panel.notice().empty()) say("%s", panel.notice().c_str());
            say("control panel on %s", panel.url().c_str());
        }
#endif
#ifdef SENSORSIM_ONVIF
        OnvifServer onvif(camera, SENSORSIM_VERSION);
        if (options.onvifPort >= 0) {
            OnvifAddress address;
            address.bind = options.onvifBind;
            address.port = options.onvifPort;
            if (!onvif.start(device.root, address, error)) {
                say("ONVIF: %s", error.c_str());
                camera.stop();
                diagnostics.finish();
                return kFailed;
            }
            say("ONVIF device service on %s%s", onvif.url().c_str(),
                onvif.madeAccount() ? " (made the account in /mnt/mtd/onvif/credentials)" : "");
            std::fprintf(g_messages, "onvif: user %s password %s\n", onvif.account().user.c_str(),
                         onvif.account().password.c_str());
            std::fflush(g_messages);
        }
#endif
        if (!serve(camera, device.root, announce, error)) {
            say("%s", error.c_str());
            status = kFailed;
        }
#ifdef SENSORSIM_ONVIF
        onvif.stop();
#endif
#ifdef SENSORSIM_PANEL
        panel.stop();
#endif
        const int unstored = camera.unstoredSettings();
        camera.stop();
        if (status == kOk)
            say("stopped the camera on %s%s", device.root.c_str(),
                unstored ? (": " + std::to_string(unstored) + " setting" + (unstored == 1 ? " was" : "s were") +
                            " not stored")
                               .c_str()
                         : "");
    }
    diagnostics.finish();
    return status;
}

int runOnItsOwn(const Options& options, const Device& device, bool interactive, const std::vector<ScriptLine>& lines,
                bool pinned) {
    Diagnostics diagnostics;
    if (!diagnostics.open(options.diag)) return badInput("cannot duplicate standard output");
    Output out(diagnostics.answers());
    int status = kOk;
    std::string error;
    {
        Camera camera(device, pinned, options.setup.tree);
        camera.start();
        Target own;
        // The checks that need the controller (values against the adapted style) come with these.
        own.check = [&](const Command& command, std::string& why) {
            const Reply checked = camera.check(lineOf(command), options.run);
            why = checked.error;
            return checked.status;
        };
        own.run = [&](const Command& command, Output& answers, std::string& why) {
            return camera.run(command, answers, options.run, why);
        };
        if (interactive) {
            out.print("sensorsim on %s, module %d; help lists the commands, quit ends.\n",
                      device.name.empty() ? device.hardwareCode.c_str() : device.name.c_str(),
                      device.module.getModuleId());
            prompt(out, own);
        } else {
            status = runLines(options, lines, out, own);
        }
        const int unstored = camera.unstoredSettings();
        const bool readOnly = camera.withSession([](Session& session) { return session.readOnly(); });
        if (unstored > 0)
            say("%d setting%s not stored: %s", unstored, unstored == 1 ? "" : "s",
                readOnly ? "the device root is read-only"
                         : "run flush to keep them across restarts, or start sensorsim serve");
        camera.stop();
    }
    diagnostics.finish();
    return status;
}

// A run's steps say "go on" with this, or end the run with its exit status.
const int kGoOn = -1;

// The commands of this run, every one checked before anything is touched: a typo in line 9 must not leave
// lines 1 to 8 done. --size names the size of every snapshot that names none.
int readCommands(Options& options, bool interactive, std::vector<ScriptLine>& lines) {
    std::string error;
    if (!options.words.empty()) {
        Command command;
        command.name = options.words.front();
        command.args.assign(options.words.begin() + 1, options.words.end());
        lines.push_back({0, "", command});
    } else if (!interactive) {
        if (options.script.empty()) options.script = "-";
        if (!readScript(options.script, lines, error)) return badInput(error);
    }
    bool snapshots = false;
    for (ScriptLine& line : lines)
        if (line.command.name == "snapshot") {
            snapshots = true;
            if (!options.size.empty() && line.command.args.size() == 1) line.command.args.push_back(options.size);
        }
    if (!options.size.empty() && !snapshots && !interactive) return badInput("--size goes with snapshot");
    for (const ScriptLine& line : lines)
        if (checkCommand(line.command, error) != kOk) return badInput(whereOf(options.script, line.number) + error);
    return kGoOn;
}

// The services of serve come with serve, and only in a build that has them.
int checkServices(const Options& options, bool serving) {
    if (options.httpPort >= 0 && !serving) return badInput("--http goes with serve: sensorsim serve --http PORT");
    if (options.onvifPort >= 0 && !serving) return badInput("--onvif goes with serve: sensorsim serve --onvif PORT");
#ifndef SENSORSIM_PANEL
    if (options.httpPort >= 0)
        return badInput("this sensorsim was built without the control panel (needs cpp-httplib and nlohmann-json)");
#endif
#ifndef SENSORSIM_ONVIF
    if (options.onvifPort >= 0)
        return badInput("this sensorsim was built without the ONVIF service (needs cpp-httplib, libxml2 and OpenSSL)");
#endif
    return kGoOn;
}

// A running camera for the root answers everything (the run ends with its answer); without one this run
// goes on to start its own, with the root locked where it exists.
int reachServerOrLockRoot(const Options& options, const std::string& root, const CommandSpec* only, bool serving,
                          bool interactive, const std::vector<ScriptLine>& lines, RootLock& lock) {
    for (bool waited = false;;) {
        Client client;
        std::string unreachable;
        const Client::Reach reach = client.connect(root, unreachable);
        if (reach == Client::kReached) {
            if (serving) {
                say("a sensorsim server already runs on %s (sensorsim stop ends it)", root.c_str());
                return kFailed;
            }
            signal(SIGPIPE, SIG_IGN);
            return runThroughServer(client, options, interactive, lines, root);
        }
        // A server that cannot be reached may still be running: no camera of this run's own beside it.
        if (reach == Client::kRefused) {
            say("%s", unreachable.c_str());
            return kFailed;
        }
        if (only && std::string(only->name) == "stop") {
            say("no sensorsim server runs on %s", root.c_str());
            return kFailed;
        }
        // A server takes the root before it prepares it: a run in progress must not see its machine change.
        if (serving && access(root.c_str(), F_OK) == 0 && !lock.take(root)) {
            say("%s", lock.refused() ? lock.refusal().c_str()
                                     : ("the device root " + root + " is in use by another sensorsim run").c_str());
            return kFailed;
        }
        if (serving || access(root.c_str(), F_OK) != 0 || lock.take(root)) return kGoOn;
        if (lock.refused()) {
            say("%s", lock.refusal().c_str());
            return kFailed;
        }
        // Another run has the root, or a server is starting on it: whichever it is, it will not be long.
        if (!waited) say("waiting for the other sensorsim run on %s", root.c_str());
        waited = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The root prepared from host paths; the library and the sim then see it as SENSOR_ROOT. A fresh root did
// not exist to hold the lock before.
int prepareRoot(const Options& options, bool serving, RootLock& lock, Device& device) {
    std::string error;
    if (!prepareDevice(options.setup, device, error)) return badInput(error);
    setenv("SENSOR_ROOT", device.root.c_str(), 1);
    for (const std::string& note : device.notes) say("%s", note.c_str());
    if (!serving && !lock.take(device.root)) {
        if (lock.refused()) {
            say("%s", lock.refusal().c_str());
            return kFailed;
        }
        return badInput("the device root " + device.root + " is in use");
    }
    return kGoOn;
}

// The device clock pinned as --clock asks (or as SENSOR_CLOCK already pins it); whether it is pinned.
bool pinClockAsAsked(const Options& options, int hour, int minute) {
    if (!options.clock.empty()) {
        simhost::pinClock(hour, minute);
        return true;
    }
    const char* env = std::getenv("SENSOR_CLOCK");
    return env && validClock(env, hour, minute);
}

// Every thread, the sensor thread among them, inherits the mask: the stop signals reach only the server's
// own wait, and a client that hangs up costs no SIGPIPE.
int serveWithStopSignalsBlocked(const Options& options, const Device& device, RootLock& lock, bool pinned) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return serveRoot(options, device, lock, pinned);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    options.setup.tree = sampleTree();
    // Until the root is prepared the sim reads host paths: this machine's own file system as the root, since
    // the sim refuses to run without one.
    setenv("SENSOR_ROOT", "/", 1);
    std::string error;
    if (!parseOptions(argc, argv, options, error)) return badInput(error);
    options.run.tree = options.setup.tree;
    if (options.help) {
        std::printf("%s\nCommands:\n%s", kUsage, helpText().c_str());
        return kOk;
    }
    if (options.version) {
        std::printf("sensorsim %s\nthe praxel library %s on the simulated host and ISP\n", SENSORSIM_VERSION,
                    SENSORSIM_VERSION);
        return kOk;
    }
    if (!options.script.empty() && !options.words.empty())
        return badInput("give either a command or --script, not both");
    int hour = 0, minute = 0;
    if (!options.clock.empty() && !validClock(options.clock, hour, minute))
        return badInput("the clock is HH:MM (00:00 to 23:59), not " + quoted(options.clock));

    const bool interactive = options.words.empty() && options.script.empty() && isatty(STDIN_FILENO);
    std::vector<ScriptLine> lines;
    int status = readCommands(options, interactive, lines);
    if (status != kGoOn) return status;

    const CommandSpec* only = options.words.empty() ? nullptr : findCommand(lines.front().command.name);
    if (only && only->has(kNoCamera)) {
        Output out(stdout);
        Call call{lines.front().command, out, options.run, error};
        const Status result = only->local(call);
        if (result != kOk) say("%s", error.c_str());
        return result;
    }
    const bool serving = only && std::string(only->name) == "serve";
    if (only && isQuit(lines.front().command)) return kOk;
    if ((status = checkServices(options, serving)) != kGoOn) return status;

    const std::string root = rootPath(options.setup);
    if (root.empty()) return badInput("no device root: give --root DIR, or set HOME or XDG_STATE_HOME");
    RootLock lock;
    if ((status = reachServerOrLockRoot(options, root, only, serving, interactive, lines, lock)) != kGoOn) return status;
    Device device;
    if ((status = prepareRoot(options, serving, lock, device)) != kGoOn) return status;

    simhost::setWaitScale(options.waitScaleGiven || !serving ? options.waitScale : 1.0);
    const bool pinned = pinClockAsAsked(options, hour, minute);
    if (serving) return serveWithStopSignalsBlocked(options, device, lock, pinned);
    return runOnItsOwn(options, device, interactive, lines, pinned);
}
