// Kernel file faults for each step of a file replacement, armed through the fault shim under the C library.
#ifndef FILE_FAULTS_H
#define FILE_FAULTS_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "SensorFile.h"
#include "faultshim.h"

// One step of storing a file failing as the kernel fails it.
struct ReplacementFault {
    const char* name;
    // Arms the fault, failing with the errno given, for the file at the device path (the shim matches host
    // paths by a part of them).
    std::function<void(const std::string& devicePath, int error)> armWith;
    // The assertion that names the failed step; null for a failed write, which the writer reports with its
    // own size expression.
    const char* expression;
    bool renamed;  // the new file is already in place when the step fails (the folder's sync)
    int error;     // the errno the kernel gives, which the reports of the steps after the write show
    const char* step;  // the step as the library keeps it for the tools (takeFileFailure)

    void arm(const std::string& devicePath) const { armWith(devicePath, error); }
};

// Open (read-only flash), write (full flash, quota, a short write and then full), fsync, close, rename, and
// the folder's fsync.
const std::vector<ReplacementFault>& replacementFaults();

// Printed by name: the record's function object is no text.
void PrintTo(const ReplacementFault& fault, std::ostream* out);

const char* const kWriteOpenExpr = fileReport::kWriteOpen;

#endif
