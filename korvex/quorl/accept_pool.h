// The workers that run a server's accepted handshakes and broadcast connect-backs, so
// that its listeners only accept and hand over. Each handshake holds a place of its peer's
// address for as long as it runs (peer_slots.h); past the bounds the listener closes the
// connection unread. Workers start as the handshakes in flight need them, never more than
// the total bound, and wait for the next handshake when theirs is done.
#ifndef KORVEX_QUORL_ACCEPT_POOL_H
#define KORVEX_QUORL_ACCEPT_POOL_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "peer_slots.h"

namespace quorl {

class AcceptPool {
public:
    using Job = std::function<void()>;

    AcceptPool(int per_peer, int total);
    ~AcceptPool();
    AcceptPool(const AcceptPool&) = delete;
    AcceptPool& operator=(const AcceptPool&) = delete;

    // Hands job to a worker under a place of peer. False when peer or the pool is at its
    // bound, the pool is stopping or no worker could start: job is then dropped unrun
    // before this returns. A job must not throw; what it throws is dropped.
    bool run(const std::string& peer, Job job);
    // Refuses new jobs, drops those not yet started, waits for the running ones, joins
    // the workers. Idempotent.
    void stop();
    // Workers started so far.
    int workers() const;

private:
    void work();

    PeerSlots slots_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::string, Job>> queue_;
    std::vector<std::thread> workers_;
    int busy_ = 0;  // jobs queued or running
    bool stopping_ = false;
};

}  // namespace quorl

#endif
