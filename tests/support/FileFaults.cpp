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
        {"ReadOnlyFlash", [](const std::string& f, int e) { faultshim::failNext(faultshim::Open, f + ".tmp", e); },
         kWriteOpenExpr, false, EROFS},
        {"FlashFull", [](const std::string& f, int e) { faultshim::failNext(faultshim::Write, f, e); }, nullptr, false,
         ENOSPC},
        {"QuotaExceeded", [](const std::string& f, int e) { faultshim::failNext(faultshim::Write, f, e); }, nullptr,
         false, EDQUOT},
        {"ShortWriteThenFull", [](const std::string& f, int e) { faultshim::shortWriteThenFail(f, 3, e); }, nullptr,
         false, ENOSPC},
        {"FileSyncFails", [](const std::string& f, int e) { faultshim::failNext(faultshim::Fsync, f, e); },
         "0 == fsync(fd)", false, EIO},
        {"CloseFails", [](const std::string& f, int e) { faultshim::failNext(faultshim::Close, f + ".tmp", e); },
         "0 == close(fd)", false, EIO},
        {"RenameFails", [](const std::string& f, int e) { faultshim::failNext(faultshim::Rename, f, e); },
         "0 == rename(tmp_name, file_name)", false, EROFS},
        // The folder's path is part of the file's too: the first fsync it matches is the file's own.
        {"FolderSyncFails",
         [](const std::string& f, int e) {
             Fault fault{faultshim::Fsync, folderOf(f), e};
             fault.skip = 1;
             faultshim::arm(fault);
         },
         "0 == fsync(dir_fd)", true, EIO},
    };
    return faults;
}

void PrintTo(const ReplacementFault& fault, std::ostream* out) { *out << fault.name; }
