// Shared between the host services: the file-fault checks that QVFile and the logger consult.
#ifndef SIM_HOST_INTERNAL_H
#define SIM_HOST_INTERNAL_H

#include <stddef.h>

#include <string>

namespace simhost {
namespace detail {

// Plain texts, so that a check costs no heap string: the file service runs them at every open.
bool openFails(const char* devicePath);
// Byte offset at which reads (writes) of this path stop, or -1 when no such fault applies.
long readLimit(const char* devicePath);
long writeLimit(const char* devicePath);
bool diskFull(const char* devicePath);

// hostPath into the caller's buffer, without a heap string; false when it does not fit.
bool hostPathInto(const char* devicePath, char* out, size_t size);

// Creates every missing folder above the host path; true when the parent exists afterwards.
bool makeParents(const std::string& hostPath);

}  // namespace detail
}  // namespace simhost

#endif
