// The workers that run a server's accepted handshakes and broadcast connect-backs, so
// that its listeners only accept and hand over. Each handshake holds a place of its peer's
// address, of the address's prefix and of the whole for as long as it runs. Past those
// bounds it waits in a small waiting room (so that one host's honest burst is taken in
// turn rather than refused), whose places are bounded the same three ways.
//
// Anyone can open connections from many addresses and then say nothing, or a byte now
// and then, so who waits and who gives way follows what a connection has sent:
// - a free place goes to the waiting connection with the most bytes received (the oldest
//   first among equals): one that sent its opening at once goes before those that sent
//   little or nothing, whatever their number;
// - when such a connection finds no place, a handshake that has run longer than the grace
//   time without ending gives way to it (its socket is shut down): stalled handshakes hold
//   places only while nobody with more to say is waiting;
// - a newcomer that finds the waiting room full takes the place of the connection with the
//   fewest bytes received (the oldest first) of its own address, of its own prefix or, when
//   the whole is full, of the prefix and address that hold the most waiting places (a
//   newcomer's bytes may still be on their way, so it is not judged by them yet).
// Workers start as the handshakes in flight need them, never more than the total bound, and
// wait for the next handshake when theirs is done.
#ifndef KORVEX_QUORL_ACCEPT_POOL_H
#define KORVEX_QUORL_ACCEPT_POOL_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorl {

class AcceptPool {
public:
    using clock = std::chrono::steady_clock;

    struct Bounds {
        int per_address = 4;  // handshakes in flight
        int per_prefix = 16;
        int total = 32;
        int waiting_per_address = 32;  // connections waiting for a place
        int waiting_per_prefix = 64;
        int waiting_total = 256;
        // How long a handshake runs before it gives way to a waiting one that has sent more.
        std::chrono::milliseconds grace{500};
        // How often the bytes that waiting connections have received are looked at anew.
        std::chrono::milliseconds look_again{20};
    };

    // Where a handshake comes from: its peer address and that address's prefix.
    struct Origin {
        std::string address;
        std::string prefix;
    };

    // One handshake: the job a worker runs (it must not throw; what it throws is dropped),
    // how many bytes its peer has sent so far, and how to end it from outside (none: it
    // never gives way). Both functions are called under the pool's lock and must be quick.
    struct Handshake {
        std::function<void()> job;
        std::function<std::size_t()> received;
        std::function<void()> interrupt;
    };

    explicit AcceptPool(Bounds bounds);
    ~AcceptPool();
    AcceptPool(const AcceptPool&) = delete;
    AcceptPool& operator=(const AcceptPool&) = delete;

    // Hands the handshake to a worker under a place of origin, or to the waiting room when
    // there is none now. False when it is refused (see above), the pool is stopping or no
    // worker could start: the handshake is then dropped unrun before this returns.
    bool run(const Origin& origin, Handshake handshake);
    // Refuses new handshakes, drops those not yet started (waiting ones too), waits for the
    // running ones, joins the workers. Idempotent.
    void stop();
    // Workers started so far.
    int workers() const;

private:
    struct Waiting {
        Origin origin;
        Handshake handshake;
        std::size_t received = 0;  // as last looked at
    };
    struct Running {
        Origin origin;
        clock::time_point started;
        std::function<void()> interrupt;
        bool interrupted = false;
    };
    enum class scope { address, prefix, total };
    using waiting_list = std::list<Waiting>;

    void work();
    void watch();
    // Which bound keeps origin out of a place, if any.
    bool has_place_locked(const Origin& origin, scope& binding) const;
    // Queues the handshake for a worker under a new place; false when no worker could start.
    bool start_locked(const Origin& origin, Handshake& handshake);
    void end_locked(uint64_t id);
    // Gives free places to the waiting connections that have sent the most, and makes
    // stalled handshakes give way; returns when the watcher must look again.
    clock::time_point admit_waiting_locked(bool look_at_sockets);
    // Makes the oldest handshake within binding of origin that has run past the grace time
    // give way; false when none has yet (next_look then says when one will have).
    bool give_way_locked(const Origin& origin, scope binding, clock::time_point now,
                         clock::time_point& next_look);
    // The waiting connection that a newcomer of origin would replace; end() when none.
    waiting_list::iterator waiting_victim_locked(const Origin& origin);
    void count(std::map<std::string, int>& counts, const std::string& key, int change);

    const Bounds bounds_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;          // workers
    std::condition_variable wake_watcher_;  // the watcher
    std::deque<std::pair<uint64_t, std::function<void()>>> queue_;
    std::vector<std::thread> workers_;
    std::thread watcher_;
    std::map<uint64_t, Running> running_;  // queued or running, by start order
    std::map<std::string, int> running_by_address_, running_by_prefix_;
    waiting_list waiting_;  // oldest first
    std::map<std::string, int> waiting_by_address_, waiting_by_prefix_;
    uint64_t next_id_ = 0;
    bool stopping_ = false;
};

}  // namespace quorl

#endif
