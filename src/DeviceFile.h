// The library's one seam to its files, by device path, and the one place where the device root is applied.
//
// Every file step of the library passes here, and each says what failed: the step and its errno
// (DeviceFileResult), kept for the tools as well (takeFileFailure). Reads go through the host's QVFile,
// which places device paths under its device root itself. The steps that need the C library directly are
// here too: the looks at a file's kind, the folders above a file to be written, the replacement of a file
// on the flash (a temporary file, fsync, rename) and the removal of the scheme files. Only here is a device
// path turned into the host path: under $SENSOR_ROOT when that is set and not empty, read afresh at every
// call because tests and tools move the root while the process runs (the control file's path excepted: see
// DeviceHostPathCache); the path itself otherwise.
#ifndef DEVICE_FILE_H
#define DEVICE_FILE_H

#include <stddef.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qvtypes.h"

// The path as the C library must open it.
std::string deviceHostPath(const char* devicePath);

// A host path kept in a fixed buffer and rebuilt only when the device root changes: for the control file,
// which every report tests, so that a report neither allocates, copies a path nor looks the root up. The
// root is looked up again at every start of a controller (deviceRootMayHaveChanged) and whenever the
// environment's entry for it has moved: setenv, unsetenv and putenv replace the entry's pointer or the
// environment array, so comparing the two pointers that the last lookup found tells a change without
// reading the variable. Zero-initialised; one per thread, since reports come from every thread.
struct DeviceHostPathCache {
    bool built;
    unsigned generation;  // of the starts, when the root was looked up
    char** environment;   // the environment array then
    size_t slot;          // the index of SENSOR_ROOT's entry, or of the array's end when there was none
    const char* entry;    // the entry at that index then (NULL at the end)
    bool rooted;          // a root was set and not empty: path holds it
    char path[256];
};

// At a start: every cache looks the root up again before its next use.
void deviceRootMayHaveChanged();
extern unsigned g_deviceRootGeneration;  // of the starts

// Looks the root up, fills the cache and gives what cachedDeviceHostPath gives.
const char* lookUpDeviceHostPath(DeviceHostPathCache& cache, const char* devicePath);

// devicePath under $SENSOR_ROOT as deviceHostPath gives it, from the cache while the root is the same;
// NULL when root and path do not fit the buffer. Inline: every report passes here.
inline const char* cachedDeviceHostPath(DeviceHostPathCache& cache, const char* devicePath)
{
    char** environment = environ;
    if (cache.built && cache.generation == __atomic_load_n(&g_deviceRootGeneration, __ATOMIC_RELAXED) &&
        cache.environment == environment && (environment == NULL || environment[cache.slot] == cache.entry))
        return cache.rooted ? cache.path : devicePath;
    return lookUpDeviceHostPath(cache, devicePath);
}

// Whether anything stands at the device path.
bool deviceFileExists(const char* devicePath);

// Whether an entry stands at the device path itself, a link to nothing included.
bool deviceEntryExists(const char* devicePath);

// What stands at the device path, followed through links as an open would follow them.
enum DeviceFileKind { kFileAbsent, kFileRegular, kFileFolder, kFileOther };
DeviceFileKind deviceFileKind(const char* devicePath);

// Whether the file can be read without blocking: only a regular file counts. A FIFO or a device node (also
// behind a link) may block in open or never end, so it counts as absent, as a missing file does.
inline bool deviceFileReadable(const char* devicePath) { return deviceFileKind(devicePath) == kFileRegular; }

// Whether a regular file at the device path (a link is not followed) holds exactly these bytes: a write
// that would store them again can be left out, sparing the flash.
bool deviceFileHolds(const char* devicePath, const void* data, u32 bytes);

// stat of the device path, its host path formed through the cache; the result and errno of stat.
int deviceFileStatUncached(const char* devicePath, struct stat& st);
inline int deviceFileStat(DeviceHostPathCache& cache, const char* devicePath, struct stat& st)
{
    const char* path = devicePath != NULL ? cachedDeviceHostPath(cache, devicePath) : NULL;
    return path != NULL ? stat(path, &st) : deviceFileStatUncached(devicePath, st);
}

// The folders above the device path, so that a file can be written under a fresh device root.
void makeDeviceFolders(const char* devicePath);

// Every step of the library's work on a file, for reads, replacements and removals alike. A result names the
// first step that failed, so that a report and a tool can say what really went wrong.
enum DeviceFileStep {
    kFileDone = 0,
    kFileLookFailed,       // read: nothing readable at the path (absent: ENOENT; a folder, FIFO or device: 0)
    kFileOpenFailed,       // read: the host's open
    kFileReadShort,        // read: fewer bytes than asked (error 0 at the file's end)
    kFileCreateFailed,     // replacement, in the order its steps run: the exclusive create of the temporary
    kFileWriteFailed,
    kFileSyncFailed,
    kFileCloseFailed,
    kFileRenameFailed,
    kFileFolderSyncFailed,
    kFileFolderOpenFailed,  // removal: a folder on the way (a link there) could not be opened
    kFileUnlinkFailed
};

// The name of a step as tools show it: "look", "open", "read", "create", "write", "fsync", "close",
// "rename", "folder fsync", "folder open", "unlink"; NULL for kFileDone.
const char* deviceFileStepName(DeviceFileStep step);

struct DeviceFileResult {
    DeviceFileStep failed;
    int error;         // errno of the step that failed
    u32 bytes;         // read, or written to the temporary, or names removed
    std::string path;  // device path of the step that failed: the temporary's for its own steps (empty for a
                       // read that only met the file's end)
    bool done() const { return failed == kFileDone; }
};

// Reads at most bytes from the start of the file at the device path through the host's file service (QVFile,
// which places the path under its device root). Only a regular file is read: a FIFO or a device (also behind
// a link) may block in open or never end. A file shorter than bytes gives what it holds, kFileReadShort.
DeviceFileResult readDeviceFile(const char* devicePath, void* data, u32 bytes);
// The same for a caller that has already looked at the file's kind (the control file's cached look).
DeviceFileResult readLookedAtDeviceFile(const char* devicePath, void* data, u32 bytes);
// The length of the regular file at the device path, through the host's file service.
DeviceFileResult deviceFileLength(const char* devicePath, INT64* length);

// The temporary name a writer uses for the device path: "<path>.tmp.<process>.<thread>", its own, so that
// two writers of one file (two processes on one device root, two threads) never share a temporary.
std::string deviceTemporaryPath(const char* devicePath);

// Replaces the file at the device path by the bytes: they go whole into the writer's temporary file
// (created exclusively in the same folder, never through a link), which is synced, closed and renamed over
// the old file; then the folder is synced, so that the new name survives a power cut. Until the rename the
// old file stays byte for byte; any failure before it removes the temporary file. Every result is checked:
// a full or read-only flash shows in write, fsync or close, not only in open. Temporaries of the same file
// left by a writer that is gone (a crash, a power cut) are removed first; a live writer's are left alone,
// so of two writers at once each stores a whole file and the last rename stands.
DeviceFileResult replaceDeviceFile(const char* devicePath, const void* data, u32 bytes);

// Removes, in every folder of parentFolder whose name starts with folderPrefix, the entries whose name
// starts with namePrefix: what the shell's "rm -rf <parentFolder>/<folderPrefix>*/<namePrefix>*" meant,
// without its dangers. Nothing is followed through a link: the folders on the way from the device root
// down, and the matching folders, must be real folders (a link there is skipped), and a matching entry
// that is a link loses the link, never its target. A matching entry that is a folder is left alone.
// failed names the first step that failed (the others still ran), bytes counts the names removed.
DeviceFileResult removeDeviceFiles(const char* parentFolder, const char* folderPrefix, const char* namePrefix);

#endif
