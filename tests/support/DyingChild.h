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

// Async-signal-safe writers to stderr for a report.
void dyingWrite(const char* text);
void dyingWriteNumber(unsigned long number);  // in decimal

#endif
