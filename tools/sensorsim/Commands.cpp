// The command table and the checks of each command's form, made before any controller is asked.
#include "Commands.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "DeviceSetup.h"
#include "KeyNames.h"
#include "Parse.h"
#include "Picture.h"
#include "Session.h"

namespace sensorsim {
namespace {

// Stands for no upper limit in a row's maxArgs. checkCommand tests for it before it compares
// counts, so set, send and get state just their minimum of one argument.
const size_t kMany = static_cast<size_t>(-1);

// Parses into a list that is then dropped, because the form of the pairs is all that can be judged
// without a session. Whether a value lies in the style's range is the business of
// Session::checkPairValues, which the set and send rows name as their second check.
bool checkPairs(const std::vector<std::string>& args, std::string& error) {
    std::vector<KeyVal> pairs;
    return parsePairs(args, pairs, error);
}

// The whole argument list goes to parseKeys in one call, as get accepts both separate words and an
// id list. The keys found are dropped; a bad one leaves its reason in error.
bool checkKeys(const std::vector<std::string>& args, std::string& error) {
    std::vector<u32> keys;
    return parseKeys(args, keys, error);
}

// Reads args[0] without looking at the size. That holds because the restore row asks for exactly
// one argument and checkCommand counts arguments before it calls a check; a row with a minimum of
// 0 must not use this function as it stands.
bool checkOneKey(const std::vector<std::string>& args, std::string& error) {
    u32 key = 0;
    return parseKey(args[0], key, error);
}

// Only the library's range commands have a default and a list of offered values, and only when the ISP
// lists them.
bool checkRangeKey(const std::vector<std::string>& args, std::string& error) {
    // A word that is no key at all fails here with parseKey's own reason, so the longer message
    // below is kept for real keys that are not range commands.
    u32 key = 0;
    if (!parseKey(args[0], key, error)) return false;
    // Collected while the loop searches, and used when no entry matches, so the message follows
    // the library's list without a second copy of it here.
    std::string names;
    for (u32 i = 0; i < SNS_RANGE_CMD_NUM; ++i) {
        if (SNS_RANGE_CMDS[i] == key) return true;
        // The separator depends on the position: nothing before the first name, " and " before the
        // last, ", " before the others. Three names A, B, C give "A, B and C". The test for i == 0
        // comes first, so a list of one name gets no " and ".
        names += (i == 0 ? "" : i + 1 == SNS_RANGE_CMD_NUM ? " and " : ", ") + keyName(SNS_RANGE_CMDS[i]);
    }
    // keyName may give an empty string. The message then says "key N"; otherwise it shows the name
    // with the number in brackets, so that a key typed either way can be recognised.
    const std::string name = keyName(key);
    error = (name.empty() ? "key " + std::to_string(key) : name + " (" + std::to_string(key) + ")") +
            " is not a range command: only " + names + " have offered values";
    return false;
}

// No argument means show the current scheme, so it passes. A number is held to the 32-bit range
// here and no further: scheme 99 passes this check, and whether such a scheme exists is left to
// Session::checkSchemeArgs.
bool checkSchemeNumber(const std::vector<std::string>& args, std::string& error) {
    long n = 0;
    if (args.empty() || parseNumber(args[0], INT32_MIN, INT32_MAX, n)) return true;
    error = quoted(args[0]) + " is not a scheme number";
    return false;
}

// No argument shows the mode. The digits 1 and 0 are accepted beside the two words, so whatever
// handles the command has to understand all four spellings.
bool checkMode(const std::vector<std::string>& args, std::string& error) {
    if (args.empty() || args[0] == "auto" || args[0] == "manual" || args[0] == "1" || args[0] == "0") return true;
    error = "the mode is auto or manual, not " + quoted(args[0]);
    return false;
}

// Compares the exact text, so case matters: for focus, "Near" is refused with "expected near or
// far, not ..." and the word as typed. The two choices appear in the message in the order the
// caller gives them.
bool checkChoice(const std::string& arg, const char* a, const char* b, std::string& error) {
    if (arg == a || arg == b) return true;
    error = std::string("expected ") + a + " or " + b + ", not " + quoted(arg);
    return false;
}

// Like the zoom, iris and day/night checks below, this takes args[0] for granted; their rows set
// both the minimum and the maximum to one argument.
bool checkFocus(const std::vector<std::string>& args, std::string& error) {
    return checkChoice(args[0], "near", "far", error);
}
bool checkZoom(const std::vector<std::string>& args, std::string& error) {
    return checkChoice(args[0], "in", "out", error);
}
bool checkIris(const std::vector<std::string>& args, std::string& error) {
    return checkChoice(args[0], "up", "down", error);
}
// The state is compared as text and not parsed as a number, so "01" or "+1" is refused although it
// would read as 1.
bool checkDayNight(const std::vector<std::string>& args, std::string& error) {
    return checkChoice(args[0], "0", "1", error);
}

// Without an argument the command shows the position. With one, any whole number of 32 bits has
// the right form; the style's range for the motor is checked by Session::checkZoomPositionValue,
// since the style is known to a session and not to this table.
bool checkZoomPosition(const std::vector<std::string>& args, std::string& error) {
    long n = 0;
    if (args.empty() || parseNumber(args[0], INT32_MIN, INT32_MAX, n)) return true;
    error = quoted(args[0]) + " is not a zoom position";
    return false;
}

// Follows the same rule as the zoom position and leaves the range to
// Session::checkFocusPositionValue. It stands apart so that the message names the right motor.
bool checkFocusPosition(const std::vector<std::string>& args, std::string& error) {
    long n = 0;
    if (args.empty() || parseNumber(args[0], INT32_MIN, INT32_MAX, n)) return true;
    error = quoted(args[0]) + " is not a focus position";
    return false;
}

// Passes three forms: no argument (show), the word free, and a time that parseClock accepts. The
// hour and minute are filled in and dropped, so the command's handler has to read the argument
// again.
bool checkClock(const std::vector<std::string>& args, std::string& error) {
    int h = 0, m = 0;
    if (args.empty() || args[0] == "free" || parseClock(args[0], h, m)) return true;
    error = "the clock is HH:MM (00:00 to 23:59) or free, not " + quoted(args[0]);
    return false;
}

// The number of seconds is dropped after the test. args[0] is there because the wait row requires
// exactly one argument.
bool checkWait(const std::vector<std::string>& args, std::string& error) {
    double seconds = 0;
    if (parseSeconds(args[0], seconds)) return true;
    error = quoted(args[0]) + " is not a number of seconds (0 to 86400)";
    return false;
}

// Takes none, one or two arguments, which is the row's limit.
bool checkDebug(const std::vector<std::string>& args, std::string& error) {
    long n = 0;
    // The word off counts when it stands alone. "debug off 1" goes on to the number test, where
    // "off" is refused as a level, so removing the file cannot be combined with an abort switch.
    if (args.empty() || (args.size() == 1 && args[0] == "off")) return true;
    if (!parseNumber(args[0], INT32_MIN, INT32_MAX, n)) {
        error = "the debug level is a whole number or off, not " + quoted(args[0]);
        return false;
    }
    // The abort switch is optional and is looked at after the level has passed: "debug 7 x" is
    // refused for its second word, "debug x y" for its first.
    if (args.size() == 2 && !parseNumber(args[1], INT32_MIN, INT32_MAX, n)) {
        error = "the abort switch is a whole number (0 off), not " + quoted(args[1]);
        return false;
    }
    return true;
}

// The format is taken from the file name, and both it and the size are parsed here just to be
// judged. A wrong ending is thus refused before any picture is rendered.
bool checkSnapshot(const std::vector<std::string>& args, std::string& error) {
    simpicture::ImageFormat format;
    if (!simpicture::formatFromName(args[0], format)) {
        error = "the snapshot's file name ends in .jpg, .jpeg or .png (its format), not " + quoted(args[0]);
        return false;
    }
    int width = 0, height = 0;
    // With one argument the size is not parsed and the check passes. With two, parseSize decides
    // and leaves its reason in error. A size given as an option does not come through here, since
    // a check sees the command's arguments alone.
    return args.size() < 2 || parseSize(args[1], width, height, error);
}

// Uses findCommand, so "help exit" passes as well and shows quit. Its success is what lets help()
// use the row it looks up without a null test.
bool checkHelp(const std::vector<std::string>& args, std::string& error) {
    if (args.empty() || findCommand(args[0])) return true;
    error = "no command " + quoted(args[0]) + " (help lists them)";
    return false;
}

// Relies on checkHelp having run: findCommand's result is dereferenced at once, and an unknown
// name would give a null pointer. The texts go through "%s" and are not used as the format, so a
// percent sign in a row's help would print as it is.
Status help(Call& call) {
    if (call.command.args.empty()) call.out.print("Commands:\n%s", helpText().c_str());
    else call.out.print("%s", commandHelp(*findCommand(call.command.args[0])).c_str());
    return kOk;
}

// Needs no session: it reads the sample tree named in the options, which Camera::run fills with
// its own tree when the caller leaves it empty.
Status devices(Call& call) {
    std::string error;
    std::vector<MachineListing> machines;
    // Fails before anything is printed, so a tree that cannot be listed gives a reason and no half
    // answer.
    if (!listMachines(call.options.tree, machines, error)) {
        call.error = error;
        return kFailed;
    }
    for (const MachineListing& machine : machines) {
        call.out.print("%s (type %d, %s, %s):\n", machine.name.c_str(), machine.type, machine.model.c_str(),
                       machine.code.c_str());
        // The documents as the library chooses them by the type, and the ISP the machine names.
        const DeviceKind* kind = findDeviceKind(machine.type);
        // A machine whose type the library does not know is still listed, with its ISP and
        // modules; just the two document names are replaced by a note.
        if (kind != nullptr)
            call.out.print("\tstyle %s, diversity %s\n", kind->szStyleFile, kind->szDiversityFile);
        else
            call.out.print("\tstyle none: the library knows no device type %d\n", machine.type);
        call.out.print("\tISP %s\n", machine.ispConfig.empty() ? "/etc/simisp.conf (the machine names none)"
                                                                 : machine.ispConfig.c_str());
        // The number printed is the id to give to --module, in the order listMachines returns the
        // modules. For a machine without any, the loop prints nothing and the line after it says
        // so.
        for (const ModuleListing& module : machine.modules)
            call.out.print("\t--module %d  %s\n", module.id, module.detail.c_str());
        if (machine.modules.empty()) call.out.line("\t(no module listed)");
        call.out.line("");
    }
    return kOk;
}

// Fills the two neighbouring handler fields of a row, a Session member and a plain function, with
// the second one null. The comma inside the macro is what makes one word in the table supply both.
#define SESSION(member) &Session::member, nullptr
// The mirror of SESSION: no Session member, and a function of this file that takes the Call. A row
// therefore has one handler or, where both fields are written as nullptr, none.
#define LOCAL(function) nullptr, function

// Rows are filled by position: name, usage, summary, help, fewest and most arguments, form check,
// the two handlers, flags, then a check made by a session and the web entry. Fields left off the
// end are empty, so a new field belongs last. Flags steer the callers: kUnlocked on wait and
// snapshot makes Camera::run give up its lock before running them. The kProgram rows serve, stop
// and quit have no handler and must be dealt with before one is called. The path /api/daynight
// stands in two rows that differ in the flag after it, so a path alone does not pick a row.
const std::vector<CommandSpec> kTable = {
    {"status", "status", "device, module, scheme, mode, timed windows, clock, day/night, ISP version",
     "Shows the machine and module, the current scheme and mode, the timed windows as stored (flagging a window\n"
     "that can never win because an earlier scheme's window covers it), the clock, the ISP's day/night state,\n"
     "the show flags, the ISP version and the debug level.\n"
     "Example: sensorsim status",
     0, 0, nullptr, SESSION(status), 0},
    {"controls", "controls [TAB]", "the settings of the adapted style by tab: value, default, choices",
     "Lists the settings of the style document adapted to this ISP and module, tab by tab (or one tab, by its\n"
     "key or name): current value (* when it differs from the default), default and the offered choices or range.\n"
     "Example: sensorsim controls Video",
     0, 1, nullptr, SESSION(controls), 0, &Session::checkTabArgs},
    {"set", "set KEY=VALUE ...", "set settings of the current scheme; also (KEY,VALUE)... or KEY VALUE",
     "Sends the settings to the ISP and records them in the current scheme (flush stores the scheme). Each value\n"
     "must lie in the style's range or among its choices; --unchecked sends it anyway, to test the ISP's\n"
     "correction.\n"
     "Example: sensorsim set brightness=60 mirror=1",
     1, kMany, checkPairs, SESSION(set), 0, &Session::checkPairValues},
    {"send", "send KEY=VALUE ...", "send settings to the ISP without recording them in the scheme",
     "Sends the settings to the ISP only: the scheme keeps its recorded values (restore sends those again). The\n"
     "values are checked as for set.\n"
     "Example: sensorsim send brightness=10",
     1, kMany, checkPairs, SESSION(send), 0, &Session::checkPairValues},
    {"get", "get KEY ...", "read settings; also the id list (KEY,KEY,...)",
     "Reads settings as the application reads them: from the current scheme, else from the ISP.\n"
     "Example: sensorsim get brightness KEY_CONTRAST 2384",
     1, kMany, checkKeys, SESSION(get), 0},
    {"all", "all", "every setting of the current scheme",
     "Lists every setting of the current scheme with its meaning.\n"
     "Example: sensorsim all",
     0, 0, nullptr, SESSION(all), 0},
    {"restore", "restore KEY", "send the value recorded in the current scheme again",
     "Sends the value the current scheme records for a setting to the ISP again, for instance after send.\n"
     "Example: sensorsim restore brightness",
     1, 1, checkOneKey, SESSION(restore), 0, &Session::checkRestoreArgs},
    {"scheme", "scheme [N]", "show or choose the scheme (user schemes, then the factory scheme)",
     "Shows the current scheme, or applies scheme N: the user schemes 0..max_scheme-1, then the factory scheme.\n"
     "In mode auto the schedule may switch again within a second; choose mode manual first to stay. When the\n"
     "ISP refuses some of the scheme's settings, the scheme is current all the same (exit status 1).\n"
     "Example: sensorsim mode manual; sensorsim scheme 1",
     0, 1, checkSchemeNumber, SESSION(scheme), 0, &Session::checkSchemeArgs,
     {"/api/scheme", true, "scheme", kApiNumber, "a scheme number"}},
    {"mode", "mode [auto|manual]", "show or choose the scheme mode (auto: the schedule chooses)",
     "Shows or sets the scheme mode: auto lets the sensor thread follow the timed windows (and, on a\n"
     "plate-recognition camera, the ISP's day/night state); manual keeps the scheme chosen last.\n"
     "Example: sensorsim mode manual",
     0, 1, checkMode, SESSION(mode), 0, nullptr, {"/api/mode", true, "mode", kApiWord, "auto or manual", "auto|manual"}},
    {"flush", "flush", "store the current scheme in its scheme file",
     "Stores the current scheme in its file, so that the next start loads it. Refused when the scheme's timed\n"
     "window is invalid, or when the file could not be written (exit status 1).\n"
     "Example: sensorsim set brightness=60 && sensorsim flush",
     0, 0, nullptr, SESSION(flush), kWrites, nullptr, {"/api/flush", true}},
    {"discard", "discard", "back to the stored scheme: drops the changes made since the last flush",
     "Applies the current scheme as stored, dropping the changes made since the last flush.\n"
     "Example: sensorsim discard",
     0, 0, nullptr, SESSION(discard), 0, nullptr, {"/api/discard", true}},
    {"reset", "reset", "factory settings: every scheme file is made afresh",
     "Returns to the factory settings: the scheme files are removed and made again from the style's defaults,\n"
     "then scheme 0 is applied. Exit status 1 when the files could not be made.\n"
     "Example: sensorsim reset",
     0, 0, nullptr, SESSION(reset), kWrites, nullptr, {"/api/reset", true}},
    {"style", "style", "the adapted style document, as the user interface gets it",
     "Prints the style document adapted to the ISP and the module, as getUIStyleFile returns it.\n"
     "Example: sensorsim style > style.xml",
     0, 0, nullptr, SESSION(style), 0},
    {"range", "range KEY", "default and offered values of a range command",
     "Shows the default and the values the ISP offers for one of the range commands: KEY_MAX_SHUTTER,\n"
     "KEY_FIX_SHUTTER, KEY_IRIS_POSITION, KEY_AUTO_FOCUS_NEAR_LIMIT. Another key is bad input (exit status 2);\n"
     "a range command the ISP does not list is refused (exit status 1).\n"
     "Example: sensorsim range KEY_MAX_SHUTTER",
     1, 1, checkRangeKey, SESSION(range), 0, nullptr, {"/api/range", false, "key", kApiWord, "a range command's key"}},
    {"focus", "focus near|far", "one focus step",
     "Moves the focus one step nearer or farther.\nExample: sensorsim focus near", 1, 1, checkFocus,
     SESSION(lens), 0},
    {"zoom", "zoom in|out", "one zoom step",
     "Moves the zoom one step in or out.\nExample: sensorsim zoom in", 1, 1, checkZoom, SESSION(lens), 0},
    {"zoom-position", "zoom-position [N]", "show or set the zoom motor position, with the magnification",
     "Shows the zoom motor position and its magnification, or moves the motor to position N, which must lie in\n"
     "the style's range for KEY_MZ_POSITION when the style has it (--unchecked sends it anyway).\n"
     "Example: sensorsim zoom-position 24576",
     0, 1, checkZoomPosition, SESSION(zoomPosition), 0, &Session::checkZoomPositionValue},
    {"focus-position", "focus-position [N]", "show or set the focus motor position",
     "Shows the focus motor position, or moves the motor to position N, which must lie in the style's range for\n"
     "KEY_MF_POSITION when the style has it (--unchecked sends it anyway). Nothing is recorded in the scheme.\n"
     "Example: sensorsim focus-position 1200",
     0, 1, checkFocusPosition, SESSION(focusPosition), 0, &Session::checkFocusPositionValue},
    {"iris", "iris up|down", "one iris step",
     "Opens (up) or closes (down) the iris one step.\nExample: sensorsim iris up", 1, 1, checkIris,
     SESSION(lens), 0},
    {"daynight", "daynight", "the ISP's day/night state, as the library reads it",
     "Shows the ISP's day/night state: day (0) or night (1).\nExample: sensorsim daynight", 0, 0, nullptr,
     SESSION(daynight), 0, nullptr, {"/api/daynight", false}},
    {"clock", "clock [HH:MM|free]", "show, pin or free the device clock the schedule follows",
     "Shows the device clock, pins it at HH:MM, or lets it run with the host's clock again (free). The sensor\n"
     "thread picks the timed scheme by this clock.\n"
     "Example: sensorsim clock 19:30",
     0, 1, checkClock, SESSION(clock), 0, nullptr, {"/api/clock", true, "clock", kApiWord, "HH:MM or free"}},
    {"wait", "wait SECONDS", "let device time pass; the sensor thread acts once a second",
     "Waits the given device seconds (scaled by --wait-scale), so that the sensor thread runs meanwhile.\n"
     "Through a server the wait holds no lock: other clients go on.\n"
     "Example: sensorsim --script - <<< $'clock 19:30\\nwait 3\\nstatus'",
     1, 1, checkWait, SESSION(wait), kUnlocked},
    {"isp-daynight", "isp-daynight 0|1", "make the simulated ISP report day (0) or night (1)",
     "Makes the simulated ISP report day (0) or night (1), as its light sensor would.\n"
     "Example: sensorsim isp-daynight 1",
     1, 1, checkDayNight, SESSION(ispDaynight), 0, nullptr,
     {"/api/daynight", true, "state", kApiNumber, "0 (day) or 1 (night)", "0|1"}},
    {"snapshot", "snapshot FILE [WIDTHxHEIGHT]", "write the picture the camera shows to FILE (.jpg or .png)",
     "Renders the simulated camera's picture as the ISP's settings make it (a synthetic scene: charts, a window,\n"
     "a near and a far object, a licence plate) and writes one frame to FILE, JPEG or PNG by its name, 1280x720\n"
     "unless a size is given (also as --size WIDTHxHEIGHT). A file at FILE is replaced only once the new one\n"
     "is written whole. Through a server the server renders it, and the file is named from this run's folder.\n"
     "Example: sensorsim set mirror=1 && sensorsim snapshot mirrored.png 640x360",
     1, 2, checkSnapshot, SESSION(snapshot), kUnlocked},
    {"debug", "debug [LEVEL [ABORT]|off]", "show or write the library's debug control file",
     "Shows the library's debug level and abort switch, writes them to " SNS_DEBUG_CONTROL_FILE " under the root,\n"
     "or removes that file (off). The library re-reads it before every report.\n"
     "Example: sensorsim debug 7",
     0, 2, checkDebug, SESSION(debug), kWritesWithArgs},
    {"isp-log", "isp-log", "the ISP commands sent since the previous command",
     "Lists the ISP calls since the previous command (through a server: since the previous command of any\n"
     "client, including the sensor thread's calls): direction, key, ISP command, the words sent, the result.\n"
     "Example: sensorsim set brightness=60; sensorsim isp-log",
     0, 0, nullptr, SESSION(ispLog), kKeepsIspLog},
    {"devices", "devices", "the machines of the sample tree: style documents, ISP, modules",
     "Lists the machines --device can place in a root, each with the style and diversity documents the library\n"
     "reads for its device type, the simulated ISP configuration it names, and the module configurations\n"
     "--module can pick.\n"
     "Example: sensorsim devices",
     0, 0, nullptr, LOCAL(devices), kNoCamera},
    {"help", "help [COMMAND]", "the commands, or one command in full",
     "Lists the commands, or shows one command in full with an example.\nExample: sensorsim help set", 0, 1,
     checkHelp, LOCAL(help), kNoCamera},
    {"serve", "serve", "run the camera until stopped; other sensorsim runs on the root talk to it",
     "Starts the controller once and keeps it running, listening on the socket /tmp/sensorsim.sock inside the\n"
     "device root. While it runs, every sensorsim command on that root is answered by it, so settings stay\n"
     "without a flush and the sensor thread keeps switching schemes on its own. Ends on SIGTERM, SIGINT or\n"
     "sensorsim stop. The sensor thread waits real seconds unless --wait-scale says otherwise.\n"
     "Example: sensorsim --root /tmp/cam serve &",
     0, 0, nullptr, nullptr, nullptr, kProgram},
    {"stop", "stop", "end the running camera (the server of the root)",
     "Asks the server of the root to end: it stops the controller (uinit) and removes its socket.\n"
     "Example: sensorsim --root /tmp/cam stop",
     0, 0, nullptr, nullptr, nullptr, kProgram},
    {"quit", "quit", "end the session or the script",
     "Ends the prompt, the script or, through the server, the connection (the camera goes on).\n"
     "Example: quit",
     0, 0, nullptr, nullptr, nullptr, kProgram},
};

#undef SESSION
#undef LOCAL

}  // namespace

// Hands out the table itself and not a copy. The vector is const and lives until the program ends,
// so references to its rows stay good.
const std::vector<CommandSpec>& commandTable() { return kTable; }

// Returns the row with exactly this name, or null. Callers must expect null: Camera::run uses an
// empty name for the thread then, and checkCommand reports an unknown command. The pointer leads
// into the table, so nobody frees it.
const CommandSpec* findCommand(const std::string& name) {
    for (const CommandSpec& spec : kTable)
        if (name == spec.name) return &spec;
    // "exit" is a second spelling without a row of its own, so helpText does not list it. The
    // caller gets the quit row, whose name and usage say "quit". The call goes one level deep,
    // because "quit" is found by the loop.
    if (name == "exit") return findCommand("quit");
    return nullptr;
}

// Splits at white space, with no quoting or escapes, so an argument in a typed line cannot contain
// a blank. "set brightness=60 # dim" gives the name set and one argument, brightness=60. Nothing
// is judged here; that is left to checkCommand.
Command splitCommand(const std::string& line) {
    std::string text = line;
    // The first "#" ends the line wherever it stands, even inside a word: "snapshot a#1.png"
    // becomes "snapshot a", which checkSnapshot then refuses for its ending.
    const size_t hash = text.find('#');
    if (hash != std::string::npos) text.erase(hash);
    std::istringstream words(text);
    Command command;
    std::string word;
    // An empty line, or one that holds just a comment, fails the first read and leaves the name
    // empty. Camera::run and Camera::check look for that and answer kOk without running anything.
    // A carriage return counts as white space, so lines from a file with CRLF endings split the
    // same way.
    if (words >> command.name)
        while (words >> word) command.args.push_back(word);
    return command;
}

// The steps build on each other: plain text first, then a known name, then the number of
// arguments, then the row's form check. The count has to come before the form check, because
// several checks read args[0] unasked. Each failure returns at once, so error holds the first
// reason. The row's session check is not made here, as it needs a running session.
Status checkCommand(const Command& command, std::string& error) {
    // Whatever brought the words (a command line, a script, a client, the panel): no control bytes.
    if (!plainText(command.name, "the command " + quoted(command.name), error)) return kBadInput;
    for (const std::string& arg : command.args)
        if (!plainText(arg, "the argument " + quoted(arg), error)) return kBadInput;
    // For "exit" this is the quit row, so quit's limits apply to it.
    const CommandSpec* spec = findCommand(command.name);
    if (!spec) {
        error = "unknown command " + quoted(command.name) + " (try help)";
        return kBadInput;
    }
    // "scheme 1 2" has two arguments against a maximum of one and is answered with "usage: scheme
    // [N]"; "set" alone falls below its minimum of one.
    if (command.args.size() < spec->minArgs ||
        (spec->maxArgs != kMany && command.args.size() > spec->maxArgs)) {
        error = "usage: " + std::string(spec->usage);
        return kBadInput;
    }
    // A row without a form check, such as status, is settled by the count alone.
    if (spec->check && !spec->check(command.args, error)) return kBadInput;
    return kOk;
}

// Lists the commands in table order, so moving a row moves it in the help too.
std::string helpText() {
    std::ostringstream text;
    size_t width = 0;
    // A first pass finds the longest usage, so that the summaries line up in the second. It also
    // keeps the unsigned subtraction below from wrapping, as no usage is longer than width. The
    // longest is snapshot's with 28 characters, so status, with 6, is followed by 28 + 2 - 6 = 24
    // blanks.
    for (const CommandSpec& spec : kTable) width = std::max(width, std::strlen(spec.usage));
    for (const CommandSpec& spec : kTable)
        text << "  " << spec.usage << std::string(width + 2 - std::strlen(spec.usage), ' ') << spec.summary << "\n";
    text << "Keys are numbers or names: KEY_BRIGHTNESS, brightness and 34 are the same key.\n"
            "help COMMAND shows one command in full, with an example.\n";
    return text.str();
}

// Takes a row and not a name, so the caller has to settle an unknown command first. The result is
// the usage, the indented summary, an empty line and the full help.
std::string commandHelp(const CommandSpec& spec) {
    std::string text = std::string("usage: ") + spec.usage + "\n  " + spec.summary + "\n\n";
    // The help texts in the table end without a newline. Reading them line by line and adding one
    // to each makes the last line end like the others, and a text that did end in a newline would
    // not gain an empty line.
    std::istringstream lines(spec.help);
    std::string line;
    while (std::getline(lines, line)) text += line + "\n";
    return text;
}

}  // namespace sensorsim
