#include "admission/accept_pool.h"

#include <iterator>
#include <system_error>

namespace quorl {

AcceptPool::AcceptPool(int per_peer, int total, int waiting_per_peer, int waiting_total)
    : slots_(per_peer, total),
      waiting_per_peer_(static_cast<std::size_t>(waiting_per_peer)),
      waiting_total_(static_cast<std::size_t>(waiting_total)) {}

AcceptPool::~AcceptPool() {
    stop();
}

bool AcceptPool::queue_locked(const std::string& peer, Job& job) {
    try {
        // One worker for every job in flight, so none waits behind a slow handshake.
        if (static_cast<int>(workers_.size()) <= busy_)
            workers_.emplace_back(&AcceptPool::work, this);
        queue_.emplace_back(peer, std::move(job));
    } catch (const std::system_error&) {
        slots_.give_back(peer);
        return false;
    }
    ++busy_;
    wake_.notify_one();
    return true;
}

void AcceptPool::admit_waiting_locked() {
    for (auto it = waiting_room_.begin(); it != waiting_room_.end();) {
        std::deque<Job>& line = it->second;
        while (!line.empty() && slots_.take(it->first)) {
            Job job = std::move(line.front());
            line.pop_front();
            --waiting_count_;
            queue_locked(it->first, job);  // a job no worker could take is dropped
        }
        it = line.empty() ? waiting_room_.erase(it) : std::next(it);
    }
}

bool AcceptPool::run(const std::string& peer, Job job) {
    const bool placed = slots_.take(peer);
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) {
        lock.unlock();
        if (placed) slots_.give_back(peer);
        return false;
    }
    if (placed) return queue_locked(peer, job);
    auto line = waiting_room_.find(peer);
    const std::size_t of_peer = line == waiting_room_.end() ? 0 : line->second.size();
    if (of_peer >= waiting_per_peer_ || waiting_count_ >= waiting_total_) return false;
    waiting_room_[peer].push_back(std::move(job));
    ++waiting_count_;
    // A place may have come free since it was asked for.
    admit_waiting_locked();
    return true;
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
        if (!stopping_) admit_waiting_locked();
    }
}

void AcceptPool::stop() {
    std::deque<std::pair<std::string, Job>> dropped;
    std::map<std::string, std::deque<Job>> dropped_waiting;
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        dropped_waiting.swap(waiting_room_);
        waiting_count_ = 0;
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
