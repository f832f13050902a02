// Device paths under the optional device root (SENSOR_ROOT), for the few files the library opens itself.
#ifndef DEVICE_PATH_H
#define DEVICE_PATH_H

#include <string>

// The path as the C library must open it: under $SENSOR_ROOT when that is set and not empty.
std::string deviceHostPath(const char* devicePath);

#endif
