// Starting programs of this build with posix_spawn (or fork and execve to run one as another user), their
// output kept apart in files.
#include "ProgramRun.h"

#include "Bounded.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

namespace programs {
namespace {

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (std::string& text : texts) list.push_back(&text[0]);
    list.push_back(nullptr);
    return list;
}

std::string tempFolder() {
    char folder[] = "/tmp/program-run-XXXXXX";
    const char* made = mkdtemp(folder);
    return made ? made : "";
}

// The command line, for a failure that names the program: at most 200 characters.
std::string commandText(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& arg : argv) text += (text.empty() ? "" : " ") + arg;
    return text.size() > 200 ? text.substr(0, 197) + "..." : text;
}

int statusOf(int waited) { return WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + WTERMSIG(waited); }

// Writes the whole text to fd; only write(2), so a forked child may call it before execve.
void writeAll(int fd, const char* text) {
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t n = write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// What a child that could not become the program writes to its stderr before it ends: the step, the errno.
// strerrordesc_np returns a constant text, without the locale or an allocation.
void reportFailedStart(const char* step, int error) {
    writeAll(2, step);
    writeAll(2, ": ");
    const char* reason = strerrordesc_np(error);
    writeAll(2, reason != nullptr ? reason : "unknown error");
    writeAll(2, "\n");
}

// Whether the user (with its own group only) may search every folder on the way to path and open the file
// as mode asks (R_OK, X_OK), by the permission bits, as the kernel judges a user without capabilities.
bool reachableBy(const fs::path& path, uid_t user, gid_t group, int mode) {
    auto allows = [&](const struct stat& st, int want) {
        const unsigned shift = st.st_uid == user ? 6 : st.st_gid == group ? 3 : 0;
        const unsigned bits = (static_cast<unsigned>(st.st_mode) >> shift) & 7u;
        return (bits & static_cast<unsigned>(want)) == static_cast<unsigned>(want);
    };
    const fs::path absolute = fs::absolute(path).lexically_normal();
    fs::path folder;
    for (auto part = absolute.begin(); part != absolute.end(); ++part) {
        if (std::next(part) == absolute.end()) break;
        folder /= *part;
        struct stat st;
        if (stat(folder.c_str(), &st) != 0 || !allows(st, X_OK)) return false;
    }
    struct stat st;
    return stat(absolute.c_str(), &st) == 0 && allows(st, mode);
}

// The shared libraries the loader would give the program, by the loader's own trace (ldd), under env's
// LD_LIBRARY_PATH: soname and the file found for it.
std::vector<std::pair<std::string, std::string>> librariesOf(const std::string& program,
                                                             const std::vector<std::string>& env) {
    std::string command;
    for (const std::string& entry : env)
        if (entry.rfind("LD_LIBRARY_PATH=", 0) == 0) command = "LD_LIBRARY_PATH='" + entry.substr(16) + "' ";
    command += "ldd '" + program + "' 2>/dev/null";
    std::vector<std::pair<std::string, std::string>> libraries;
    FILE* trace = popen(command.c_str(), "r");
    if (trace == nullptr) return libraries;
    char line[4096];
    while (fgets(line, sizeof line, trace) != nullptr) {
        char name[1024], file[2048];
        if (sscanf(line, " %1023s => %2047s", name, file) == 2 && file[0] == '/') libraries.emplace_back(name, file);
    }
    pclose(trace);
    return libraries;
}

// Whether posix_spawn can start the program; else why not, as a line. posix_spawn reports a failed execve
// itself on glibc, but not under qemu-user (whose child ends with 127 and says nothing), so ask first.
bool startable(const std::string& program, std::string& why) {
    if (access(program.c_str(), X_OK) == 0) return true;
    why = "cannot run " + program + ": " + strerror(errno) + "\n";
    return false;
}

// A program run as another user must be reachable by that user: a build folder inside a home of mode 0700
// (root's /root) is not. Copies what the user cannot reach, the program and the libraries it loads, into
// folder (which the user can search), and points argv[0] and LD_LIBRARY_PATH at the copies.
void makeReachable(std::vector<std::string>& args, std::vector<std::string>& env, uid_t user,
                   const std::string& folder) {
    const gid_t group = static_cast<gid_t>(user);
    std::vector<std::pair<std::string, std::string>> copies;
    for (const auto& library : librariesOf(args[0], env))
        if (!reachableBy(library.second, user, group, R_OK)) copies.push_back(library);
    std::error_code failed;
    if (!copies.empty()) {
        fs::create_directory(folder + "/lib", failed);
        for (const auto& library : copies)
            fs::copy_file(library.second, folder + "/lib/" + library.first, fs::copy_options::overwrite_existing,
                          failed);
        bool set = false;
        for (std::string& entry : env)
            if (entry.rfind("LD_LIBRARY_PATH=", 0) == 0) {
                entry.insert(16, folder + "/lib:");
                set = true;
            }
        if (!set) env.push_back("LD_LIBRARY_PATH=" + folder + "/lib");
    }
    if (!reachableBy(args[0], user, group, R_OK | X_OK)) {
        fs::create_directory(folder + "/bin", failed);
        const std::string copy = folder + "/bin/" + fs::path(args[0]).filename().string();
        if (fs::copy_file(args[0], copy, fs::copy_options::overwrite_existing, failed)) {
            fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec, failed);
            args[0] = copy;
        }
    }
}

}  // namespace

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& contents) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("SENSOR_", 0) == 0 || text.rfind("XDG_STATE_HOME=", 0) == 0) continue;
        env.push_back(text);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

Outcome runProgram(const std::vector<std::string>& argv, const std::string& input,
                   const std::vector<std::string>& extraEnv, uid_t user) {
    const std::string io = tempFolder();
    writeFile(io + "/in", input);
    std::vector<std::string> args = argv;
    std::vector<std::string> env = childEnvironment(extraEnv);
    const bool asUser = user != 0 && geteuid() == 0;
    // The child opens its files as root before it changes its user; the user only has to reach the copies.
    if (asUser && (chmod(io.c_str(), 0755) != 0)) return Outcome{};
    if (asUser) makeReachable(args, env, user, io);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    const std::string in = io + "/in", out = io + "/out", err = io + "/err";
    Outcome run;
    pid_t pid = -1;
    if (asUser) {
        // Everything is made before the fork: the child only opens, changes its user and calls execve, and
        // says which of these failed on its stderr.
        const std::string asWho = " as uid " + std::to_string(user);
        const std::string cannotUser = "cannot change to uid " + std::to_string(user);
        const std::string cannotRun = "cannot run " + argv[0] + asWho;
        pid = fork();
        if (pid == 0) {
            const int fds[3] = {open(in.c_str(), O_RDONLY), open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666),
                                open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666)};
            for (int i = 0; i < 3; ++i)
                if (fds[i] < 0 || dup2(fds[i], i) < 0) _exit(126);
            if (setgid(user) != 0 || setuid(user) != 0) {
                reportFailedStart(cannotUser.c_str(), errno);
                _exit(126);
            }
            execve(argp[0], argp.data(), envp.data());
            reportFailedStart(cannotRun.c_str(), errno);
            _exit(127);
        }
    } else if (!startable(args[0], run.err)) {
        run.status = 127;
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int error = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            run.status = 127;
            run.err = "cannot run " + args[0] + ": " + strerror(error) + "\n";
            pid = -1;
        }
    }
    if (pid > 0) {
        run.status = statusOf(waitForChild(pid, commandText(argv)));
        run.out = readFile(out);
        run.err = readFile(err);
    }
    std::error_code ignored;
    fs::remove_all(io, ignored);
    return run;
}

Screen onTerminal(const std::vector<std::string>& argv, const std::string& input,
                  const std::vector<std::string>& extraEnv) {
    // Everything the child needs is made before the fork: it only calls execve.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = childEnvironment(extraEnv);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    Screen screen;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return screen;
    const std::string cannotRun = "cannot run " + args[0];
    if (pid == 0) {
        execve(argp[0], argp.data(), envp.data());
        reportFailedStart(cannotRun.c_str(), errno);
        _exit(127);
    }
    if (write(terminal, input.data(), input.size()) != static_cast<ssize_t>(input.size())) return screen;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kProgramSeconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        struct pollfd ready = {terminal, POLLIN, 0};
        // A program that neither ends nor falls silent is stopped by the bounded wait below.
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;  // the program ended and the terminal closed
        screen.text.append(buffer, static_cast<size_t>(n));
    }
    close(terminal);
    // The terminal's end is the program's: what is left of the bound, and a moment more for its exit.
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    screen.status = statusOf(waitForChild(pid, commandText(argv) + " (on a terminal)", std::max(5.0, left)));
    return screen;
}

Background::~Background() {
    if (m_pid > 0 && m_status < 0) stop(SIGKILL);
    std::error_code ignored;
    if (!m_folder.empty()) fs::remove_all(m_folder, ignored);
}

bool Background::start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    m_folder = tempFolder();
    m_status = -1;
    m_program = commandText(argv);
    std::string why;
    if (!startable(argv[0], why)) {
        m_pid = -1;
        writeFile(m_folder + "/err", why);
        return false;
    }
    std::vector<std::string> args = argv;
    std::vector<std::string> env = childEnvironment(extraEnv);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (m_folder + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (m_folder + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int error = posix_spawn(&m_pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    const bool started = error == 0;
    if (!started) {
        m_pid = -1;
        writeFile(m_folder + "/err", "cannot run " + args[0] + ": " + strerror(error) + "\n");
    }
    m_status = -1;
    return started;
}

bool Background::running() {
    if (m_pid <= 0 || m_status >= 0) return false;
    int waited = 0;
    if (waitpid(m_pid, &waited, WNOHANG) == m_pid) {
        m_status = statusOf(waited);
        return false;
    }
    return true;
}

std::string Background::out() const { return readFile(m_folder + "/out"); }
std::string Background::err() const { return readFile(m_folder + "/err"); }

int Background::stop(int signal) {
    if (m_pid > 0 && m_status < 0) kill(m_pid, signal);
    return wait();
}

int Background::wait() {
    if (m_pid <= 0 || m_status >= 0) return m_status;
    m_status = statusOf(waitForChild(m_pid, m_program));
    return m_status;
}

}  // namespace programs
