// ispcheck's checks: does an ISP's ia_ioctrl keep the promises that the sensor library builds on?
#ifndef ISP_CHECK_H
#define ISP_CHECK_H

#include <ostream>
#include <string>

#include "ia_ioctrl.h"

typedef int (*IspControlFn)(ia_cmd_e command, ia_cmd_opt_e direction, void* data);

struct IspCheckOptions {
    // A style document whose option items (children with "index" of an element with "id") give values to
    // try for the keys the ISP offers nothing for; empty: none.
    std::string stylePath;
    // Only failures, warnings and the closing lines.
    bool quiet = false;
    // The control function under test; the one the program is linked with unless a test wraps it.
    IspControlFn control = &ia_ioctrl;
};

// Runs every check, one line each ("pass|fail|warn  <check>  <reason>"), then a line with the number of
// warnings and the closing line "N passed, N failed". Returns the number of failed checks.
// Leaves every key the ISP answers at the value it had before.
int runIspChecks(std::ostream& out, const IspCheckOptions& options);

#endif
