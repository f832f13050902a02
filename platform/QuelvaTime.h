// Host time span and the sleep that waits it out.
#ifndef QUELVA_TIME_H
#define QUELVA_TIME_H

#include "qvtypes.h"

class QV_HOST_API QuelvaTime {
public:
    QuelvaTime(long seconds, long microseconds);
    static void wait(const QuelvaTime& span);  // puts the calling thread to sleep for the span

    long m_nSeconds;
    long m_nMicroseconds;
};

#endif
