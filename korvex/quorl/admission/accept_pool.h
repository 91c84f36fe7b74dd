// The workers that run a server's accepted handshakes and broadcast connect-backs, so
// that its listeners only accept and hand over. Each handshake holds a place of its peer's
// address for as long as it runs (peer_slots.h). A handshake past those bounds waits for a
// place in a small waiting room of its peer (so that one host's honest burst is taken in
// turn rather than refused); past the waiting room's bounds too, the listener closes the
// connection unread. Workers start as the handshakes in flight need them, never more than
// the total bound, and wait for the next handshake when theirs is done.
#ifndef KORVEX_QUORL_ACCEPT_POOL_H
#define KORVEX_QUORL_ACCEPT_POOL_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "admission/peer_slots.h"

namespace quorl {

class AcceptPool {
public:
    using Job = std::function<void()>;

    // At most per_peer jobs of one peer and total jobs in all run at once; at most
    // waiting_per_peer of one peer and waiting_total in all wait for a place.
    AcceptPool(int per_peer, int total, int waiting_per_peer = 0, int waiting_total = 0);
    ~AcceptPool();
    AcceptPool(const AcceptPool&) = delete;
    AcceptPool& operator=(const AcceptPool&) = delete;

    // Hands job to a worker under a place of peer, or to the waiting room when there is
    // no place now. False when the waiting room is full too, the pool is stopping or no
    // worker could start: job is then dropped unrun before this returns. A job must not
    // throw; what it throws is dropped.
    bool run(const std::string& peer, Job job);
    // Refuses new jobs, drops those not yet started (waiting ones too), waits for the running ones,
    // joins the workers. Idempotent.
    void stop();
    // Workers started so far.
    int workers() const;

private:
    void work();
    // Queues job for a worker under a place already taken; false when no worker could start.
    bool queue_locked(const std::string& peer, Job& job);
    // Moves waiting jobs whose peers have a place now to the queue.
    void admit_waiting_locked();

    PeerSlots slots_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::string, Job>> queue_;
    std::vector<std::thread> workers_;
    const std::size_t waiting_per_peer_;
    const std::size_t waiting_total_;
    std::map<std::string, std::deque<Job>> waiting_room_;
    std::size_t waiting_count_ = 0;  // jobs in the waiting room
    int busy_ = 0;                   // jobs queued or running
    bool stopping_ = false;
};

}  // namespace quorl

#endif
