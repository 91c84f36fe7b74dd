#include "node/node_threads.h"

#include <string>
#include <utility>

namespace quorl {

NodeThreads::NodeThreads()
    : handshakes_(HANDSHAKES_PER_PEER, HANDSHAKES_IN_FLIGHT, HANDSHAKES_WAITING_PER_PEER,
                  HANDSHAKES_WAITING),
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

bool NodeThreads::run_handshake(const std::string& peer, std::function<void()> job) {
    return handshakes_.run(peer, std::move(job));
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
