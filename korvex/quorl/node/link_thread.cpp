// A link's life on its link thread (link_thread_pool.h), and the calls that read their own
// reply. Whoever reads dispatches every packet alike (data to the node, replies to the
// waiting requester, requests to remote administration); the link thread ends the link on
// any error. On a link that takes calls, a call holds the reader turn while it sends and
// reads, and the link thread reads only between calls: it waits for a frame's first bytes
// without the turn, then takes the turn and reads what is still there.
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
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

// The link thread's reading on a link that takes calls: returns after one frame, or after
// finding that a call has read what woke it.
void read_between_calls(Connection& link) {
    link.wait_between_calls();
    const std::unique_lock<std::mutex> turn = link.reader_turn();
    if (!link.wait_for_frame(0)) return;
    Message m = link.recv_packet();
    dispatch(link, m);
}

// While a call holds the turn, bytes do not wake the link thread: only the caller wakes
// for its reply. Before the turn goes, the link thread's wait takes bytes again, and what
// the call's reads brought ahead of the reply is handled here, as no wait would see it.
class CallTurn {
public:
    explicit CallTurn(Connection& link) : link_(link), turn_(link.reader_turn()) {
        link_.wake_between_calls_on_bytes(false);
    }
    ~CallTurn() {
        try {
            link_.wake_between_calls_on_bytes(true);
        } catch (...) {
            link_.end();  // the link thread must not sleep through the link's frames
        }
    }
    CallTurn(const CallTurn&) = delete;
    CallTurn& operator=(const CallTurn&) = delete;

private:
    Connection& link_;
    std::unique_lock<std::mutex> turn_;
};

}  // namespace

CallOutcome Connection::call(const std::vector<uint8_t>& data,
                             std::chrono::steady_clock::time_point deadline) {
    CallOutcome outcome;
    if (!takes_calls()) return outcome;
    std::optional<CallTurn> turn;
    try {
        turn.emplace(*this);
        send_packet(pkt_data, data);
    } catch (...) {
        return outcome;
    }
    try {
        complete_handshake();
        while (outcome.status != CallOutcome::Status::reply) {
            std::optional<Message> m = recv_packet_by(deadline);
            if (!m) {
                outcome.status = CallOutcome::Status::timed_out;
                return outcome;
            }
            if (m->type == pkt_data) {
                outcome.status = CallOutcome::Status::reply;
                outcome.reply = std::move(m->data);
            } else {
                dispatch(*this, *m);
            }
        }
        while (holds_read_ahead()) {
            std::optional<Message> m = recv_packet_by(deadline);
            if (!m) break;
            dispatch(*this, *m);
        }
        return outcome;
    } catch (...) {
        QUORL_LOGD("call", "Caught exception, ending the link...");
    }
    // The link thread finds the ended socket once the turn is free, and removes the link.
    // A reply that came before the failure is still the call's.
    end();
    if (outcome.status != CallOutcome::Status::reply) outcome.status = CallOutcome::Status::lost;
    return outcome;
}

namespace {

// The link's whole life on its thread; the thread's hold on the link goes before the
// thread is counted out: the node may be gone once it is.
void socket_thread_function(std::shared_ptr<Connection> link) {
    NodeThreads& threads = NodeInternals::threads(link->node());
    try {
        {
            // A call that takes the turn first finishes the handshake itself.
            std::unique_lock<std::mutex> turn;
            if (link->takes_calls()) turn = link->reader_turn();
            link->complete_handshake();
        }
        if (link->takes_calls())
            for (;;) read_between_calls(*link);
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

}  // namespace

void start_link_thread(std::shared_ptr<Connection> link) {
    NodeThreads& threads = NodeInternals::threads(link->node());
    threads.link_thread_started();
    try {
        // The body takes the link out of the job: a job the pool keeps a little longer
        // must not hold it.
        threads.run_link([link]() mutable { socket_thread_function(std::move(link)); });
    } catch (...) {
        // No thread: nothing may wait for one, and the caller drops the link.
        threads.link_thread_done();
        throw;
    }
}

}  // namespace quorl
