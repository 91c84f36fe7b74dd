#include "accept_pool.h"

#include <system_error>

namespace quorl {

AcceptPool::AcceptPool(int per_peer, int total) : slots_(per_peer, total) {}

AcceptPool::~AcceptPool() {
    stop();
}

bool AcceptPool::run(const std::string& peer, Job job) {
    if (!slots_.take(peer)) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!stopping_) {
        try {
            // One worker for every job in flight, so none waits behind a slow handshake.
            if (static_cast<int>(workers_.size()) <= busy_)
                workers_.emplace_back(&AcceptPool::work, this);
            queue_.emplace_back(peer, std::move(job));
            ++busy_;
            wake_.notify_one();
            return true;
        } catch (const std::system_error&) {
        }
    }
    lock.unlock();
    slots_.give_back(peer);
    return false;
}

void AcceptPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        auto [peer, job] = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
        }
        job = nullptr;  // what it holds (its socket) goes before its place is free again
        lock.lock();
        // Under the lock, so that busy_ never counts more jobs than there are places and
        // run never starts a worker beyond the bound.
        --busy_;
        slots_.give_back(peer);
    }
}

void AcceptPool::stop() {
    std::deque<std::pair<std::string, Job>> dropped;
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        busy_ -= static_cast<int>(dropped.size());
        workers.swap(workers_);
        wake_.notify_all();
    }
    for (auto& [peer, job] : dropped) {
        job = nullptr;
        slots_.give_back(peer);
    }
    for (std::thread& worker : workers) worker.join();
}

int AcceptPool::workers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(workers_.size());
}

}  // namespace quorl
