// Host shell command runner.
#ifndef SY_SYSTEM_H
#define SY_SYSTEM_H

#include "qvtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs the command through the shell and returns once it has run; timeoutSeconds bounds the wait.
QV_HOST_API int sy_system(const char* command, int timeoutSeconds);

#ifdef __cplusplus
}
#endif

#endif
