// Each link's requests run in arrival order on a thread of the link's own, for the links
// whose exchanges may outlast the client's wait. The node's link thread only queues them
// with the frame's receive time, so a request that waits behind a slow exchange keeps its
// true age: its reply can be dropped once the client no longer waits for it, instead of
// being taken for the answer to a later request.
//
// At most kRequestsWaiting requests wait on one link: past them the link thread waits for
// room, so the node stops reading that link (its client's sends stall) and a client that
// floods requests, or never reads its replies, holds that much memory and no more.
#ifndef OVRA_SERVER_LINK_QUEUES_H
#define OVRA_SERVER_LINK_QUEUES_H

#include "types.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ovra {

using Clock = std::chrono::steady_clock;

// Requests queued on one link, not counting the one that runs. An honest client has one
// request out at a time.
constexpr size_t kRequestsWaiting = 64;

class LinkQueues {
public:
    using Work = std::function<void(quorl::conn_id_t link, const std::vector<uint8_t>& packet,
                                    Clock::time_point arrival)>;

    explicit LinkQueues(Work work) : work_(std::move(work)) {}
    ~LinkQueues() { end_all(); }
    LinkQueues(const LinkQueues&) = delete;
    LinkQueues& operator=(const LinkQueues&) = delete;

    // Queues packet for link, received at arrival; waits while the link has
    // kRequestsWaiting queued already. Ignored once end_all has run or the link's queue ends.
    void post(quorl::conn_id_t link, std::vector<uint8_t> packet, Clock::time_point arrival);
    // Whether link has a queue (it keeps it until it ends, so that its order holds).
    bool holds(quorl::conn_id_t link);
    // The link has ended: drops what it still has queued and waits for the request that
    // runs (at most one exchange).
    void end(quorl::conn_id_t link);
    // Ends every link's queue; later posts are ignored.
    void end_all();

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable ready;  // a request, or the end
        std::condition_variable room;   // a place in requests, or the end
        std::deque<std::pair<Clock::time_point, std::vector<uint8_t>>> requests;
        bool ending = false;
        std::thread worker;
    };

    void run(quorl::conn_id_t link, Queue& queue);
    static void stop(Queue& queue);

    const Work work_;
    std::mutex mutex_;
    bool closed_ = false;
    std::map<quorl::conn_id_t, std::shared_ptr<Queue>> queues_;
};

}  // namespace ovra

#endif
