#include "node/node_threads.h"

#include <string>
#include <utility>

namespace quorl {

namespace {

AcceptPool::Bounds handshake_bounds() {
    AcceptPool::Bounds b;
    b.per_address = HANDSHAKES_PER_PEER;
    b.per_prefix = HANDSHAKES_PER_PREFIX;
    b.total = HANDSHAKES_IN_FLIGHT;
    b.waiting_per_address = HANDSHAKES_WAITING_PER_PEER;
    b.waiting_per_prefix = HANDSHAKES_WAITING_PER_PREFIX;
    b.waiting_total = HANDSHAKES_WAITING;
    b.grace = HANDSHAKE_GRACE;
    return b;
}

}  // namespace

NodeThreads::NodeThreads()
    : handshakes_(handshake_bounds()),
      link_threads_pool_(LINK_THREADS_KEPT, LINK_THREAD_KEPT_FOR) {}

bool NodeThreads::register_listener(listener which, net::Socket* socket) {
    std::lock_guard<std::mutex> lock(listeners_mutex_);
    if (stopping_) return false;
    listening_[which] = socket;
    return true;
}

void NodeThreads::unregister_listener(listener which) {
    std::lock_guard<std::mutex> lock(listeners_mutex_);
    listening_[which] = nullptr;
}

bool NodeThreads::stopping() const {
    std::lock_guard<std::mutex> lock(listeners_mutex_);
    return stopping_;
}

void NodeThreads::stop_listeners() {
    std::lock_guard<std::mutex> lock(listeners_mutex_);
    stopping_ = true;
    std::string ignored;
    for (net::Socket* s : listening_)
        if (s != nullptr) s->shutdown_both(ignored);
}

bool NodeThreads::run_handshake(const AcceptPool::Origin& origin, AcceptPool::Handshake handshake) {
    return handshakes_.run(origin, std::move(handshake));
}

void NodeThreads::wait_for_handshakes() {
    handshakes_.stop();
}

void NodeThreads::link_thread_started() {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    ++link_threads_;
}

void NodeThreads::link_thread_done() {
    count_down(link_threads_);
}
void NodeThreads::run_link(std::function<void()> body) {
    link_threads_pool_.run(std::move(body));
}

void NodeThreads::wait_for_link_threads() {
    wait_for_zero(link_threads_);
    link_threads_pool_.stop();
}

void NodeThreads::count_down(int& counter) {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    --counter;
    threads_done_.notify_all();
}

void NodeThreads::wait_for_zero(const int& counter) {
    std::unique_lock<std::mutex> lock(threads_mutex_);
    threads_done_.wait(lock, [&] { return counter == 0; });
}

}  // namespace quorl
