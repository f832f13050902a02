// Programs of this build run as their users run them: arguments, input on stdin, stdout and stderr apart;
// in the foreground, or in the background for a server that a test talks to and then stops.
#ifndef PROGRAM_RUN_H
#define PROGRAM_RUN_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace programs {

struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);

// This process's environment without the sim's variables (SENSOR_*, XDG_STATE_HOME), which would steer the
// child, plus `extra` ("NAME=value").
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra = {});

// Runs argv to its end; one still running after kProgramSeconds (Bounded.h) is killed and the current test
// fails. With `user` not 0 and this process root, the child runs as that user: a folder
// without write permission then stops it as it stops everyone else. What that user could not reach (a build
// folder inside root's home, mode 0700) is copied first to a temporary folder it can: the program, and the
// libraries the loader gives it. A program that cannot start ends with status 127 (126: the user could not
// be taken) and says why on its stderr: "cannot run PROGRAM[ as uid N]: REASON".
Outcome runProgram(const std::vector<std::string>& argv, const std::string& input = "",
                   const std::vector<std::string>& extraEnv = {}, uid_t user = 0);

struct Screen {
    int status = -1;
    std::string text;  // everything the program wrote to its terminal
};

// Runs argv on a terminal of its own (stdin, stdout and stderr), typing `input`, until it ends.
Screen onTerminal(const std::vector<std::string>& argv, const std::string& input,
                  const std::vector<std::string>& extraEnv = {});

// A program left running: stdin from /dev/null, stdout and stderr into files that can be read meanwhile.
class Background {
public:
    Background() = default;
    ~Background();  // kills it with SIGKILL if it still runs
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});
    pid_t pid() const { return m_pid; }
    bool running();
    std::string out() const;
    std::string err() const;
    // Sends the signal and waits for the end; the exit status as Outcome::status.
    int stop(int signal);
    // Waits for the end without a signal; one still running after kProgramSeconds is killed and the current
    // test fails.
    int wait();

private:
    pid_t m_pid = -1;
    int m_status = -1;
    std::string m_folder;
    std::string m_program;  // its command line, which names it in a failure
};

}  // namespace programs

#endif
