// What a node's destructor must end or wait for: the sockets its listener threads block
// on, accepted handshakes still running on threads of their own, and the link threads.
#ifndef KORVEX_QUORL_NODE_THREADS_H
#define KORVEX_QUORL_NODE_THREADS_H

#include <condition_variable>
#include <mutex>

#include "net/socket.h"

namespace quorl {

class NodeThreads {
public:
    enum listener { tcp_listener = 0, broadcast_listener = 1 };

    // Registers the socket a listener blocks on, so that stop_listeners can wake it;
    // false when the node is already going away.
    bool register_listener(listener which, net::Socket* socket);
    void unregister_listener(listener which);
    bool stopping() const;
    // From now on stopping() is true; every registered listener socket is shut down.
    void stop_listeners();

    // Counts one more accepted handshake on a thread of its own; false (nothing counted)
    // when limit are running already.
    bool start_handshake(int limit);
    void handshake_done();
    void wait_for_handshakes();

    void link_thread_started();
    // The last touch of the node by a link thread: the node may be gone once it returns.
    void link_thread_done();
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
    int handshakes_ = 0;
};

}  // namespace quorl

#endif
