/*
 * Runs the node's two listening loops, one accepting TCP connections and one receiving UDP
 * broadcasts on the same address and port. Both pass what arrives to accept_link_async, which
 * builds the link on a detached thread, or on the listener's own thread when too many handshakes
 * are running. serve() registers the socket with the node's threads for as long as the loop runs,
 * so that shutdown can wake a blocked call.
 */
#include "listeners.h"

#include <iostream>
#include <stdexcept>
#include <thread>

#include "log_helper.h"
#include "node_state.h"

namespace quorl {

namespace {

// Handshake on this thread, then into the table (which starts the link thread).
void accept_link(Quorl& node, std::unique_ptr<net::Socket> socket, bcast_data_t bcast,
                 const char* where) {
    LinkTable& links = NodeInternals::links(node);
    try {
        std::unique_ptr<Countable> reserved;
        {
            // The table is locked only while the id is reserved: building the link below can wait
            // on the peer, and other users of the table must not wait with it.
            const auto lock = links.lock();
            reserved = links.reserve_id(lock, LinkTable::id_kind::accepted);
        }
        const conn_id_t id = reserved->id();
        auto link =
            std::make_unique<SuperConnection>(node, std::move(socket), id, false, std::move(bcast));
        // Ownership of the link passes to add_connection as a raw pointer.
        node.add_connection(id, link.release());
    } catch (const std::exception& e) {
        // A failed link ends here with a log line. Letting the exception out would stop the
        // listener when run inline, or terminate the process when run on a detached thread.
        QUORL_LOG(where, "Error creating and/or initializing connection in " << where);
        QUORL_LOG(where, e.what());
    }
}

// Accepted handshakes run on threads of their own, so a silent or slow client never
// holds up the listener; past this many at once the listener runs them itself.
constexpr int MAX_PARALLEL_HANDSHAKES = 32;

void accept_link_async(Quorl& node, std::unique_ptr<net::Socket> socket, bcast_data_t bcast,
                       const char* where) {
    NodeThreads& threads = NodeInternals::threads(node);
    // A refusal means that no handshake was counted, so the inline path does not call
    // handshake_done().
    if (!threads.start_handshake(MAX_PARALLEL_HANDSHAKES)) {
        accept_link(node, std::move(socket), std::move(bcast), where);
        return;
    }
    std::thread([&node, &threads, s = socket.release(), b = std::move(bcast), where]() mutable {
        accept_link(node, std::unique_ptr<net::Socket>(s), std::move(b), where);
        // This comes after the last work on the node, which the thread holds only by reference.
        threads.handshake_done();
    }).detach();
}

// Runs one step of a listener at a time (step returns false to stop) until its socket
// fails or the node goes away; the node's destructor wakes the socket through threads.
template <typename Step>
void serve(NodeThreads& threads, NodeThreads::listener which, net::Socket& socket, Step step) {
    if (!threads.register_listener(which, &socket)) return;
    try {
        while (!threads.stopping() && step()) {
        }
    } catch (const std::exception& e) {
        // During shutdown the woken socket call is expected to fail, so the error is printed only
        // when the node is not stopping.
        if (!threads.stopping()) std::cerr << "Caught exception: " << e.what() << std::endl;
    }
    // Both ways out of the loop pass here while the caller's socket still exists, so threads does
    // not keep a pointer to a destroyed one.
    threads.unregister_listener(which);
}

}  // namespace

void main_thread_function(void* arg) {
    Quorl& node = *static_cast<Quorl*>(arg);
    NodeThreads& threads = NodeInternals::threads(node);
    QUORL_LOG("main_thread_function", "Creating TCP listen socket...");
    try {
        net::Socket listener(net::Socket::Kind::tcp);
        // Address reuse has an effect only when set before bind().
        listener.set_reuseaddr();
        listener.bind(node.adapter_addr(), node.port());
        if (!listener.set_keepalive_nodelay()) {
            std::cerr << "Could not set socket options." << std::endl;
            return;
        }
        listener.listen(net::max_backlog());
        serve(threads, NodeThreads::tcp_listener, listener, [&] {
            auto accepted = std::make_unique<net::Socket>(listener.accept());
            accept_link_async(node, std::move(accepted), {}, "main_thread");
            return true;
        });
    } catch (const std::exception& e) {
        std::cerr << "Caught exception: " << e.what() << std::endl;
    }
}

void broadcast_thread_function(void* arg) {
    Quorl& node = *static_cast<Quorl*>(arg);
    NodeThreads& threads = NodeInternals::threads(node);
    QUORL_LOG("broadcast_thread_function", "Creating UDP listen socket...");
    try {
        net::Socket udp(net::Socket::Kind::udp);
        udp.set_broadcast();
        udp.bind(node.adapter_addr(), node.port());
        serve(threads, NodeThreads::broadcast_listener, udp, [&] {
            bcast_data_t bcast;
            bcast.data.resize(48);
            const std::size_t n =
                udp.receive_from(bcast.data.data(), bcast.data.size(), bcast.addr);
            // A receive woken by shutdown can return normally instead of throwing, so stopping is
            // tested again before the result is used as a broadcast.
            if (threads.stopping()) return false;
            if (bcast.addr.empty()) {
                QUORL_LOG("broadcast_thread_function", "unknown address family");
                return false;
            }
            bcast.data.resize(n);
            QUORL_LOG("broadcast_thread_function",
                      "received broadcast from " << bcast.addr << ", size = " << n);
            // There is no socket for a broadcast; the sender's address and bytes travel in bcast
            // instead. The TCP path does the reverse, with a socket and an empty bcast.
            accept_link_async(node, nullptr, std::move(bcast), "broadcast_thread");
            return true;
        });
    } catch (const std::exception& e) {
        std::cerr << "Caught exception: " << e.what() << std::endl;
    }
}

}  // namespace quorl
