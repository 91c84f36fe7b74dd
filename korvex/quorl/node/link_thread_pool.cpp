#include "node/link_thread_pool.h"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace quorl {

namespace {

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

using Start = std::pair<LinkThreadPool*, LinkThreadPool::Job>;

}  // namespace

LinkThreadPool::LinkThreadPool(std::size_t max_idle, std::chrono::milliseconds idle_for)
    : max_idle_(max_idle), idle_for_(idle_for) {}

LinkThreadPool::~LinkThreadPool() {
    stop();
}

void LinkThreadPool::run(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (idle_ > 0) {
            --idle_;
            jobs_.push_back(std::move(job));
            wake_.notify_one();
            return;
        }
        ++threads_;
    }
    auto start = std::make_unique<Start>(this, std::move(job));
    try {
        start_detached(&LinkThreadPool::thread_main, start.get());
        start.release();  // the thread's now
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        --threads_;
        ended_.notify_all();
        throw;
    }
}

void LinkThreadPool::thread_main(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    LinkThreadPool& pool = *start->first;
    Job job = std::move(start->second);
    start.reset();
    pool.work(std::move(job));
}

void LinkThreadPool::work(Job job) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        lock.unlock();
        try {
            job();
        } catch (...) {
        }
        job = nullptr;  // what the job held goes before the thread waits
        lock.lock();
        if (stopping_ || idle_ >= max_idle_) break;
        ++idle_;
        wake_.wait_for(lock, idle_for_, [this] { return stopping_ || !jobs_.empty(); });
        // A job handed over as the wait ran out is still this thread's to run.
        if (jobs_.empty()) {
            --idle_;
            break;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    --threads_;
    ended_.notify_all();  // under the lock: once it is released the pool may be gone
}

void LinkThreadPool::stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    ended_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t LinkThreadPool::threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
}

std::size_t LinkThreadPool::idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_;
}

}  // namespace quorl
