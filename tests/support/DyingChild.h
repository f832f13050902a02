// Death-test children: a SIGABRT report that is async-signal-safe, and their device root removed after them.
#ifndef DYING_CHILD_H
#define DYING_CHILD_H

#include <string>

// A death-test child stops inside abort(), past every destructor, so none of the test's own cleanup runs in
// it. Called first in the death test's statement, prepareToDie
// - starts a helper process that removes root once the child is gone (it sees the end of a pipe whose writing
//   end only the child holds), so that nothing in the dying child touches the file system;
// - sends the child's standard output to its stderr, which the death test matches;
// - makes SIGABRT call report (when given) and then end the child by SIGABRT as before.
// report runs in a signal handler: it may call only async-signal-safe functions (the writers below, access,
// reads of values formed beforehand), never allocate, lock or use stdio.
void prepareToDie(const std::string& root, void (*report)() = nullptr);

// Starts a helper process that removes folder once this process is gone, however it ends: for what a
// death-test child makes (a child of the threadsafe style runs the fixture again and makes its own root).
void removeAfterThisProcess(const std::string& folder);

// Whether this process is a death-test child: forked (the fast style) or started again with the flag
// --gtest_internal_run_death_test (the threadsafe style), whatever style the test chooses later.
bool inDeathTestChild();

// Async-signal-safe writers to stderr for a report.
void dyingWrite(const char* text);
void dyingWriteNumber(unsigned long number);  // in decimal

#endif
