#include "admission/accept_pool.h"

#include <algorithm>
#include <system_error>
#include <tuple>

namespace quorl {

AcceptPool::AcceptPool(Bounds bounds) : bounds_(bounds) {}

AcceptPool::~AcceptPool() {
    stop();
}

void AcceptPool::count(std::map<std::string, int>& counts, const std::string& key, int change) {
    auto it = counts.emplace(key, 0).first;
    it->second += change;
    if (it->second <= 0) counts.erase(it);
}

namespace {

int count_of(const std::map<std::string, int>& counts, const std::string& key) {
    const auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
}

}  // namespace

bool AcceptPool::has_place_locked(const Origin& origin, scope& binding) const {
    if (count_of(running_by_address_, origin.address) >= bounds_.per_address) {
        binding = scope::address;
        return false;
    }
    if (count_of(running_by_prefix_, origin.prefix) >= bounds_.per_prefix) {
        binding = scope::prefix;
        return false;
    }
    if (static_cast<int>(running_.size()) >= bounds_.total) {
        binding = scope::total;
        return false;
    }
    return true;
}

bool AcceptPool::start_locked(const Origin& origin, Handshake& handshake) {
    try {
        // One worker for every handshake in flight, so none waits behind a slow one.
        if (workers_.size() <= running_.size()) workers_.emplace_back(&AcceptPool::work, this);
    } catch (const std::system_error&) {
        return false;
    }
    const uint64_t id = next_id_++;
    running_.emplace(id, Running{origin, clock::now(), std::move(handshake.interrupt)});
    count(running_by_address_, origin.address, 1);
    count(running_by_prefix_, origin.prefix, 1);
    queue_.emplace_back(id, std::move(handshake.job));
    wake_.notify_one();
    return true;
}

void AcceptPool::end_locked(uint64_t id) {
    const auto it = running_.find(id);
    if (it == running_.end()) return;
    count(running_by_address_, it->second.origin.address, -1);
    count(running_by_prefix_, it->second.origin.prefix, -1);
    running_.erase(it);
}

bool AcceptPool::give_way_locked(const Origin& origin, scope binding, clock::time_point now,
                                 clock::time_point& next_look) {
    // running_ is in start order: the first that may give way is the oldest.
    for (auto& [id, r] : running_) {
        if (r.interrupted || !r.interrupt) continue;
        if (binding == scope::address && r.origin.address != origin.address) continue;
        if (binding == scope::prefix && r.origin.prefix != origin.prefix) continue;
        if (now - r.started < bounds_.grace) {
            next_look = std::min(next_look, r.started + bounds_.grace);
            return false;
        }
        r.interrupted = true;
        r.interrupt();
        return true;
    }
    return false;
}

AcceptPool::clock::time_point AcceptPool::admit_waiting_locked(bool look_at_sockets) {
    const clock::time_point now = clock::now();
    clock::time_point next_look =
        waiting_.empty() ? clock::time_point::max() : now + bounds_.look_again;
    if (look_at_sockets)
        for (Waiting& w : waiting_) w.received = w.handshake.received ? w.handshake.received() : 0;
    std::vector<waiting_list::iterator> order;
    order.reserve(waiting_.size());
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) order.push_back(it);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a->received > b->received; });
    // Handshakes already told to give way free their places soon: each serves one waiting.
    std::size_t coming = 0;
    for (const auto& [id, r] : running_) coming += r.interrupted;
    for (const auto& it : order) {
        if (stopping_) break;
        scope binding = scope::total;
        if (has_place_locked(it->origin, binding)) {
            Origin origin = std::move(it->origin);
            Handshake handshake = std::move(it->handshake);
            count(waiting_by_address_, origin.address, -1);
            count(waiting_by_prefix_, origin.prefix, -1);
            waiting_.erase(it);
            start_locked(origin, handshake);  // a handshake no worker could take is dropped
        } else if (it->received > 0) {
            if (coming > 0)
                --coming;
            else
                give_way_locked(it->origin, binding, now, next_look);
        }
    }
    return next_look;
}

AcceptPool::waiting_list::iterator AcceptPool::waiting_victim_locked(const Origin& origin) {
    const bool address_full =
        count_of(waiting_by_address_, origin.address) >= bounds_.waiting_per_address;
    const bool prefix_full =
        count_of(waiting_by_prefix_, origin.prefix) >= bounds_.waiting_per_prefix;
    auto best = waiting_.end();
    std::tuple<int, int, std::size_t> best_key{};
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (address_full && it->origin.address != origin.address) continue;
        if (!address_full && prefix_full && it->origin.prefix != origin.prefix) continue;
        // Most waiting places of the prefix, then of the address, then fewest bytes; the
        // list is oldest first, so among equals the oldest is kept as the choice.
        const std::tuple<int, int, std::size_t> key{
            count_of(waiting_by_prefix_, it->origin.prefix),
            count_of(waiting_by_address_, it->origin.address), ~it->received};
        if (best == waiting_.end() || key > best_key) {
            best = it;
            best_key = key;
        }
    }
    return best;
}

bool AcceptPool::run(const Origin& origin, Handshake handshake) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) return false;
    scope binding = scope::total;
    if (has_place_locked(origin, binding)) return start_locked(origin, handshake);

    Waiting waiting{origin, std::move(handshake), 0};
    waiting.received = waiting.handshake.received ? waiting.handshake.received() : 0;
    const bool full =
        count_of(waiting_by_address_, origin.address) >= bounds_.waiting_per_address ||
        count_of(waiting_by_prefix_, origin.prefix) >= bounds_.waiting_per_prefix ||
        static_cast<int>(waiting_.size()) >= bounds_.waiting_total;
    waiting_list gone;  // closed once the lock is let go
    if (full) {
        const auto victim = waiting_victim_locked(origin);
        // The newcomer's bytes may still be on their way: it is not judged by them yet.
        if (victim == waiting_.end()) return false;
        count(waiting_by_address_, victim->origin.address, -1);
        count(waiting_by_prefix_, victim->origin.prefix, -1);
        gone.splice(gone.end(), waiting_, victim);
    }
    count(waiting_by_address_, origin.address, 1);
    count(waiting_by_prefix_, origin.prefix, 1);
    waiting_.push_back(std::move(waiting));
    try {
        if (!watcher_.joinable()) watcher_ = std::thread(&AcceptPool::watch, this);
    } catch (const std::system_error&) {
        // Without a watcher, places still pass on as handshakes end.
    }
    admit_waiting_locked(false);
    wake_watcher_.notify_one();
    lock.unlock();
    return true;
}

void AcceptPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        auto [id, job] = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
        }
        job = nullptr;  // what it holds (its socket) goes before its place is free again
        lock.lock();
        // Under the lock, so that running_ never counts more jobs than there are places
        // and run never starts a worker beyond the bound.
        end_locked(id);
        if (!stopping_) admit_waiting_locked(false);
    }
}

// Bytes come into waiting sockets and stalled handshakes pass their grace time without
// anything else happening: the watcher looks again, while anyone waits.
void AcceptPool::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (waiting_.empty()) {
            wake_watcher_.wait(lock);
            continue;
        }
        const clock::time_point next = admit_waiting_locked(true);
        wake_watcher_.wait_until(lock, next);
    }
}

void AcceptPool::stop() {
    std::deque<std::pair<uint64_t, std::function<void()>>> dropped;
    waiting_list dropped_waiting;
    std::vector<std::thread> workers;
    std::thread watcher;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        dropped_waiting.swap(waiting_);
        waiting_by_address_.clear();
        waiting_by_prefix_.clear();
        for (const auto& queued : dropped) end_locked(queued.first);
        workers.swap(workers_);
        watcher.swap(watcher_);
        wake_.notify_all();
        wake_watcher_.notify_all();
    }
    dropped.clear();
    dropped_waiting.clear();
    for (std::thread& worker : workers) worker.join();
    if (watcher.joinable()) watcher.join();
}

int AcceptPool::workers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(workers_.size());
}

}  // namespace quorl
