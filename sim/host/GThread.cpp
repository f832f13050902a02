// The host thread on pthreads: onStart once, the body until a stop is asked for, onStop once.
#include "GThread.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "simhost.h"

namespace {

// Completed body calls per thread name, for tests that wait for a thread to have made its decisions.
struct IterationCounts {
    std::mutex lock;
    std::map<std::string, std::atomic<unsigned long>*> byName;
};

IterationCounts& iterationCounts() {
    static IterationCounts* instance = new IterationCounts;  // never destroyed: threads may end during exit
    return *instance;
}

std::atomic<unsigned long>* iterationCounter(const std::string& name) {
    IterationCounts& counts = iterationCounts();
    std::lock_guard<std::mutex> guard(counts.lock);
    std::atomic<unsigned long>*& counter = counts.byName[name];
    if (counter == nullptr) counter = new std::atomic<unsigned long>(0);
    return counter;
}

}  // namespace

namespace simhost {

unsigned long threadIterations(const std::string& name) { return iterationCounter(name)->load(); }

}  // namespace simhost

struct GThread::Impl {
    function_int body;
    function_int onStart;
    function_int onStop;
    std::string name;

    std::mutex control;  // serialises start and stop among outside threads
    pthread_t thread;
    bool joinable = false;
    std::atomic<bool> stopRequested{false};

    static void* run(void* arg) {
        Impl* self = static_cast<Impl*>(arg);
        if (!self->name.empty()) {
            char shortName[16];  // the kernel keeps 15 characters
            std::strncpy(shortName, self->name.c_str(), sizeof shortName - 1);
            shortName[sizeof shortName - 1] = '\0';
            pthread_setname_np(pthread_self(), shortName);
        }
        if (self->onStart) self->onStart();
        std::atomic<unsigned long>* iterations = iterationCounter(self->name);
        while (!self->stopRequested.load()) {
            if (self->body) self->body();
            iterations->fetch_add(1);
        }
        if (self->onStop) self->onStop();
        return nullptr;
    }

    bool onOwnThread() const { return joinable && pthread_equal(thread, pthread_self()); }

    void joinLocked() {
        if (joinable) {
            pthread_join(thread, nullptr);
            joinable = false;
        }
    }
};

int GThread::emptyFun() { return 0; }

GThread::GThread(const function_int& body, const char* name, const function_int& onStart,
                 const function_int& onStop)
    : m_pImpl(new Impl) {
    m_pImpl->body = body;
    m_pImpl->onStart = onStart;
    m_pImpl->onStop = onStop;
    m_pImpl->name = name ? name : "";
}

GThread::~GThread() {
    stop();
    delete m_pImpl;
}

int GThread::start() {
    if (m_pImpl->onOwnThread()) return !m_pImpl->stopRequested.load();
    std::lock_guard<std::mutex> guard(m_pImpl->control);
    if (m_pImpl->joinable) {
        if (!m_pImpl->stopRequested.load()) return 1;  // already running: no second thread
        m_pImpl->joinLocked();  // it stopped itself and is winding down
    }
    m_pImpl->stopRequested.store(false);
    if (pthread_create(&m_pImpl->thread, nullptr, &Impl::run, m_pImpl) != 0) return 0;
    m_pImpl->joinable = true;
    return 1;
}

int GThread::stop() {
    if (m_pImpl->onOwnThread()) {
        // The body cannot wait for itself: it ends after this call returns; the next start or stop joins it.
        m_pImpl->stopRequested.store(true);
        return 1;
    }
    std::lock_guard<std::mutex> guard(m_pImpl->control);
    m_pImpl->stopRequested.store(true);
    m_pImpl->joinLocked();
    return 1;
}
