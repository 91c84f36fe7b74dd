#include "admission/listeners.h"

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "admission/connect_back_limiter.h"
#include "link/handshake.h"
#include "debug_line.h"
#include "net/socket_error.h"
#include "node/node_state.h"
#include "zf_log.h"

namespace quorl {

namespace {

// The handshake's failures carry their cause in their text (link/handshake.cpp).
std::string refusal_cause(const std::string& what) {
    if (what.find("key not found") != std::string::npos) return "unknown user";
    if (what.find("repeated opening") != std::string::npos) return "replayed opening";
    if (what.find("link refused") != std::string::npos) return "too many links";
    if (what.find("Error receiving packet") != std::string::npos) return "failed";
    return "other";
}

// Handshake on this thread (a worker), then into the table (which starts the link thread).
// A handshake that was made to give way meanwhile (interrupter) does not enter the table.
void accept_link(Quorl& node, std::unique_ptr<net::Socket> socket, bcast_data_t bcast,
                 const std::shared_ptr<net::Interrupter>& interrupter, const char* where) {
    LinkTable& links = NodeInternals::links(node);
    try {
        LinkIds::Held reserved = links.reserve_id(LinkTable::id_kind::accepted);
        const conn_id_t id = reserved.id();
        auto link = std::make_unique<SuperConnection>(node, std::move(socket), std::move(reserved),
                                                      false, std::move(bcast));
        if (interrupter && !interrupter->disarm())
            throw std::runtime_error("the handshake gave way to a waiting connection");
        node.add_connection(id, link.release());
        NodeInternals::count_admission(node, "");
    } catch (const LinkPolicyRefusal& e) {
        NodeInternals::count_admission(node, "link policy");
        // The one line this side gives for it; the peer may have been told nothing (a
        // described opening has no way back for a refusal).
        ZF_LOGW("link refused: %s", e.what());
    } catch (const std::exception& e) {
        // A handshake made to give way fails as its peer's end would: the interrupter tells.
        const bool gave_way = interrupter && !interrupter->disarm();
        NodeInternals::count_admission(node, gave_way ? "gave way" : refusal_cause(e.what()));
        QUORL_LOGD(where, "Error creating and/or initializing connection in %s", where);
        QUORL_LOGD(where, "%s", e.what());
    }
}

// What a worker needs for one handshake; whatever is left of it (the accepted socket) is
// closed when the last copy of the job goes, run or not.
struct PendingHandshake {
    std::unique_ptr<net::Socket> socket;
    bcast_data_t bcast;
    std::optional<ConnectBackLimiter::Ticket> ticket;  // a broadcast's place, until it ends
};

// The listener only hands over: the handshake runs on one of the node's workers under a
// place of origin, or, past the bounds of handshakes in flight and waiting, not at all.
// An accepted connection may be made to give way while it has not ended its handshake; a
// connect-back, whose socket the worker makes, never is (the limiter bounds those).
void hand_over(Quorl& node, const AcceptPool::Origin& origin, PendingHandshake pending,
               const char* where) {
    auto shared = std::make_shared<PendingHandshake>(std::move(pending));
    AcceptPool::Handshake handshake;
    std::shared_ptr<net::Interrupter> interrupter;
    if (shared->socket) {
        interrupter = shared->socket->interrupter();
        handshake.interrupt = [interrupter] { interrupter->interrupt(); };
        // Read only while the handshake waits, before the worker takes the socket.
        handshake.received = [shared] { return shared->socket->bytes_waiting(); };
    } else {
        const std::size_t datagram = shared->bcast.data.size();
        handshake.received = [datagram] { return datagram; };
    }
    handshake.job = [&node, shared, interrupter, where] {
        accept_link(node, std::move(shared->socket), std::move(shared->bcast), interrupter, where);
    };
    if (!NodeInternals::threads(node).run_handshake(origin, std::move(handshake))) {
        NodeInternals::count_admission(node, "busy");
        QUORL_LOGD(where, "too many handshakes in flight, dropped one with %s",
                   origin.address.c_str());
    }
}

// A peer address and its /24, whose addresses one host can hold all at once.
AcceptPool::Origin origin_of(uint32_t network_order) {
    const auto* b = reinterpret_cast<const uint8_t*>(&network_order);
    AcceptPool::Origin origin;
    origin.prefix = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]);
    origin.address = origin.prefix + "." + std::to_string(b[3]);
    origin.prefix += ".0/24";
    return origin;
}

// Accept errors that say nothing about the listening socket itself: a connection that
// went before it was taken, or descriptors or memory short for a while.
bool passing_accept_error(int code) {
    return code == ECONNABORTED || code == EPROTO || code == EMFILE || code == ENFILE ||
           code == ENOBUFS || code == ENOMEM;
}

// Datagrams that may make this server connect back: see connect_back_limiter.h.
constexpr double CONNECT_BACKS_PER_SECOND = 5;
constexpr int CONNECT_BACK_BURST = 5;
constexpr int CONNECT_BACKS_IN_FLIGHT = 8;
constexpr std::size_t CONNECT_BACK_SOURCES = 4096;

// Runs one step of a listener at a time (step returns false to stop) until its socket
// fails or the node goes away; the node's destructor wakes the socket through threads.
template <typename Step>
void serve(NodeThreads& threads, NodeThreads::listener which, net::Socket& socket, Step step) {
    if (!threads.register_listener(which, &socket)) return;
    try {
        while (!threads.stopping() && step()) {
        }
    } catch (const std::exception& e) {
        if (!threads.stopping()) std::cerr << "Caught exception: " << e.what() << std::endl;
    }
    threads.unregister_listener(which);
}

}  // namespace

void main_thread_function(void* arg) {
    Quorl& node = *static_cast<Quorl*>(arg);
    NodeThreads& threads = NodeInternals::threads(node);
    QUORL_LOGD("main_thread_function", "Creating TCP listen socket...");
    try {
        net::Socket listener(net::Socket::Kind::tcp);
        listener.set_reuseaddr();
        listener.bind(node.adapter_addr(), node.port());
        if (!listener.set_keepalive_nodelay()) {
            std::cerr << "Could not set socket options." << std::endl;
            return;
        }
        listener.listen(net::max_backlog());
        serve(threads, NodeThreads::tcp_listener, listener, [&] {
            PendingHandshake pending;
            try {
                pending.socket = std::make_unique<net::Socket>(listener.accept());
            } catch (const net::SocketError& e) {
                if (threads.stopping() || !passing_accept_error(e.code())) throw;
                QUORL_LOGD("main_thread_function", "%s", e.what());
                sleep_ms(10);  // descriptors short: give the links a moment to end
                return true;
            }
            start_handshake_deadline(*pending.socket);
            const AcceptPool::Origin origin = origin_of(pending.socket->peer_ipv4());
            hand_over(node, origin, std::move(pending), "main_thread");
            return true;
        });
    } catch (const std::exception& e) {
        std::cerr << "Caught exception: " << e.what() << std::endl;
    }
}

void broadcast_thread_function(void* arg) {
    Quorl& node = *static_cast<Quorl*>(arg);
    NodeThreads& threads = NodeInternals::threads(node);
    QUORL_LOGD("broadcast_thread_function", "Creating UDP listen socket...");
    ConnectBackLimiter limiter(CONNECT_BACKS_PER_SECOND, CONNECT_BACK_BURST,
                               CONNECT_BACKS_IN_FLIGHT, CONNECT_BACK_SOURCES);
    try {
        net::Socket udp(net::Socket::Kind::udp);
        udp.set_broadcast();
        udp.bind(node.adapter_addr(), node.port());
        serve(threads, NodeThreads::broadcast_listener, udp, [&] {
            bcast_data_t bcast;
            bcast.data.resize(48);
            const std::size_t n =
                udp.receive_from(bcast.data.data(), bcast.data.size(), bcast.addr);
            if (threads.stopping()) return false;
            if (bcast.addr.empty()) {
                QUORL_LOGD("broadcast_thread_function", "unknown address family");
                return false;
            }
            bcast.data.resize(n);
            QUORL_LOGD("broadcast_thread_function", "received broadcast from %s, size = %lu",
                       bcast.addr.c_str(), static_cast<unsigned long>(n));
            const char* why = "";
            auto ticket =
                limiter.admit(bcast.addr, bcast.data, ConnectBackLimiter::clock::now(), why);
            if (!ticket) {
                QUORL_LOGD("broadcast_thread_function", "broadcast from %s dropped: %s",
                           bcast.addr.c_str(), why);
                return true;
            }
            // The limiter's bounds are those of connect-backs; a TCP client of the same
            // address keeps its own.
            AcceptPool::Origin origin;
            origin.address = "broadcast " + ticket->key();
            origin.prefix = origin.address;
            PendingHandshake pending;
            pending.bcast = std::move(bcast);
            pending.ticket.emplace(std::move(*ticket));
            hand_over(node, origin, std::move(pending), "broadcast_thread");
            return true;
        });
    } catch (const std::exception& e) {
        std::cerr << "Caught exception: " << e.what() << std::endl;
    }
}

}  // namespace quorl
