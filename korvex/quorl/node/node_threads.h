// What a node's destructor must end or wait for: the sockets its listener threads block
// on, the workers that run accepted handshakes (accept_pool.h), and the link threads
// (link_thread_pool.h).
#ifndef KORVEX_QUORL_NODE_THREADS_H
#define KORVEX_QUORL_NODE_THREADS_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "admission/accept_pool.h"
#include "node/link_thread_pool.h"
#include "net/socket.h"

namespace quorl {

// Accepted handshakes and broadcast connect-backs in flight at once, from one peer
// address, from its /24 and in all; past them a connection waits for a place (at most the
// waiting bounds, so that one host's burst is taken in turn), and past those it takes the
// place of one that sent less, or is closed unread. A handshake that has not ended within
// the grace time gives way to a waiting connection that has sent more (accept_pool.h).
constexpr int HANDSHAKES_PER_PEER = 4;
constexpr int HANDSHAKES_PER_PREFIX = 16;
constexpr int HANDSHAKES_IN_FLIGHT = 32;
constexpr int HANDSHAKES_WAITING_PER_PEER = 32;
constexpr int HANDSHAKES_WAITING_PER_PREFIX = 64;
constexpr int HANDSHAKES_WAITING = 256;
constexpr std::chrono::milliseconds HANDSHAKE_GRACE{500};

// Link threads kept waiting for the next link once theirs has ended, and for how long.
constexpr std::size_t LINK_THREADS_KEPT = 64;
constexpr std::chrono::milliseconds LINK_THREAD_KEPT_FOR{2000};

class NodeThreads {
public:
    NodeThreads();

    enum listener { tcp_listener = 0, broadcast_listener = 1 };

    // Registers the socket a listener blocks on, so that stop_listeners can wake it;
    // false when the node is already going away.
    bool register_listener(listener which, net::Socket* socket);
    void unregister_listener(listener which);
    bool stopping() const;
    // From now on stopping() is true; every registered listener socket is shut down.
    void stop_listeners();

    // Runs one handshake from origin on a worker, now or once it has a place; false, with
    // it dropped, when it is refused a place in the waiting room or the node is going away.
    bool run_handshake(const AcceptPool::Origin& origin, AcceptPool::Handshake handshake);
    // Lets the running handshakes end and refuses new ones.
    void wait_for_handshakes();

    // Runs body, a link's whole life, on a link thread; throws when no thread can start.
    void run_link(std::function<void()> body);
    void link_thread_started();
    // The last touch of the node by a link's body: the node may be gone once it returns.
    void link_thread_done();
    // Waits for every link's body to end, then for the link threads themselves.
    void wait_for_link_threads();

private:
    // Both under threads_mutex_; counters of threads the destructor waits for.
    void count_down(int& counter);
    void wait_for_zero(const int& counter);

    mutable std::mutex listeners_mutex_;
    bool stopping_ = false;
    net::Socket* listening_[2] = {nullptr, nullptr};

    std::mutex threads_mutex_;
    std::condition_variable threads_done_;
    int link_threads_ = 0;

    AcceptPool handshakes_;
    LinkThreadPool link_threads_pool_;
};

}  // namespace quorl

#endif
