// Device paths under the optional device root.
#include "DevicePath.h"

#include <stdlib.h>
#include <string.h>

std::string deviceHostPath(const char* devicePath)
{
    const char* root = getenv("SENSOR_ROOT");
    if (root == NULL || root[0] == '\0') return devicePath;
    return std::string(root) + devicePath;
}

const char* cachedDeviceHostPath(DeviceHostPathCache& cache, const char* devicePath)
{
    // The environment is read at every call: tests and tools move the root while the process runs.
    const char* root = getenv("SENSOR_ROOT");
    if (root == NULL || root[0] == '\0') return devicePath;
    if (cache.built && strncmp(cache.path, root, cache.rootLength) == 0 && root[cache.rootLength] == '\0')
        return cache.path;
    const size_t rootLength = strlen(root);
    const size_t pathLength = strlen(devicePath);
    cache.built = false;
    if (rootLength + pathLength >= sizeof cache.path) return NULL;
    memcpy(cache.path, root, rootLength);
    memcpy(cache.path + rootLength, devicePath, pathLength + 1);
    cache.rootLength = rootLength;
    cache.built = true;
    return cache.path;
}
