// Host thread: calls its body again and again on a thread of its own until stopped.
#ifndef G_THREAD_H
#define G_THREAD_H

#include "qvtypes.h"

#include <functional>

class QV_HOST_API GThread {
public:
    typedef std::function<int()> function_int;

    static int emptyFun();  // the no-op hook

    // onStart runs once on the new thread before the first body call, onStop once after the last.
    GThread(const function_int& body, const char* name, const function_int& onStart,
            const function_int& onStop);
    ~GThread();  // stops the thread first

    int start();  // non-zero on success; a stopped thread can start again
    int stop();   // non-zero on success; returns once the body no longer runs

private:
    GThread(const GThread&);
    GThread& operator=(const GThread&);

    struct Impl;
    Impl* m_pImpl;
};

#endif
