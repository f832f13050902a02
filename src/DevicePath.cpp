// Device paths under the optional device root.
#include "DevicePath.h"

#include <stdlib.h>

std::string deviceHostPath(const char* devicePath)
{
    const char* root = getenv("SENSOR_ROOT");
    if (root == NULL || root[0] == '\0') return devicePath;
    return std::string(root) + devicePath;
}
