// The accept loop of sensorsim's servers (the socket server, the HTTP services): one thread per connection,
// a cap on connections, and no busy loop when the process runs out of descriptors.
#ifndef SENSORSIM_ACCEPT_H
#define SENSORSIM_ACCEPT_H

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sensorsim {

// Takes the waiting connections of a listening socket (made non-blocking here). When no descriptor is left
// (EMFILE, ENFILE) a descriptor kept in reserve is let go for the moment it takes to accept the waiting
// client, tell it why it is refused and close it again: the listener's queue empties instead of staying
// readable, which would turn the caller's poll into a busy loop. When even that fails the caller stops
// watching the listener for backOffTime() and reaps its finished connections meanwhile.
class Acceptor {
public:
    explicit Acceptor(int listener);
    ~Acceptor();
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    enum Result {
        kConnection,  // `fd` is a new connection: blocking, close-on-exec
        kNone,        // nobody waits now
        kRefused,     // a client was accepted for want of descriptors, sent `refusal` and closed
        kBackOff,     // nothing could be accepted: stop watching the listener for backOffTime()
    };
    Result next(int& fd, const std::string& refusal);

    static std::chrono::milliseconds backOffTime() { return std::chrono::milliseconds(100); }

private:
    int m_listener;
    int m_spare = -1;
};

// Sends `bytes` to a client that is being turned away, without waiting for it, and closes the connection:
// what the client sent meanwhile is read away first, so that a TCP close does not become a reset that would
// take the answer with it.
void refuseConnection(int fd, const std::string& bytes);

struct AcceptRules {
    size_t maxConnections = 64;
    std::string busy;      // what a client over the cap is sent before its connection is closed
    std::string shortage;  // what a client is sent when no descriptor is left to serve it
    // At the cap, the oldest connection that has not settled (see AcceptLoop::settle) is cut to make room for
    // the new one, so that clients that never prove themselves cannot keep out one that does. At most as
    // many again as the cap are cut and not yet ended at once.
    bool cutUnsettled = false;
};

// Serves a listener's clients, each on a thread of its own, until a stop descriptor becomes readable.
// Connections that ended are joined at every turn of the loop, whether or not a new one came.
class AcceptLoop {
public:
    AcceptLoop(int listener, AcceptRules rules);
    ~AcceptLoop();  // closeAll()
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    // Runs serve(fd) on a thread per connection; returns once one of `stops` is readable (it is not read).
    // serve must return once its socket is shut down; the loop closes the socket after it.
    void run(const std::vector<int>& stops, const std::function<void(int fd)>& serve);
    // Shuts every open connection down and joins its thread. Called on the thread that runs the loop.
    void closeAll();
    // The connections being served now (from any thread).
    size_t open() const { return m_open; }
    // From a connection's serve: its client has proved itself, and the connection is not cut to make room.
    static void settle();

private:
    struct Worker {
        int fd = -1;
        std::atomic<bool> done{false};
        std::atomic<bool> settled{false};
        bool cut = false;  // shut down to make room
        std::thread thread;
    };
    void reap();
    bool cutOne();

    int m_listener;
    AcceptRules m_rules;
    Acceptor m_acceptor;
    int m_ended = -1;  // an eventfd each finished connection counts up
    std::atomic<size_t> m_open{0};  // counted down as a connection's serve returns, before it is reaped
    std::list<std::unique_ptr<Worker>> m_workers;
};

}  // namespace sensorsim

#endif
