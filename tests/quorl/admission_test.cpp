// What a server lets peers start before any key is proved: places per peer address and
// in all, the workers that run accepted handshakes, the bounds on broadcast connect-backs
// and the memory of accepted openings. No network.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "admission/accept_pool.h"
#include "admission/connect_back_limiter.h"
#include "admission/peer_slots.h"
#include "admission/replay_cache.h"

namespace {

using quorl::AcceptPool;
using quorl::ConnectBackLimiter;
using quorl::PeerSlots;
using quorl::ReplayCache;

TEST(PeerSlotsTest, BoundPerKeyAndInAll) {
    PeerSlots slots(2, 3);
    struct Step {
        const char* key;
        bool take;  // else give back
        bool expected;
    };
    const std::vector<Step> steps = {
        {"a", true, true},  {"a", true, true},  {"a", true, false},  // a at its bound
        {"b", true, true},  {"c", true, false},                      // all at the bound
        {"a", false, true}, {"c", true, true},  {"b", true, false},  // a's place went to c
        {"x", false, true}, {"c", true, false},                      // unknown key: nothing
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(i);
        if (s.take)
            EXPECT_EQ(slots.take(s.key), s.expected);
        else
            slots.give_back(s.key);
    }
    EXPECT_EQ(slots.in_use(), 3);
}

// Blocks the jobs that wait on it until opened.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

TEST(AcceptPoolTest, WorkersAreReusedNotStartedPerJob) {
    AcceptPool pool(1, 32);  // one place: a job is taken only once the one before has ended
    std::mutex mutex;
    std::set<std::thread::id> ran_on;
    for (int i = 0; i < 50; ++i) {
        auto job = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            ran_on.insert(std::this_thread::get_id());
        };
        bool taken = false;
        for (int wait = 0; wait < 2000 && !(taken = pool.run("10.0.0.1", job)); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(taken) << i;
    }
    EXPECT_EQ(pool.workers(), 1);
    pool.stop();
    EXPECT_EQ(ran_on.size(), 1u);
}

// Jobs past a bound are dropped unrun at once (what they hold goes with them), the others
// all run at the same time, and places come back when jobs end.
TEST(AcceptPoolTest, PastABoundAJobIsDroppedAtOnce) {
    AcceptPool pool(2, 3);
    Gate gate;
    std::atomic<int> running{0}, finished{0};
    auto blocking = [&] {
        ++running;
        gate.pass();
        ++finished;
    };
    auto held = std::make_shared<int>(0);
    EXPECT_TRUE(pool.run("a", blocking));
    EXPECT_TRUE(pool.run("a", blocking));
    EXPECT_FALSE(pool.run("a", [held] { ADD_FAILURE() << "ran past the peer bound"; }));
    EXPECT_TRUE(pool.run("b", blocking));
    EXPECT_FALSE(pool.run("c", [held] { ADD_FAILURE() << "ran past the total bound"; }));
    EXPECT_EQ(held.use_count(), 1) << "a dropped job still holds what it was given";
    for (int wait = 0; wait < 3000 && running < 3; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(running, 3) << "a job waited behind another";
    gate.open();
    for (int wait = 0; wait < 3000 && !pool.run("c", [] {}); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pool.stop();
    EXPECT_EQ(finished, 3);
    EXPECT_FALSE(pool.run("d", [] {}));
}

// Past the places, jobs wait in turn (first come, first run) up to the waiting bounds of
// their peer and of all; only past those are they dropped. Stopping drops waiting jobs.
TEST(AcceptPoolTest, PastThePlacesJobsWaitInTurnWithinTheirBounds) {
    AcceptPool pool(1, 2, 2, 3);
    Gate gate;
    std::mutex mutex;
    std::vector<std::string> order;
    auto job = [&](const std::string& name) {
        return [&, name] {
            gate.pass();
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(name);
        };
    };
    auto held = std::make_shared<int>(0);
    EXPECT_TRUE(pool.run("a", job("a1")));  // a's place
    EXPECT_TRUE(pool.run("a", job("a2")));  // waits
    EXPECT_TRUE(pool.run("a", job("a3")));  // waits
    EXPECT_FALSE(pool.run("a", [held] { ADD_FAILURE() << "waited past the peer's bound"; }));
    EXPECT_TRUE(pool.run("b", job("b1")));  // the second place in all
    EXPECT_TRUE(pool.run("c", job("c1")));  // no place in all: waits
    EXPECT_FALSE(pool.run("d", [held] { ADD_FAILURE() << "waited past the total bound"; }));
    EXPECT_EQ(held.use_count(), 1) << "a dropped job still holds what it was given";
    gate.open();
    for (int wait = 0; wait < 3000; ++wait) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (order.size() == 5) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pool.stop();
    ASSERT_EQ(order.size(), 5u);
    const auto at = [&](const std::string& name) {
        return std::find(order.begin(), order.end(), name) - order.begin();
    };
    EXPECT_LT(at("a2"), at("a3"));

    AcceptPool stopping(1, 1, 4, 4);
    Gate closed;
    EXPECT_TRUE(stopping.run("a", [&] { closed.pass(); }));
    EXPECT_TRUE(stopping.run("a", [held] { ADD_FAILURE() << "a waiting job ran after stop"; }));
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        closed.open();
    });
    stopping.stop();
    opener.join();
    EXPECT_EQ(held.use_count(), 1) << "stop kept a waiting job";
}

TEST(AcceptPoolTest, StopWaitsForRunningJobs) {
    AcceptPool pool(4, 32);
    std::atomic<bool> started{false}, ended{false};
    ASSERT_TRUE(pool.run("a", [&] {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ended = true;
    }));
    for (int wait = 0; wait < 3000 && !started; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pool.stop();
    EXPECT_TRUE(ended);
    pool.stop();
}

class ConnectBackLimiterTest : public ::testing::Test {
protected:
    using clock = ConnectBackLimiter::clock;
    static std::vector<uint8_t> datagram(uint8_t user, std::size_t size = 48) {
        std::vector<uint8_t> d(size, 0);
        if (!d.empty()) d[0] = user;
        if (size > 40) d[40] = static_cast<uint8_t>(size);  // the IV differs, the user not
        return d;
    }
    // Admits and lets the ticket go at once; the reason of a refusal in why.
    bool admit_once(const std::string& source, const std::vector<uint8_t>& d, int at_ms) {
        why = "";
        return limiter.admit(source, d, start + std::chrono::milliseconds(at_ms), why).has_value();
    }

    ConnectBackLimiter limiter{5, 5, 32, 3};
    clock::time_point start = clock::now();
    const char* why = "";
};

TEST_F(ConnectBackLimiterTest, RatePerSourceAddress) {
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(admit_once("10.0.0.1", datagram(1), 0)) << i;
    EXPECT_FALSE(admit_once("10.0.0.1", datagram(1), 0));
    EXPECT_STREQ(why, "too many datagrams from this source");
    EXPECT_TRUE(admit_once("10.0.0.2", datagram(1), 0)) << "another source has its own rate";
    EXPECT_FALSE(admit_once("10.0.0.1", datagram(1), 100));
    EXPECT_TRUE(admit_once("10.0.0.1", datagram(1), 200));  // one more each 200 ms
    EXPECT_FALSE(admit_once("10.0.0.1", datagram(1), 250));
    int later = 0;  // a long pause refills only up to the burst
    for (int i = 0; i < 10; ++i) later += admit_once("10.0.0.1", datagram(1), 60000);
    EXPECT_EQ(later, 5);
    // Time that runs backwards gives nothing.
    EXPECT_FALSE(admit_once("10.0.0.1", datagram(1), 0));
}

TEST_F(ConnectBackLimiterTest, OneInFlightPerSourceAndUser) {
    auto first = limiter.admit("10.0.0.1", datagram(1), start, why);
    ASSERT_TRUE(first);
    EXPECT_FALSE(limiter.admit("10.0.0.1", datagram(1, 100), start, why))
        << "an oversized datagram names the same user by its first 32 bytes";
    EXPECT_STREQ(why, "a connect-back for this source and user is in flight");
    EXPECT_TRUE(admit_once("10.0.0.1", datagram(2), 0));
    EXPECT_TRUE(admit_once("10.0.0.2", datagram(1), 0));
    first.reset();
    EXPECT_TRUE(admit_once("10.0.0.1", datagram(1), 0));
    // Short and empty datagrams (whose handshakes fail at once) pass through as well.
    EXPECT_TRUE(admit_once("10.0.0.1", datagram(1, 0), 0));
    EXPECT_TRUE(admit_once("10.0.0.2", datagram(1, 7), 0));
}

// Forged sources without end: the limiter remembers a bounded number and frees the idle.
TEST_F(ConnectBackLimiterTest, RememberedSourcesAreBounded) {
    EXPECT_TRUE(admit_once("10.0.0.1", datagram(1), 0));
    EXPECT_TRUE(admit_once("10.0.0.2", datagram(1), 0));
    EXPECT_TRUE(admit_once("10.0.0.3", datagram(1), 0));
    for (int i = 4; i < 1000; ++i)
        EXPECT_FALSE(admit_once("10.0.3." + std::to_string(i), datagram(1), 10));
    EXPECT_STREQ(why, "too many sources at once");
    EXPECT_EQ(limiter.sources(), 3u);
    // A second on, the first three have their full burst again and are forgotten.
    EXPECT_TRUE(admit_once("10.0.0.9", datagram(1), 1200));
    EXPECT_LE(limiter.sources(), 3u);
}

// Connect-backs in flight in all, whatever their sources and users.
TEST_F(ConnectBackLimiterTest, InFlightInAllIsBounded) {
    ConnectBackLimiter small(5, 5, 2, 100);
    auto a = small.admit("10.0.0.1", datagram(1), start, why);
    auto b = small.admit("10.0.0.2", datagram(2), start, why);
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(small.admit("10.0.0.3", datagram(3), start, why));
    b.reset();
    EXPECT_TRUE(small.admit("10.0.0.3", datagram(3), start, why));
}

TEST(ReplayCacheTest, RepeatedOpeningIsRefused) {
    ReplayCache cache;
    const ReplayCache::iv_t a = {1}, b = {2};
    EXPECT_TRUE(cache.remember(a));
    EXPECT_FALSE(cache.remember(a));
    EXPECT_TRUE(cache.remember(b));
    EXPECT_FALSE(cache.remember(a));
    EXPECT_EQ(cache.size(), 2u);
}

// The most recent openings are kept; the oldest go first.
TEST(ReplayCacheTest, KeepsTheMostRecentUpToItsCapacity) {
    ReplayCache cache(3);
    const ReplayCache::iv_t a = {1}, b = {2}, c = {3}, d = {4};
    for (const auto& iv : {a, b, c, d}) EXPECT_TRUE(cache.remember(iv));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_FALSE(cache.remember(d));
    EXPECT_FALSE(cache.remember(b));
    EXPECT_TRUE(cache.remember(a));  // forgotten, so taken again; b goes now
    EXPECT_TRUE(cache.remember(b));
    EXPECT_FALSE(cache.remember(a));
}

TEST(ReplayCacheTest, DefaultBoundHolds) {
    ReplayCache cache;
    const std::size_t bound = ReplayCache::DEFAULT_CAPACITY;
    EXPECT_EQ(bound, std::size_t{1} << 18);
    ReplayCache::iv_t iv{};
    auto nth = [&](std::size_t n) {
        for (int i = 0; i < 8; ++i) iv[i] = static_cast<uint8_t>(n >> (8 * i));
        return iv;
    };
    for (std::size_t n = 0; n < bound + 10; ++n) ASSERT_TRUE(cache.remember(nth(n)));
    EXPECT_EQ(cache.size(), bound);
    EXPECT_TRUE(cache.remember(nth(5)));
    EXPECT_FALSE(cache.remember(nth(bound + 9)));
}

}  // namespace
