// A link's life on its link thread (link_thread_pool.h), the only reader of its channel
// after the handshake. It dispatches every packet (data to the node, replies to the waiting
// requester, requests to remote administration) and ends the link on any error.
#include <algorithm>
#include <memory>
#include <utility>
#include <stdexcept>

#include "node/connection.h"
#include "debug_line.h"
#include "node/node_state.h"
#include "node/remote_admin.h"

namespace quorl {

namespace {

Message request_without_handler() {
    return Message{pkt_ack_failure, {}};
}

Message serve_request(link_pkt type, Connection& link, std::vector<uint8_t>& body) {
    switch (type) {
        case pkt_add_user:
            return on_add_user_remote(link, body);
        case pkt_del_user:
            return on_del_user_remote(link, body);
        case pkt_change_key:
            return on_change_key_remote(link, body);
        case pkt_list_users:
            return on_list_users_remote(link, body);
        case pkt_set_master:
            return on_set_master_remote(link, body);
        case pkt_set_link:
            return on_set_link_remote(link, body);
        default:
            return request_without_handler();
    }
}

void dispatch(Connection& link, Message& m) {
    if (m.type == pkt_close) throw std::runtime_error("Connection close request received");
    if (m.type == pkt_data) {
        link.callback_data(std::move(m.data));
        return;
    }
    if (m.data.size() < REQUEST_ID_LENGTH)
        throw std::runtime_error("packet too short for a request id");
    request_id_t rid;
    std::copy(m.data.end() - REQUEST_ID_LENGTH, m.data.end(), rid.begin());
    m.data.resize(m.data.size() - REQUEST_ID_LENGTH);

    if (m.type == pkt_ack_success || m.type == pkt_ack_failure) {
        std::pair<reply_fn, reply_fn> callbacks;
        if (!link.take_callbacks(rid, callbacks))
            throw std::runtime_error("reply to an unknown request");
        (m.type == pkt_ack_success ? callbacks.first : callbacks.second)(std::move(m.data));
        return;
    }
    Message reply = serve_request(m.type, link, m.data);
    reply.data.insert(reply.data.end(), rid.begin(), rid.end());
    link.send_packet(reply.type, std::move(reply.data));
}

}  // namespace

void SuperConnection::start_link_thread() {
    if (thread_started_) return;
    thread_started_ = true;
    NodeThreads& threads = NodeInternals::threads(node());
    // The copy is made here, not on the new thread: this object may be gone by the time
    // the thread runs.
    auto own = std::make_unique<Connection>(*this);
    threads.link_thread_started();
    try {
        // The body deletes its link: taken from own only once it surely runs.
        Connection* link = own.get();
        threads.run_link([link] { socket_thread_function(link); });
        own.release();
    } catch (...) {
        // No thread: nothing may wait for one, and the caller drops the link.
        threads.link_thread_done();
        throw;
    }
}

void socket_thread_function(void* arg) {
    std::unique_ptr<Connection> link(static_cast<Connection*>(arg));
    NodeThreads& threads = NodeInternals::threads(link->node());
    try {
        link->complete_handshake();
        for (;;) {
            Message m = link->recv_packet();
            dispatch(*link, m);
        }
    } catch (const std::exception& e) {
        QUORL_LOGD("socket_thread_function", "Caught exception, deleting connection...");
        QUORL_LOGD("socket_thread_function", "the link ends: %s", e.what());
    } catch (...) {
        QUORL_LOGD("socket_thread_function", "Caught exception, deleting connection...");
    }
    link->disconnect_self();
    link.reset();
    threads.link_thread_done();
}

}  // namespace quorl
