// Host logger: appends tagged lines to a size-bounded, rotated log file.
#ifndef QV_LOGGER_H
#define QV_LOGGER_H

#include "qvtypes.h"

#include <string>

class QV_HOST_API QVLogger {
public:
    QVLogger();
    ~QVLogger();

    // maxBytes bounds one file; keepFiles is how many files (the live one and its rotations) are kept.
    bool init(const char* path, int maxBytes, int keepFiles);
    bool writeLog(const char* tag, const char* text);

private:
    QVLogger(const QVLogger&);
    QVLogger& operator=(const QVLogger&);

    std::string m_strPath;
    int m_nMaxBytes;
    int m_nKeepFiles;
};

#endif
