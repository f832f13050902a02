// The accept loop shared by the socket server and the HTTP services: a cap on connections, threads joined as
// their connections end, a refusal instead of a busy loop when descriptors run out.
#include "Accept.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sensorsim {
namespace {

int openSpare() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

// The settled flag of the connection this thread serves.
thread_local std::atomic<bool>* t_settled = nullptr;

}  // namespace

Acceptor::Acceptor(int listener) : m_listener(listener), m_spare(openSpare()) {
    const int flags = fcntl(listener, F_GETFL);
    if (flags >= 0) fcntl(listener, F_SETFL, flags | O_NONBLOCK);
}

Acceptor::~Acceptor() {
    if (m_spare >= 0) close(m_spare);
}

Acceptor::Result Acceptor::next(int& fd, const std::string& refusal) {
    for (;;) {
        fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            if (m_spare < 0) m_spare = openSpare();
            if (m_spare >= 0) return kConnection;
            // The reserve comes first: without it the next client could not even be told why it waits.
            refuseConnection(fd, refusal);
            fd = -1;
            m_spare = openSpare();
            return kRefused;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED:  // the client left before it was taken: the next one may wait
        case EPROTO:
            continue;
        case EAGAIN:
            return kNone;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            break;
        default:
            return kBackOff;
        }
        if (m_spare < 0) m_spare = openSpare();
        if (m_spare < 0) return kBackOff;
        close(m_spare);
        m_spare = -1;
        fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int why = errno;
            m_spare = openSpare();
            return why == EAGAIN ? kNone : kBackOff;
        }
        refuseConnection(fd, refusal);
        fd = -1;
        m_spare = openSpare();
        return kRefused;
    }
}

void refuseConnection(int fd, const std::string& bytes) {
    if (send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) { /* the client is gone */ }
    shutdown(fd, SHUT_WR);
    char drain[4096];
    for (int i = 0; i < 16 && recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0; ++i) {
    }
    close(fd);
}

AcceptLoop::AcceptLoop(int listener, AcceptRules rules)
    : m_listener(listener), m_rules(std::move(rules)), m_acceptor(listener),
      m_ended(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

AcceptLoop::~AcceptLoop() {
    closeAll();
    if (m_ended >= 0) close(m_ended);
}

void AcceptLoop::reap() {
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            close((*it)->fd);
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void AcceptLoop::settle() {
    if (t_settled) *t_settled = true;
}

bool AcceptLoop::cutOne() {
    if (!m_rules.cutUnsettled || m_open >= 2 * m_rules.maxConnections) return false;
    for (auto& worker : m_workers)  // the oldest first
        if (!worker->done && !worker->cut && !worker->settled) {
            worker->cut = true;
            shutdown(worker->fd, SHUT_RDWR);
            return true;
        }
    return false;
}

void AcceptLoop::run(const std::vector<int>& stops, const std::function<void(int fd)>& serve) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point resume;  // while backing off: when to watch the listener again
    bool backingOff = false;
    for (;;) {
        reap();
        std::vector<pollfd> watched;
        for (int stop : stops) watched.push_back({stop, POLLIN, 0});
        watched.push_back({m_ended, POLLIN, 0});
        watched.push_back({backingOff ? -1 : m_listener, POLLIN, 0});
        int timeout = -1;
        if (backingOff) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(resume - Clock::now()).count();
            timeout = left > 0 ? static_cast<int>(left) + 1 : 0;
        }
        if (poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) return;
        for (size_t i = 0; i < stops.size(); ++i)
            if (watched[i].revents) return;
        uint64_t ended = 0;
        if (read(m_ended, &ended, sizeof ended) < 0) { /* nothing ended since the last turn */ }
        if (backingOff) {
            if (Clock::now() < resume) continue;
            backingOff = false;
        }
        if (!(watched.back().revents & POLLIN)) continue;
        for (bool more = true; more;) {
            int fd = -1;
            switch (m_acceptor.next(fd, m_rules.shortage)) {
            case Acceptor::kConnection:
                // A connection whose serve has returned no longer counts, reaped or not.
                if (m_open >= m_rules.maxConnections && !cutOne()) {
                    refuseConnection(fd, m_rules.busy);
                    break;
                }
                m_workers.emplace_back(new Worker);
                ++m_open;
                try {
                    Worker& worker = *m_workers.back();
                    worker.fd = fd;
                    worker.thread = std::thread([this, &worker, serve] {
                        t_settled = &worker.settled;
                        serve(worker.fd);
                        worker.done = true;
                        --m_open;
                        const uint64_t one = 1;
                        if (write(m_ended, &one, sizeof one) < 0) { /* the counter is full: the loop is awake */ }
                    });
                } catch (const std::system_error&) {
                    // No thread to be had: as short of resources as a missing descriptor.
                    m_workers.pop_back();
                    --m_open;
                    refuseConnection(fd, m_rules.shortage);
                }
                break;
            case Acceptor::kRefused:
                break;
            case Acceptor::kNone:
                more = false;
                break;
            case Acceptor::kBackOff:
                backingOff = true;
                resume = Clock::now() + Acceptor::backOffTime();
                more = false;
                break;
            }
        }
    }
}

void AcceptLoop::closeAll() {
    for (auto& worker : m_workers)
        if (!worker->done) shutdown(worker->fd, SHUT_RDWR);
    for (auto& worker : m_workers) {
        worker->thread.join();
        close(worker->fd);
    }
    m_workers.clear();
}

}  // namespace sensorsim
