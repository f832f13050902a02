// Starting programs of this build with posix_spawn, their output kept apart in files.
#include "ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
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

int statusOf(int waited) { return WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + WTERMSIG(waited); }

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
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    const std::string in = io + "/in", out = io + "/out", err = io + "/err";
    Outcome run;
    pid_t pid = -1;
    if (user != 0 && geteuid() == 0) {
        // Everything is made before the fork: the child only opens, changes its user and calls execve.
        if (chmod(io.c_str(), 0777) != 0) return run;
        pid = fork();
        if (pid == 0) {
            const int fds[3] = {open(in.c_str(), O_RDONLY), open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666),
                                open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666)};
            for (int i = 0; i < 3; ++i)
                if (fds[i] < 0 || dup2(fds[i], i) < 0) _exit(126);
            if (setgid(user) != 0 || setuid(user) != 0) _exit(126);
            execve(argp[0], argp.data(), envp.data());
            _exit(127);
        }
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    if (pid > 0) {
        int waited = 0;
        while (waitpid(pid, &waited, 0) < 0 && errno == EINTR) {
        }
        run.status = statusOf(waited);
    }
    run.out = readFile(out);
    run.err = readFile(err);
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
    if (pid == 0) {
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    if (write(terminal, input.data(), input.size()) != static_cast<ssize_t>(input.size())) return screen;
    char buffer[4096];
    for (;;) {
        struct pollfd ready = {terminal, POLLIN, 0};
        if (poll(&ready, 1, 60000) <= 0) break;
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;  // the program ended and the terminal closed
        screen.text.append(buffer, static_cast<size_t>(n));
    }
    close(terminal);
    int waited = 0;
    while (waitpid(pid, &waited, 0) < 0 && errno == EINTR) {
    }
    screen.status = statusOf(waited);
    return screen;
}

Background::~Background() {
    if (m_pid > 0 && m_status < 0) stop(SIGKILL);
    std::error_code ignored;
    if (!m_folder.empty()) fs::remove_all(m_folder, ignored);
}

bool Background::start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    m_folder = tempFolder();
    std::vector<std::string> args = argv;
    std::vector<std::string> env = childEnvironment(extraEnv);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (m_folder + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (m_folder + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool started = posix_spawn(&m_pid, argp[0], &actions, nullptr, argp.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) m_pid = -1;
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
    int waited = 0;
    while (waitpid(m_pid, &waited, 0) < 0 && errno == EINTR) {
    }
    m_status = statusOf(waited);
    return m_status;
}

}  // namespace programs
