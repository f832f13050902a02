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
         kWriteOpenExpr, false, EROFS, "create"},
        {"FlashFull", [](const std::string& f, int e) { faultshim::failNext(faultshim::Write, f, e); }, nullptr, false,
         ENOSPC, "write"},
        {"QuotaExceeded", [](const std::string& f, int e) { faultshim::failNext(faultshim::Write, f, e); }, nullptr,
         false, EDQUOT, "write"},
        {"ShortWriteThenFull", [](const std::string& f, int e) { faultshim::shortWriteThenFail(f, 3, e); }, nullptr,
         false, ENOSPC, "write"},
        {"FileSyncFails", [](const std::string& f, int e) { faultshim::failNext(faultshim::Fsync, f, e); },
         fileReport::kSync, false, EIO, "fsync"},
        {"CloseFails", [](const std::string& f, int e) { faultshim::failNext(faultshim::Close, f + ".tmp", e); },
         fileReport::kClose, false, EIO, "close"},
        {"RenameFails", [](const std::string& f, int e) { faultshim::failNext(faultshim::Rename, f, e); },
         fileReport::kRename, false, EROFS, "rename"},
        // The folder's path is part of the file's too: the first fsync it matches is the file's own.
        {"FolderSyncFails",
         [](const std::string& f, int e) {
             Fault fault{faultshim::Fsync, folderOf(f), e};
             fault.skip = 1;
             faultshim::arm(fault);
         },
         fileReport::kFolderSync, true, EIO, "folder fsync"},
    };
    return faults;
}

void PrintTo(const ReplacementFault& fault, std::ostream* out) { *out << fault.name; }
