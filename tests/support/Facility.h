// Tests that need a facility of the machine (root, a tmpfs mount, seccomp filters, socat, a built program):
// where one is missing, a developer's machine skips the test with the reason, while CI, which provides every
// facility, fails it, so that a test never passes there by not running.
#ifndef FACILITY_H
#define FACILITY_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// CI sets CI=true.
inline bool facilitiesRequired()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// A user-mode emulator (the 32-bit ARM builds run under qemu) refuses its guest's seccomp filters, which would
// filter the emulator's own calls: there no machine can provide them.
inline bool underEmulator()
{
#ifdef PRAXEL_UNDER_EMULATOR
    return true;
#else
    return false;
#endif
}

// Skips the test for a missing facility, or fails it in CI. Use in a test body or SetUp.
#define SKIP_WITHOUT_FACILITY(reason)                                                                 \
    do {                                                                                               \
        if (facilitiesRequired()) {                                                                    \
            FAIL() << reason << " (CI provides it: CI=true)";                                          \
        } else {                                                                                       \
            GTEST_SKIP() << reason;                                                                    \
        }                                                                                              \
    } while (0)

// Registers a test of a part this build lacks (the 32-bit cross builds have no cpp-httplib, libxml2 or OpenSSL)
// under its own name, so every build counts the same tests: skipped under the emulator, where no machine of ours
// provides the part, and failed in a native CI build, which must have it.
#define TEST_OF_A_MISSING_PART(suite, name, reason)                                                   \
    TEST(suite, name) {                                                                                \
        if (underEmulator()) GTEST_SKIP() << reason;                                                   \
        SKIP_WITHOUT_FACILITY(reason);                                                                 \
    }

#endif
