// The command table: every command's name, arguments, help and handler, shared by the one-shot run, the script
// runner, the prompt and the server.
#ifndef SENSORSIM_COMMANDS_H
#define SENSORSIM_COMMANDS_H

#include <string>
#include <vector>

#include "Output.h"

namespace sensorsim {

// Exit statuses: bad input is refused before the library is asked; a failure is the library's or the ISP's no.
enum Status { kOk = 0, kFailed = 1, kBadInput = 2 };

struct Command {
    std::string name;
    std::vector<std::string> args;
};

// What a run of commands was asked for on its command line (or, through the server, by its client).
struct RunOptions {
    bool raw = false;        // the library's own text forms
    bool unchecked = false;  // set and send skip the style's range check
    std::string tree;        // the sample device tree (devices lists its machines)
    bool optionHints = true;  // refusals name the command line's way past them (--unchecked); the panel has none
};

// One command being run: its words, where its answers go, and where its one-line reason goes on failure.
struct Call {
    const Command& command;
    Output& out;
    const RunOptions& options;
    std::string& error;
};

class Session;

// How a command's argument comes in the control panel's API: from the JSON body of a POST, or from the query
// of a GET, in the route's field.
enum ApiArgument {
    kApiNoArgument,  // the route runs the command without one
    kApiNumber,      // a 32-bit whole number (a JSON number; in a query, its decimal text)
    kApiWord,        // one word of text: no blank, no "#"
};

// A command's route in the control panel's API: a command that changes the camera is a POST, a reading one a
// GET. Its answer is the command's own, as data ("answer"), with its text ("message") and the camera's state.
struct ApiRoute {
    const char* path = nullptr;  // "/api/flush"; null: the command is not in the API
    bool changes = false;        // POST; false: GET
    const char* field = nullptr;  // where the argument comes (a body field, a query parameter)
    ApiArgument argument = kApiNoArgument;
    const char* need = nullptr;    // what the field holds, for a refusal: "a scheme number"
    const char* values = nullptr;  // the values the panel offers, "|" between them; null: what the command takes
};

enum CommandFlag : unsigned {
    kWrites = 1u,          // writes under the device root: refused on a read-only root
    kWritesWithArgs = 2u,  // writes only when given arguments (debug LEVEL)
    kNoCamera = 4u,        // answered without a controller (help, devices)
    kProgram = 8u,         // about the program's run, not the camera: serve, stop, quit
    kUnlocked = 16u,       // waits without holding the camera, so other clients go on meanwhile
    kKeepsIspLog = 32u,    // reads what the previous command caused: the ISP's call record is not cleared first
};

struct CommandSpec {
    const char* name;
    const char* usage;
    const char* summary;  // one line, for the list
    const char* help;     // the full help: what it does, then an example
    size_t minArgs;
    size_t maxArgs;
    // Further checks of the arguments' form; null when the count is all there is to check.
    bool (*check)(const std::vector<std::string>& args, std::string& error);
    Status (Session::*handler)(Call& call);  // commands that need the controller
    Status (*local)(Call& call);              // kNoCamera commands
    unsigned flags;
    // The checks that need the started controller (the module's schemes, settings and tabs, the style's
    // ranges); null when there are none. Made before the command runs, and for a whole script before it starts.
    bool (Session::*moduleCheck)(const Command& command, const RunOptions& options, std::string& error) = nullptr;
    ApiRoute api = {};

    bool has(CommandFlag flag) const { return (flags & flag) != 0; }
    bool writes(const Command& command) const {
        return has(kWrites) || (has(kWritesWithArgs) && !command.args.empty());
    }
};

const std::vector<CommandSpec>& commandTable();
// By name or alias ("exit" is quit); null for an unknown name.
const CommandSpec* findCommand(const std::string& name);

// Splits a command line at blanks; "#" starts a comment. An empty name means there was nothing to do.
Command splitCommand(const std::string& line);

// Checks a command's name and the form of its arguments without a controller: kOk, or kBadInput and why.
Status checkCommand(const Command& command, std::string& error);

// Every command with its one-line summary.
std::string helpText();
// One command in full: usage, what it does, an example.
std::string commandHelp(const CommandSpec& spec);

}  // namespace sensorsim

#endif
