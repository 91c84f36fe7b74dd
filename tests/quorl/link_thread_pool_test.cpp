// The threads that run a node's links: reused for the next link, kept waiting only within
// their bounds, and all gone once the pool stops. No network.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "node/link_thread_pool.h"

namespace {

using quorl::LinkThreadPool;
using namespace std::chrono_literals;

// Polls pred every millisecond for up to 3 s.
bool eventually(const std::function<bool()>& pred) {
    for (int waited = 0; waited < 3000; ++waited) {
        if (pred()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

TEST(LinkThreadPoolTest, AThreadWhoseJobEndedRunsTheNext) {
    LinkThreadPool pool(4, 10s);
    std::mutex mutex;
    std::set<std::thread::id> ran_on;
    auto held = std::make_shared<int>(0);
    for (int i = 0; i < 50; ++i) {
        pool.run([&, held, i] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ran_on.insert(std::this_thread::get_id());
            }
            if (i % 10 == 0) throw std::runtime_error("a link that fails");
        });
        // What the job held is let go before its thread waits for the next.
        ASSERT_TRUE(eventually([&] { return pool.idle() == 1 && held.use_count() == 1; })) << i;
    }
    EXPECT_EQ(pool.threads(), 1u);
    EXPECT_EQ(ran_on.size(), 1u);
    pool.stop();
    EXPECT_EQ(pool.threads(), 0u);
}

TEST(LinkThreadPoolTest, KeepsAtMostItsBoundWaitingAndEachOnlyForItsTime) {
    LinkThreadPool pool(2, 1s);
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> started{0};
    for (int i = 0; i < 5; ++i)
        pool.run([&] {
            ++started;
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return open; });
        });
    // All five run at once, each on a thread of its own.
    ASSERT_TRUE(eventually([&] { return started == 5; }));
    EXPECT_EQ(pool.threads(), 5u);
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
    }
    cv.notify_all();
    ASSERT_TRUE(eventually([&] { return pool.threads() == 2 && pool.idle() == 2; }));
    EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
    EXPECT_EQ(pool.idle(), 0u);
}

TEST(LinkThreadPoolTest, StopWaitsForRunningJobsAndEndsWaitingThreads) {
    LinkThreadPool pool(4, 10s);
    pool.run([] {});
    ASSERT_TRUE(eventually([&] { return pool.idle() == 1; }));
    std::atomic<bool> started{false}, ended{false};
    pool.run([&] {
        started = true;
        std::this_thread::sleep_for(100ms);
        ended = true;
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    pool.stop();
    EXPECT_TRUE(ended);
    EXPECT_EQ(pool.threads(), 0u);
    pool.stop();
}

}  // namespace
