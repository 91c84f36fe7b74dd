// The threads of a node: the TCP listener and the broadcast listener of a server node,
// and one link thread per link that receives and dispatches its packets.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "connection.h"
#include "log_helper.h"
#include "node_state.h"
#include "remote_admin.h"

namespace quorl {

namespace {

// Process-wide, so two server nodes in one process never hand out the same id.
std::atomic<conn_id_t> listen_conn_id{1};

// Registers a listener's socket so the node's destructor can wake it; false when the
// node is already going away.
bool register_listener(QuorlState& st, int slot, net::Socket* s) {
    std::lock_guard<std::mutex> lock(st.listeners_mutex);
    if (st.stopping) return false;
    st.listening[slot] = s;
    return true;
}

void unregister_listener(QuorlState& st, int slot) {
    std::lock_guard<std::mutex> lock(st.listeners_mutex);
    st.listening[slot] = nullptr;
}

bool stopping(QuorlState& st) {
    std::lock_guard<std::mutex> lock(st.listeners_mutex);
    return st.stopping;
}

// Handshake on this thread, then into the table (which starts the link thread).
void accept_link(Quorl& node, std::unique_ptr<net::Socket> socket, bcast_data_t bcast, const char* where) {
    try {
        const auto reserved = reserve_listen_id(node);
        const conn_id_t id = reserved->id();
        auto link = std::make_unique<SuperConnection>(node, std::move(socket), id, false, std::move(bcast));
        node.add_connection(id, link.release());
    } catch (const std::exception& e) {
        QUORL_LOG(where, "Error creating and/or initializing connection in " << where);
        QUORL_LOG(where, e.what());
    }
}

// Accepted handshakes run on threads of their own, so a silent or slow client never
// holds up the listener; past this many at once the listener runs them itself.
constexpr int MAX_PARALLEL_HANDSHAKES = 32;

void accept_link_async(Quorl& node, std::unique_ptr<net::Socket> socket, bcast_data_t bcast, const char* where) {
    QuorlState& st = node.state();
    bool inline_handshake;
    {
        std::lock_guard<std::mutex> lock(st.threads_mutex);
        inline_handshake = st.handshakes >= MAX_PARALLEL_HANDSHAKES;
        if (!inline_handshake) ++st.handshakes;
    }
    if (inline_handshake) {
        accept_link(node, std::move(socket), std::move(bcast), where);
        return;
    }
    std::thread([&node, &st, s = socket.release(), b = std::move(bcast), where]() mutable {
        accept_link(node, std::unique_ptr<net::Socket>(s), std::move(b), where);
        std::lock_guard<std::mutex> lock(st.threads_mutex);
        --st.handshakes;
        st.threads_done.notify_all();
    }).detach();
}

Message request_without_handler() { return Message{pkt_ack_failure, {}}; }

Message serve_request(link_pkt type, Connection& link, std::vector<uint8_t>& body) {
    switch (type) {
        case pkt_add_user: return on_add_user_remote(link, body);
        case pkt_del_user: return on_del_user_remote(link, body);
        case pkt_change_key: return on_change_key_remote(link, body);
        case pkt_list_users: return on_list_users_remote(link, body);
        case pkt_set_master: return on_set_master_remote(link, body);
        default: return request_without_handler();
    }
}

void dispatch(Connection& link, Message& m) {
    if (m.type == pkt_close) throw std::runtime_error("Connection close request received");
    if (m.type == pkt_data) {
        link.callback_data(std::move(m.data));
        return;
    }
    if (m.data.size() < REQUEST_ID_LENGTH) throw std::runtime_error("packet too short for a request id");
    request_id_t rid;
    std::copy(m.data.end() - REQUEST_ID_LENGTH, m.data.end(), rid.begin());
    m.data.resize(m.data.size() - REQUEST_ID_LENGTH);

    if (m.type == pkt_ack_success || m.type == pkt_ack_failure) {
        std::pair<reply_fn, reply_fn> callbacks;
        if (!link.take_callbacks(rid, callbacks)) throw std::runtime_error("reply to an unknown request");
        (m.type == pkt_ack_success ? callbacks.first : callbacks.second)(std::move(m.data));
        return;
    }
    Message reply = serve_request(m.type, link, m.data);
    reply.data.insert(reply.data.end(), rid.begin(), rid.end());
    link.send_packet(reply.type, std::move(reply.data));
}

}  // namespace

std::unique_ptr<Countable> reserve_listen_id(Quorl& node) {
    // Bounded: a table can never hold this many ids at once.
    for (int tries = 0; tries < 1 << 20; ++tries) {
        const conn_id_t id = listen_conn_id.fetch_add(1);
        if (id == conn_id_invalid) continue;
        const auto ids = node.list_connections();
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
        if (auto reserved = Countable::reserve_if_free(id)) return reserved;
    }
    throw std::runtime_error("no free link id");
}

void main_thread_function(void* arg) {
    Quorl& node = *static_cast<Quorl*>(arg);
    QuorlState& st = node.state();
    QUORL_LOG("main_thread_function", "Creating TCP listen socket...");
    try {
        net::Socket listener(net::Socket::Kind::tcp);
        listener.set_reuseaddr();
        listener.bind(node.adapter_addr(), node.port());
        if (!listener.set_keepalive_nodelay()) {
            std::cerr << "Could not set socket options." << std::endl;
            return;
        }
        listener.listen(5);
        if (!register_listener(st, 0, &listener)) return;
        try {
            while (!stopping(st)) {
                auto accepted = std::make_unique<net::Socket>(listener.accept());
                accept_link_async(node, std::move(accepted), {}, "main_thread");
            }
        } catch (const std::exception& e) {
            if (!stopping(st)) std::cerr << "Caught exception: " << e.what() << std::endl;
        }
        unregister_listener(st, 0);
    } catch (const std::exception& e) {
        std::cerr << "Caught exception: " << e.what() << std::endl;
    }
}

void broadcast_thread_function(void* arg) {
    Quorl& node = *static_cast<Quorl*>(arg);
    QuorlState& st = node.state();
    QUORL_LOG("broadcast_thread_function", "Creating UDP listen socket...");
    try {
        net::Socket udp(net::Socket::Kind::udp);
        udp.set_broadcast();
        udp.bind(node.adapter_addr(), node.port());
        if (!register_listener(st, 1, &udp)) return;
        try {
            while (!stopping(st)) {
                bcast_data_t bcast;
                bcast.data.resize(48);
                const std::size_t n = udp.receive_from(bcast.data.data(), bcast.data.size(), bcast.addr);
                if (stopping(st)) break;
                if (bcast.addr.empty()) {
                    QUORL_LOG("broadcast_thread_function", "unknown address family");
                    break;
                }
                bcast.data.resize(n);
                QUORL_LOG("broadcast_thread_function",
                          "received broadcast from " << bcast.addr << ", size = " << n);
                accept_link_async(node, nullptr, std::move(bcast), "broadcast_thread");
            }
        } catch (const std::exception& e) {
            if (!stopping(st)) std::cerr << "Caught exception: " << e.what() << std::endl;
        }
        unregister_listener(st, 1);
    } catch (const std::exception& e) {
        std::cerr << "Caught exception: " << e.what() << std::endl;
    }
}

void SuperConnection::start_link_thread() {
    if (thread_started_) return;
    thread_started_ = true;
    QuorlState& st = node().state();
    // The copy is made here, not on the new thread: this object may be gone by the time
    // the thread runs.
    auto own = std::make_unique<Connection>(*this);
    {
        std::lock_guard<std::mutex> lock(st.threads_mutex);
        ++st.link_threads;
    }
    try {
        std::thread(socket_thread_function, own.get()).detach();
        own.release();  // the thread's now
    } catch (...) {
        // No thread: nothing may wait for one, and the caller drops the link.
        std::lock_guard<std::mutex> lock(st.threads_mutex);
        --st.link_threads;
        st.threads_done.notify_all();
        throw;
    }
}

void socket_thread_function(void* arg) {
    std::unique_ptr<Connection> link(static_cast<Connection*>(arg));
    QuorlState& st = link->node().state();
    try {
        for (;;) {
            Message m = link->recv_packet();
            dispatch(*link, m);
        }
    } catch (...) {
        QUORL_LOG("socket_thread_function", "Caught exception, deleting connection...");
    }
    link->disconnect_self();
    link.reset();
    // The last touch of the node: its destructor may run as soon as this lock is released.
    std::lock_guard<std::mutex> lock(st.threads_mutex);
    --st.link_threads;
    st.threads_done.notify_all();
}

}  // namespace quorl
