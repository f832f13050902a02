// The application's video stream module as the sensor library sees it.
#ifndef VIDEO_STREAM_MODULE_H
#define VIDEO_STREAM_MODULE_H

#include "qvtypes.h"

#include <vector>

class QV_HOST_API AVStreamParam {
public:
    AVStreamParam();
    AVStreamParam(int frameRate, int videoEncoderType, int videoHeight);

    int getFrameRate() const;
    int getVideoEncoderType() const;
    int getVideoHeight() const;

private:
    int m_nFrameRate;
    int m_nVideoEncoderType;
    int m_nVideoHeight;
};

class QV_HOST_API VideoStreamModule {
public:
    VideoStreamModule();
    virtual ~VideoStreamModule();

    // A sensor setting that concerns the stream as well; 0 on success.
    virtual int notifySensorParam(int key, int value);
    // Fills one entry per video stream; 0 on success.
    virtual int getStreamParams(std::vector<AVStreamParam>& streams);
};

#endif
