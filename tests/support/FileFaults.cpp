// Kernel file faults for each step of a file replacement (FileFaults.h).
#include "FileFaults.h"

#include <errno.h>

namespace {

std::string folderOf(const std::string& devicePath) { return devicePath.substr(0, devicePath.rfind('/')); }

}  // namespace

const std::vector<ReplacementFault>& replacementFaults()
{
    using faultshim::Fault;
    static const std::vector<ReplacementFault> faults = {
        // The open that creates the temporary file: reading the old one still works on a read-only flash.
        {"ReadOnlyFlash", [](const std::string& f) { faultshim::failNext(faultshim::Open, f + ".tmp", EROFS); },
         kWriteOpenExpr, false},
        {"FlashFull", [](const std::string& f) { faultshim::failNext(faultshim::Write, f, ENOSPC); }, nullptr, false},
        {"QuotaExceeded", [](const std::string& f) { faultshim::failNext(faultshim::Write, f, EDQUOT); }, nullptr,
         false},
        {"ShortWriteThenFull", [](const std::string& f) { faultshim::shortWriteThenFail(f, 3, ENOSPC); }, nullptr,
         false},
        {"FileSyncFails", [](const std::string& f) { faultshim::failNext(faultshim::Fsync, f, EIO); },
         "0 == fsync(fd)", false},
        {"CloseFails", [](const std::string& f) { faultshim::failNext(faultshim::Close, f + ".tmp", EIO); },
         "0 == close(fd)", false},
        {"RenameFails", [](const std::string& f) { faultshim::failNext(faultshim::Rename, f, EROFS); },
         "0 == rename(tmp_name, file_name)", false},
        // The folder's path is part of the file's too: the first fsync it matches is the file's own.
        {"FolderSyncFails",
         [](const std::string& f) {
             Fault fault{faultshim::Fsync, folderOf(f), EIO};
             fault.skip = 1;
             faultshim::arm(fault);
         },
         "0 == fsync(dir_fd)", true},
    };
    return faults;
}

void PrintTo(const ReplacementFault& fault, std::ostream* out) { *out << fault.name; }
