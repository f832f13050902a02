// sensorsim: a simulated camera that runs the sensor library end to end, one command, a script or a session.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "DeviceSetup.h"
#ifdef SENSORSIM_PANEL
#include "HttpServe.h"
#endif
#include "Output.h"
#include "Session.h"
#include "simhost.h"

using namespace sensorsim;

namespace {

const char kUsage[] =
    "usage: sensorsim [options] COMMAND [ARGS...]\n"
    "       sensorsim [options] --script FILE|-\n"
    "       sensorsim [options]                  (a session with a prompt when stdin is a terminal)\n"
    "\n"
    "Options:\n"
    "  --root DIR         the device root (default: ${XDG_STATE_HOME:-~/.local/state}/praxel/sensorsim);\n"
    "                     a missing or empty folder is made from the sample device tree\n"
    "  --tree DIR         the sample device tree to make new roots from\n"
    "  --device NAME      the machine: camera, dome, lpr, ... (default: the machine already in the root)\n"
    "  --module ID        the module configuration by id among those listed for the machine\n"
    "  --script FILE      run the commands of FILE (- for stdin), one per line, # starts a comment;\n"
    "                     the first failing command ends the script\n"
    "  --clock HH:MM      pin the device clock before the controller starts\n"
    "  --real-time        the sensor thread waits real seconds (default: 1 s lasts 0.05 s)\n"
    "  --wait-scale F     the length of a device second in real seconds\n"
    "  --diag             show the library's diagnostics on stderr (default: dropped)\n"
    "  --raw              get, all, range and isp-log print the library's own text forms\n"
    "  -h, --help         this text and the commands\n"
    "\n"
    "Exit status: 0 done, 1 the library or the ISP refused, 2 bad input (refused before the library was\n"
    "asked, so the stored schemes stay as they were).\n";

struct Options {
    SetupRequest setup;
    std::string script;
    std::string clock;
    bool diag = false;
    bool raw = false;
    double waitScale = 0.05;
    std::vector<std::string> command;
};

int badInput(const std::string& message) {
    std::fprintf(stderr, "sensorsim: %s\n", message.c_str());
    return kBadInput;
}

// False with a message for an unknown option or a missing value.
bool parseOptions(int argc, char** argv, Options& options, std::string& error, bool& help) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-' || arg == "-") {
            options.command.assign(argv + i, argv + argc);
            return true;
        }
        if (arg == "--") {
            options.command.assign(argv + i + 1, argv + argc);
            return true;
        }
        std::string value;
        bool inlineValue = false;
        const size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.erase(equals);
            inlineValue = true;
        }
        auto needValue = [&](std::string& into) {
            if (inlineValue) {
                into = value;
            } else if (i + 1 < argc) {
                into = argv[++i];
            } else {
                error = "option " + arg + " needs a value";
                return false;
            }
            if (into.empty()) {
                error = "option " + arg + " needs a value";
                return false;
            }
            return true;
        };
        std::string text;
        if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "--root") {
            if (!needValue(options.setup.root)) return false;
        } else if (arg == "--tree") {
            if (!needValue(options.setup.tree)) return false;
        } else if (arg == "--device") {
            if (!needValue(options.setup.device)) return false;
        } else if (arg == "--module") {
            if (!needValue(text)) return false;
            char* end = nullptr;
            const long id = std::strtol(text.c_str(), &end, 10);
            if (*end != '\0' || id < 0 || id > 0x7fffffff) {
                error = "the module id is a whole number, not \"" + text + "\"";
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
                error = "the wait scale is a number from 0 to 10, not \"" + text + "\"";
                return false;
            }
        } else if (arg == "--real-time") {
            options.waitScale = 1.0;
        } else if (arg == "--diag") {
            options.diag = true;
        } else if (arg == "--raw") {
            options.raw = true;
        } else {
            error = "unknown option " + arg + " (try --help)";
            return false;
        }
    }
    return true;
}

struct ScriptLine {
    int number;
    Command command;
};

bool readScript(const std::string& name, std::vector<ScriptLine>& lines, std::string& error) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (name != "-") {
        file.open(name);
        if (!file) {
            error = "cannot read the script " + name;
            return false;
        }
        in = &file;
    }
    std::string text;
    for (int number = 1; std::getline(*in, text); ++number) {
        Command command = splitCommand(text);
        if (!command.name.empty()) lines.push_back({number, command});
    }
    return true;
}

// The answers keep the original standard output; fd 1, where the library prints, goes elsewhere.
std::FILE* separateAnswers(bool diag) {
    std::fflush(stdout);
    const int answers = dup(STDOUT_FILENO);
    if (answers < 0) return nullptr;
    const int target = diag ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY);
    if (target >= 0) {
        dup2(target, STDOUT_FILENO);
        close(target);
    }
    return fdopen(answers, "w");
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
    char tail = 0;
    return std::sscanf(text.c_str(), "%2d:%2d%c", &hour, &minute, &tail) == 2 && text.size() == 5 && hour >= 0 &&
           hour < 24 && minute >= 0 && minute < 60;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    options.setup.tree = sampleTree();
    std::string error;
    bool help = false;
    if (!parseOptions(argc, argv, options, error, help)) return badInput(error);
    if (help) {
        std::printf("%s\nCommands:\n%s", kUsage, helpText().c_str());
        return kOk;
    }
    if (!options.script.empty() && !options.command.empty())
        return badInput("give either a command or --script, not both");
    int hour = 0, minute = 0;
    if (!options.clock.empty() && !validClock(options.clock, hour, minute))
        return badInput("the clock is HH:MM (00:00 to 23:59), not \"" + options.clock + "\"");

    const bool serving = !options.command.empty() && options.command.front() == "serve";
#ifdef SENSORSIM_PANEL
    PanelAddress panel;
    if (serving && !parsePanelArguments({options.command.begin() + 1, options.command.end()}, panel, error))
        return badInput(error);
#else
    if (serving) return badInput("this sensorsim was built without the control panel (needs cpp-httplib and nlohmann-json)");
#endif

    // Every command is checked before anything is touched: a typo in line 9 must not leave lines 1 to 8 done.
    const bool interactive = options.command.empty() && options.script.empty() && isatty(STDIN_FILENO);
    std::vector<ScriptLine> lines;
    std::string where = "";
    if (serving) {
    } else if (!options.command.empty()) {
        Command command;
        command.name = options.command.front();
        command.args.assign(options.command.begin() + 1, options.command.end());
        lines.push_back({0, command});
    } else if (!interactive) {
        const std::string name = options.script.empty() ? "-" : options.script;
        if (!readScript(name, lines, error)) return badInput(error);
        where = (name == "-" ? std::string("stdin") : name) + ":";
    }
    for (const ScriptLine& line : lines)
        if (checkCommand(line.command, error) != kOk)
            return badInput(line.number ? where + std::to_string(line.number) + ": " + error : error);

    // The root is prepared from host paths (this machine's own file system as the root, since the sim refuses
    // to run without one); the library and the sim then see the prepared root as SENSOR_ROOT.
    setenv("SENSOR_ROOT", "/", 1);
    Device device;
    if (!prepareDevice(options.setup, device, error)) return badInput(error);
    setenv("SENSOR_ROOT", device.root.c_str(), 1);
    for (const std::string& note : device.notes) std::fprintf(stderr, "sensorsim: %s\n", note.c_str());

    simhost::setWaitScale(options.waitScale);
    bool pinned = false;
    if (!options.clock.empty()) {
        simhost::pinClock(hour, minute);
        pinned = true;
    } else {
        const char* env = std::getenv("SENSOR_CLOCK");
        pinned = env && validClock(env, hour, minute);
    }

    std::FILE* answers = separateAnswers(options.diag);
    if (!answers) return badInput("cannot duplicate standard output");
    Output out(answers);

    int status = kOk;
#ifdef SENSORSIM_PANEL
    if (serving) {
        status = servePanel(options.setup, device, panel, options.raw, pinned);
        std::fclose(answers);
        return status;
    }
#endif
    {
        Session session(device, out, options.raw, pinned);
        session.start();
        if (interactive) {
            out.print("sensorsim on %s, module %d; help lists the commands, quit ends.\n",
                      device.name.empty() ? device.hardwareCode.c_str() : device.name.c_str(),
                      device.module.getModuleId());
            std::string text;
            while (!session.quitRequested()) {
                out.print("sensorsim> ");
                out.flush();
                if (!std::getline(std::cin, text)) {
                    out.line("");
                    break;
                }
                const Command command = splitCommand(text);
                if (command.name.empty()) continue;
                if (checkCommand(command, error) != kOk || session.run(command, error) != kOk)
                    std::fprintf(stderr, "sensorsim: %s\n", error.c_str());
            }
        } else {
            for (const ScriptLine& line : lines) {
                const Status result = session.run(line.command, error);
                if (result != kOk) {
                    std::fprintf(stderr, "sensorsim: %s%s\n",
                                 line.number ? (where + std::to_string(line.number) + ": ").c_str() : "",
                                 error.c_str());
                    status = result;
                    break;
                }
                if (session.quitRequested()) break;
            }
        }
        session.stop();
    }
    std::fclose(answers);
    return status;
}
