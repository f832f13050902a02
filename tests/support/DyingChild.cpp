// Death-test children: a SIGABRT report that is async-signal-safe, and their device root removed after them.
#include "DyingChild.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// prepareToDie forks the cleanup helper, points stdout at stderr and stores the report here before
// installing the handler; abort() then reaches reportAndDie, which runs it.
void (*g_report)() = nullptr;

void reportAndDie(int)
{
    if (g_report != nullptr) g_report();
    // With the handler still installed, the raise would run the report again instead of ending the
    // process.
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
}

}  // namespace

void dyingWrite(const char* text)
{
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t n = write(2, text, left);
        if (n <= 0) return;
        text += n;
        left -= (size_t)n;
    }
}

void dyingWriteNumber(unsigned long number)
{
    char digits[24];
    char* at = digits + sizeof digits;
    *--at = '\0';
    // Digits fill from the end: 305 stores 5, 0, 3; zero still gets one digit.
    do {
        *--at = (char)('0' + number % 10);
        number /= 10;
    } while (number != 0);
    dyingWrite(at);
}

void removeAfterThisProcess(const std::string& folder)
{
    int ends[2];
    if (pipe(ends) != 0) return;
    fflush(stdout);
    if (fork() == 0) {
        // If the helper kept this copy, its read would never see the pipe's end.
        close(ends[1]);
        char byte;
        while (read(ends[0], &byte, 1) > 0) {
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        _exit(0);
    }
    // ends[1] stays open: its closing at process exit wakes the helper.
    close(ends[0]);
}

bool inDeathTestChild()
{
    return !GTEST_FLAG_GET(internal_run_death_test).empty() || ::testing::internal::InDeathTestChild();
}

void prepareToDie(const std::string& root, void (*report)())
{
    removeAfterThisProcess(root);
    fflush(stdout);
    dup2(2, 1);
    g_report = report;
    signal(SIGABRT, reportAndDie);
}
