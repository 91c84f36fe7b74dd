/*
 * Gives each link its own queue and worker thread, made by the first post and kept until end or
 * end_all. mutex_ guards the map and closed_, and each Queue's mutex guards its requests; the two
 * are not held together, so a full queue holds up only its own poster.
 */
#include "link_queues.h"

namespace ovra {

bool LinkQueues::holds(quorl::conn_id_t link) {
    std::lock_guard<std::mutex> lock(mutex_);
    return queues_.count(link) != 0;
}

void LinkQueues::post(quorl::conn_id_t link, std::vector<uint8_t> packet,
                      Clock::time_point arrival) {
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        std::shared_ptr<Queue>& entry = queues_[link];
        if (!entry) {
            entry = std::make_shared<Queue>();
            entry->worker = std::thread([this, link, raw = entry.get()] { run(link, *raw); });
        }
        // This copy keeps the Queue alive while post waits below, even if end takes it out of the
        // map meanwhile.
        queue = entry;
    }
    {
        std::unique_lock<std::mutex> lock(queue->mutex);
        queue->room.wait(
            lock, [&] { return queue->ending || queue->requests.size() < kRequestsWaiting; });
        if (queue->ending) return;
        queue->requests.emplace_back(arrival, std::move(packet));
    }
    queue->ready.notify_one();
}

void LinkQueues::run(quorl::conn_id_t link, Queue& queue) {
    for (;;) {
        std::unique_lock<std::mutex> lock(queue.mutex);
        queue.ready.wait(lock, [&] { return queue.ending || !queue.requests.empty(); });
        if (queue.ending) return;
        auto [arrival, packet] = std::move(queue.requests.front());
        queue.requests.pop_front();
        // Unlocked before the work, so that posts can queue more during a slow exchange.
        lock.unlock();
        queue.room.notify_one();
        work_(link, packet, arrival);
    }
}

void LinkQueues::stop(Queue& queue) {
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.ending = true;
        queue.requests.clear();
    }
    queue.ready.notify_one();
    queue.room.notify_all();
    // Joining waits for the running work_, so work_ must not end its own link: the worker would
    // wait for itself.
    if (queue.worker.joinable()) queue.worker.join();
}

void LinkQueues::end(quorl::conn_id_t link) {
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto entry = queues_.find(link);
        if (entry == queues_.end()) return;
        queue = std::move(entry->second);
        queues_.erase(entry);
    }
    stop(*queue);
}

void LinkQueues::end_all() {
    std::map<quorl::conn_id_t, std::shared_ptr<Queue>> queues;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the same lock as the swap, so no post can add a queue that end_all would miss.
        closed_ = true;
        queues.swap(queues_);
    }
    for (auto& entry : queues) stop(*entry.second);
}

}  // namespace ovra
