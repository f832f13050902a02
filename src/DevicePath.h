// Device paths under the optional device root (SENSOR_ROOT), for the few files the library opens itself.
#ifndef DEVICE_PATH_H
#define DEVICE_PATH_H

#include <stddef.h>

#include <string>

// The path as the C library must open it: under $SENSOR_ROOT when that is set and not empty.
std::string deviceHostPath(const char* devicePath);

// A host path kept in a fixed buffer and rebuilt only when the device root changes: for the control file,
// which every report tests, so that a report neither allocates nor copies a path. Zero-initialised; one per
// thread, since reports come from every thread.
struct DeviceHostPathCache {
    bool built;
    size_t rootLength;  // of the root at the start of path
    char path[256];
};

// devicePath under $SENSOR_ROOT as deviceHostPath gives it, from the cache while the root is the same;
// NULL when root and path do not fit the buffer.
const char* cachedDeviceHostPath(DeviceHostPathCache& cache, const char* devicePath);

#endif
