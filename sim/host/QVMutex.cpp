// The host mutex on pthreads; debug builds check ownership and stop at the first misuse.
#include "QVMutex.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void misuse(const char* what, int error, const char* file, int line) {
    std::fprintf(stderr, "QVMutex: %s failed (%s) at %s:%d\n", what, std::strerror(error), file ? file : "?",
                 line);
#ifndef NDEBUG
    // A relock on the owning thread would hang forever; stopping here shows where it happened.
    std::abort();
#endif
}

}  // namespace

QVMutex::QVMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
#ifndef NDEBUG
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
#else
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
#endif
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

QVMutex::~QVMutex() { pthread_mutex_destroy(&m_mutex); }

void QVMutex::Lock(const char* file, int line) {
    const int rc = pthread_mutex_lock(&m_mutex);
    if (rc != 0) misuse("lock", rc, file, line);
}

void QVMutex::Unlock(const char* file, int line) {
    const int rc = pthread_mutex_unlock(&m_mutex);
    if (rc != 0) misuse("unlock", rc, file, line);
}

QVMutexManager::QVMutexManager(QVMutex& mutex, const char* file, int line)
    : m_mutex(mutex), m_szFile(file), m_nLine(line) {
    m_mutex.Lock(m_szFile, m_nLine);
}

QVMutexManager::~QVMutexManager() { m_mutex.Unlock(m_szFile, m_nLine); }
