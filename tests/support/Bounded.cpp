// Waits with a bound (Bounded.h).
#include "Bounded.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// Default stream formatting drops trailing zeros: 30.0 gives "30 s" and 0.5 gives "0.5 s".
std::string seconds(double s)
{
    std::ostringstream text;
    text << s << " s";
    return text.str();
}

}  // namespace

::testing::AssertionResult waitUntil(const std::string& what, const std::function<bool()>& condition, double bound)
{
    // The steady clock does not jump when the system time is set, so the bound stays a true
    // duration.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(bound);
    // The condition is tried before the clock, so one that already holds succeeds even with a
    // bound of 0. A condition that itself blocks is not cut short.
    while (!condition()) {
        // This thread may have been held up since the last check, so the condition gets one more
        // try before the wait counts as failed.
        if (std::chrono::steady_clock::now() >= deadline)
            return condition() ? ::testing::AssertionSuccess()
                               : ::testing::AssertionFailure() << "waited " << seconds(bound) << " for " << what;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult returnsWithin(const std::string& what, const std::function<void()>& call,
                                         const std::function<void()>& unblock, double bound)
{
    // The call runs on the test's own thread (what it does may depend on which thread it is: a temporary
    // file's name, say); a watchdog waits beside it.
    std::mutex lock;
    std::condition_variable changed;
    bool returned = false;
    // The watchdog writes this flag and the caller reads it only after the join, which is why that
    // read needs no lock.
    bool unblocked = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> guard(lock);
        const auto hasReturned = [&] { return returned; };
        // The predicate covers a call that returned before this wait began, when the notification
        // has already gone by, as well as spurious wakeups.
        if (changed.wait_for(guard, std::chrono::duration<double>(bound), hasReturned)) return;
        unblocked = true;
        // The lock is let go first because the released call needs it to set returned. An unblock
        // that waited for the call would otherwise deadlock.
        guard.unlock();
        unblock();
        guard.lock();
        // The second wait gets the full bound again: with 30 s the process ends about 60 s after
        // the start, plus the time unblock takes.
        if (changed.wait_for(guard, std::chrono::duration<double>(bound), hasReturned)) return;
        // The call holds the test's thread: nothing can go on, and waiting longer would only reach the timeout.
        std::fprintf(stderr, "%s did not return within %s, nor once unblocked: stopping the suite\n", what.c_str(),
                     seconds(bound).c_str());
        // _Exit runs no destructors or exit handlers, which could wait on the thread that is still
        // stuck in the call.
        std::_Exit(1);
    });
    call();
    {
        // The inner block frees the mutex before the join. The watchdog must take it again to wake
        // up, so holding it here would hang both threads.
        std::lock_guard<std::mutex> guard(lock);
        returned = true;
    }
    changed.notify_all();
    watchdog.join();
    // A call that came back only after unblock still counts as a failure.
    if (!unblocked) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " did not return within " << seconds(bound)
                                         << "; it returned once what it waited on was unblocked";
}

int waitForChild(pid_t child, const std::string& what, double bound)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(bound);
    int status = 0;
    for (;;) {
        // With WNOHANG, waitpid returns 0 while the child still runs, and the loop goes on to the
        // deadline check. An interrupted call takes the same path.
        const pid_t got = waitpid(child, &status, WNOHANG);
        if (got == child) return status;
        if (got < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid for " << what << ": errno " << errno;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << what << " did not end within " << seconds(bound) << ": killed";
    kill(child, SIGKILL);
    // The blocking wait reaps the child so that no zombie stays behind. The status normally shows
    // SIGKILL, but a child that ended just before the kill reports its own end.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}
