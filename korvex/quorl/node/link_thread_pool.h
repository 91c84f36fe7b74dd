// The threads that run a node's links, one link at a time each. A thread whose link has
// ended waits a while for the next one instead of ending: a node that opens and closes
// links at a high rate would otherwise start and end a thread for each, and every thread
// that ends releases its stack, which stalls the node's other threads for a moment.
#ifndef KORVEX_QUORL_LINK_THREAD_POOL_H
#define KORVEX_QUORL_LINK_THREAD_POOL_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace quorl {

class LinkThreadPool {
public:
    using Job = std::function<void()>;

    // Keeps at most max_idle threads waiting, each for at most idle_for.
    LinkThreadPool(std::size_t max_idle, std::chrono::milliseconds idle_for);
    ~LinkThreadPool();  // stop()
    LinkThreadPool(const LinkThreadPool&) = delete;
    LinkThreadPool& operator=(const LinkThreadPool&) = delete;

    // Runs job on a waiting thread, or on a new detached one with a small stack; throws
    // when no thread can start (job is then not run).
    void run(Job job);
    // The waiting threads end, the others once their job has; returns when all have.
    void stop();

    std::size_t threads() const;  // running or waiting
    std::size_t idle() const;     // waiting for a job

private:
    static void thread_main(void* arg);
    void work(Job job);

    const std::size_t max_idle_;
    const std::chrono::milliseconds idle_for_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, ended_;
    std::deque<Job> jobs_;  // handed to waiting threads, not yet taken
    std::size_t idle_ = 0;  // waiting threads that no job in jobs_ is meant for
    std::size_t threads_ = 0;
    bool stopping_ = false;
};

}  // namespace quorl

#endif
