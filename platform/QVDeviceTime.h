// Host device clock: the local date and time of the camera.
#ifndef QV_DEVICE_TIME_H
#define QV_DEVICE_TIME_H

#include "qvtypes.h"

struct QVDateTime {
    u16 year;
    u16 month;
    u16 day;
    u16 weekday;
    u16 hour;    // 0 to 23
    u16 minute;  // 0 to 59
    u16 second;
    u16 millisecond;
};

class QV_HOST_API QVDeviceTime {
public:
    static QVDateTime getCurrentTime();
};

#endif
