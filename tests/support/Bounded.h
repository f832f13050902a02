// Waits with a bound: a test that meets a hang fails within its bound and names what it waited for, instead of
// running into the suite's 300 s timeout.
#ifndef BOUNDED_H
#define BOUNDED_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>

// Bounds well under the suite's timeout, generous for a loaded machine (sanitizers, emulators, parallel runs).
const double kStateSeconds = 30.0;    // a state the code reaches by itself: a thread's iteration, a flag
const double kProgramSeconds = 60.0;  // a program or child process that ends by itself

// Polls until the condition holds, at most `seconds`; the failure says what did not happen.
::testing::AssertionResult waitUntil(const std::string& what, const std::function<bool()>& condition,
                                     double seconds = kStateSeconds);

// Runs the call, on the calling thread, while a watchdog thread waits at most `seconds` for it to return. When it
// has not, unblock runs on the watchdog's thread (it must make the call return: feed or close what the call
// waits on) and the result is a failure naming the call. A call that does not return even then ends the
// process with that message, so that the suite fails at once; where nothing could release the call (a join
// of threads that deadlock), unblock does nothing and the process ends after twice the bound.
::testing::AssertionResult returnsWithin(const std::string& what, const std::function<void()>& call,
                                         const std::function<void()>& unblock, double seconds = kStateSeconds);

// waitpid for a child, at most `seconds`; a child still running then is killed with SIGKILL and the current
// test fails naming it. The wait status as waitpid gives it.
int waitForChild(pid_t child, const std::string& what, double seconds = kProgramSeconds);

#endif
