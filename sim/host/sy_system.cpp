// The host shell runner: device paths in the command are placed under the device root, the wait is bounded.
#include "sy_system.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "simhost.h"

extern char** environ;

namespace {

// The root as one single-quoted shell word, so blanks, quotes and metacharacters in it stay inert.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Every blank-separated word that starts with "/" gets the quoted root in front; the device part stays
// unquoted so that its glob characters still expand.
std::string placeUnderRoot(const std::string& command, const std::string& root) {
    if (root.empty()) return command;
    const std::string prefix = quoted(root);
    std::string out;
    out.reserve(command.size() + prefix.size() * 2);
    for (std::string::size_type i = 0; i < command.size(); ++i) {
        if (command[i] == '/' && (i == 0 || isBlank(command[i - 1]))) out += prefix;
        out += command[i];
    }
    return out;
}

double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Exit code as the shell gives it: the code for a normal exit, 128 + signal for a killed command.
int statusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

}  // namespace

extern "C" int sy_system(const char* command, int timeoutSeconds) {
    if (command == NULL) return -1;
    // The command's device paths must not reach this machine's own: without a root nothing runs.
    const std::string root = simhost::hostPath("");
    if (root.empty()) return -1;
    const std::string line = placeUnderRoot(command, root);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so that a timeout takes down the whole pipeline and not only the shell.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    char arg0[] = "sh";
    char arg1[] = "-c";
    std::string body = line;
    char* argv[] = {arg0, arg1, &body[0], NULL};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/bin/sh", NULL, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return -1;

    const double deadline = timeoutSeconds > 0 ? now() + timeoutSeconds : 0.0;
    long pauseMicros = 200;
    for (;;) {
        int raw = 0;
        const pid_t done = waitpid(pid, &raw, timeoutSeconds > 0 ? WNOHANG : 0);
        if (done == pid) return statusOf(raw);
        if (done < 0 && errno != EINTR) return -1;
        if (timeoutSeconds > 0 && now() >= deadline) {
            kill(-pid, SIGKILL);
            while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        if (done == 0) {
            usleep(static_cast<useconds_t>(pauseMicros));
            if (pauseMicros < 20000) pauseMicros *= 2;  // quick commands return quickly, long ones cost little
        }
    }
}
