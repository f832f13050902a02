// Host mutex and its scope guard; the file and line feed the host's lock diagnostics.
#ifndef QV_MUTEX_H
#define QV_MUTEX_H

#include "qvtypes.h"

#include <pthread.h>

class QV_HOST_API QVMutex {
public:
    QVMutex();
    ~QVMutex();
    void Lock(const char* file, int line);
    void Unlock(const char* file, int line);

private:
    QVMutex(const QVMutex&);
    QVMutex& operator=(const QVMutex&);

    pthread_mutex_t m_mutex;
};

class QV_HOST_API QVMutexManager {
public:
    QVMutexManager(QVMutex& mutex, const char* file, int line);
    ~QVMutexManager();

private:
    QVMutexManager(const QVMutexManager&);
    QVMutexManager& operator=(const QVMutexManager&);

    QVMutex& m_mutex;
    const char* m_szFile;
    int m_nLine;
};

#endif
