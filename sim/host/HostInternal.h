// Shared between the host services: the file-fault checks that QVFile and the logger consult.
#ifndef SIM_HOST_INTERNAL_H
#define SIM_HOST_INTERNAL_H

#include <string>

namespace simhost {
namespace detail {

bool openFails(const std::string& devicePath);
// Byte offset at which reads (writes) of this path stop, or -1 when no such fault applies.
long readLimit(const std::string& devicePath);
long writeLimit(const std::string& devicePath);
bool diskFull(const std::string& devicePath);

// Creates every missing folder above the host path; true when the parent exists afterwards.
bool makeParents(const std::string& hostPath);

}  // namespace detail
}  // namespace simhost

#endif
