// The files the library opens itself, by device path, and the one place where the device root is applied.
//
// Most files go through the host's QVFile, which places device paths under its device root itself. A few
// steps need the C library directly: the existence test of a scheme file, the look at the debug control
// file's kind, the folders above a file to be written, and the replacement of a file on the flash (a
// temporary file, fsync, rename, unlink). They live here, and only here is a device path turned into the
// host path: under $SENSOR_ROOT when that is set and not empty, read afresh at every call because tests and
// tools move the root while the process runs (the control file's path excepted: see DeviceHostPathCache);
// the path itself otherwise.
#ifndef DEVICE_FILE_H
#define DEVICE_FILE_H

#include <stddef.h>
#include <sys/stat.h>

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

// devicePath under $SENSOR_ROOT as deviceHostPath gives it, from the cache while the root is the same;
// NULL when root and path do not fit the buffer.
const char* cachedDeviceHostPath(DeviceHostPathCache& cache, const char* devicePath);

// Whether anything stands at the device path.
bool deviceFileExists(const char* devicePath);

// stat of the device path, its host path formed through the cache; the result and errno of stat.
int deviceFileStat(DeviceHostPathCache& cache, const char* devicePath, struct stat& st);

// The folders above the device path, so that a file can be written under a fresh device root.
void makeDeviceFolders(const char* devicePath);

// The steps of a file replacement, in order; the first that fails names the report.
enum ReplaceStep { kReplaced, kOpenFailed, kWriteFailed, kSyncFailed, kCloseFailed, kRenameFailed, kFolderSyncFailed };

struct Replacement {
    ReplaceStep failed;
    int error;      // errno of the step that failed
    u32 written;    // bytes that reached the temporary file
    std::string tmpPath;
};

// Replaces the file at the device path by the bytes: they go whole into "<path>.tmp" (created exclusively,
// never through a link), which is synced, closed and renamed over the old file; then the folder is synced,
// so that the new name survives a power cut. Until the rename the old file stays byte for byte; any
// failure before it removes the temporary file. Every result is checked: a full or read-only flash shows
// in write, fsync or close, not only in open.
Replacement replaceDeviceFile(const char* devicePath, const void* data, u32 bytes);

#endif
