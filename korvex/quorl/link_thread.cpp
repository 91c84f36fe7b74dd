// The link thread: one per link, the only reader of its channel after the handshake. It
// dispatches every packet (data to the node, replies to the waiting requester, requests to
// remote administration) and ends the link on any error.
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <stdexcept>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#endif

#include "connection.h"
#include "log_helper.h"
#include "node_state.h"
#include "remote_admin.h"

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

// A link thread runs the receive loop and the handlers of the application and of remote
// administration (SQLite among them). Every test passes with 64 KiB stacks, also under
// ASan and TSan; this leaves four times that, and 10,000 links take 2.5 GB of address
// space instead of 80.
constexpr std::size_t LINK_THREAD_STACK = 256 * 1024;

void start_detached(void (*body)(void*), void* arg) {
#ifdef _WIN32
    std::thread(body, arg).detach();
#else
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0)
        throw std::system_error(rc, std::generic_category(), "pthread_attr_init");
    pthread_attr_setstacksize(&attr, LINK_THREAD_STACK);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    using start_t = std::pair<void (*)(void*), void*>;
    auto start = std::make_unique<start_t>(body, arg);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* a) -> void* {
            const start_t what = *static_cast<start_t*>(a);
            delete static_cast<start_t*>(a);
            what.first(what.second);
            return nullptr;
        },
        start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create");
    start.release();  // the thread's now
#endif
}

}  // namespace

struct WaitingLinkThread::Handoff {
    Quorl* node;
    std::mutex mutex;
    std::condition_variable decided;
    bool handed = false;
    std::unique_ptr<Connection> link;  // none: the thread ends unused

    void decide(std::unique_ptr<Connection> what) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            link = std::move(what);
            handed = true;
        }
        decided.notify_one();
    }
};

void WaitingLinkThread::wait_for_link(void* arg) {
    const std::unique_ptr<std::shared_ptr<Handoff>> own(
        static_cast<std::shared_ptr<Handoff>*>(arg));
    Handoff& handoff = **own;
    std::unique_ptr<Connection> link;
    {
        std::unique_lock<std::mutex> lock(handoff.mutex);
        handoff.decided.wait(lock, [&] { return handoff.handed; });
        link = std::move(handoff.link);
    }
    if (link) return socket_thread_function(link.release());
    NodeInternals::threads(*handoff.node).link_thread_done();
}

void WaitingLinkThread::start(Quorl& node) {
    auto handoff = std::make_shared<Handoff>();
    handoff->node = &node;
    NodeThreads& threads = NodeInternals::threads(node);
    threads.link_thread_started();
    auto arg = std::make_unique<std::shared_ptr<Handoff>>(handoff);
    try {
        start_detached(wait_for_link, arg.get());
        arg.release();  // the thread's now
    } catch (...) {
        threads.link_thread_done();
        throw;
    }
    handoff_ = std::move(handoff);
}

void WaitingLinkThread::hand(std::unique_ptr<Connection> link) {
    handoff_->decide(std::move(link));
    handoff_.reset();
}

WaitingLinkThread::~WaitingLinkThread() {
    if (handoff_) handoff_->decide(nullptr);
}

void SuperConnection::start_link_thread() {
    if (thread_started_) return;
    thread_started_ = true;
    NodeThreads& threads = NodeInternals::threads(node());
    // The copy is made here, not on the new thread: this object may be gone by the time
    // the thread runs.
    auto own = std::make_unique<Connection>(*this);
    if (waiting_thread_.started()) return waiting_thread_.hand(std::move(own));
    threads.link_thread_started();
    try {
        start_detached(socket_thread_function, own.get());
        own.release();  // the thread's now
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
    } catch (...) {
        QUORL_LOG("socket_thread_function", "Caught exception, deleting connection...");
    }
    link->disconnect_self();
    link.reset();
    threads.link_thread_done();
}

}  // namespace quorl
