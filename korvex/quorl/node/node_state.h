// The private part of a node: settings shared with its threads, the link table, the
// listener threads and what the destructor needs to end them; and the one narrow way in
// for the node's own threads.
#ifndef KORVEX_QUORL_NODE_STATE_H
#define KORVEX_QUORL_NODE_STATE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "keydb/key_db.h"
#include "link/random_pool.h"
#include "node/link_table.h"
#include "node/node_threads.h"
#include "quorl.h"
#include "admission/link_bounds.h"
#include "admission/replay_cache.h"

namespace quorl {

struct QuorlState {
    explicit QuorlState(const std::string& key_file) : db(key_file) {}

    std::atomic<disc_notifier_t> notifier{nullptr};
    std::atomic<timed_data_handler_t> timed_handler{nullptr};
    std::atomic<bool> calls{false};  // new links take calls (Quorl::enable_calls)

    std::unique_ptr<std::thread> tcp_listener, broadcast_listener;
    LinkTable links;
    std::mutex broadcast_mutex;  // one broadcast handshake at a time: each listens on the port

    mutable std::mutex settings_mutex;  // the adapter address
    std::string adapter;
    // The longest packet body a peer may send on links made from now on.
    std::atomic<std::size_t> largest_packet{LARGEST_PACKET_UNBOUNDED};

    KeyDb db;
    NodeThreads threads;
    ReplayCache openings;  // accepted opening IVs, against replayed links
    std::shared_ptr<LinkBounds> link_bounds = std::make_shared<LinkBounds>();

    mutable std::mutex admission_mutex;
    AdmissionCounts admission;

    // One generator for all the node's handshakes: seeding one from the system for every
    // link costs more than the rest of the handshake's preparation.
    std::mutex random_mutex;
    RandomPool random;
};

// What the listener and link threads may reach of their node beyond its public members.
class NodeInternals {
public:
    static LinkTable& links(Quorl& node) { return node.state_->links; }
    static NodeThreads& threads(Quorl& node) { return node.state_->threads; }
    static ReplayCache& openings(Quorl& node) { return node.state_->openings; }
    static bool calls(Quorl& node) { return node.state_->calls; }
    static bool stamps(Quorl& node) { return node.state_->timed_handler != nullptr; }
    static LinkBounds& link_bounds(Quorl& node) { return *node.state_->link_bounds; }
    // Counts one accepted link (cause empty) or one refused for cause.
    static void count_admission(Quorl& node, const std::string& cause) {
        std::lock_guard<std::mutex> lock(node.state_->admission_mutex);
        if (cause.empty())
            ++node.state_->admission.accepted;
        else
            ++node.state_->admission.refused[cause];
    }
    static void random_block(Quorl& node, uint8_t* out, std::size_t n) {
        std::lock_guard<std::mutex> lock(node.state_->random_mutex);
        node.state_->random.fill(out, n);
    }
};

}  // namespace quorl

#endif
