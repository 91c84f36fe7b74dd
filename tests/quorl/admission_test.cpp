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
#include "admission/link_bounds.h"
#include "admission/peer_slots.h"
#include "admission/replay_cache.h"

namespace {

using quorl::AcceptPool;
using quorl::ConnectBackLimiter;
using quorl::PeerSlots;
using quorl::ReplayCache;

const quorl::user_id_t alice = {'a'}, bob = {'b'};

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
}

// Bounds for a pool whose prefixes never bind unless asked to, and which never gives way.
AcceptPool::Bounds bounds(int per_address, int total, int waiting_per_address = 0,
                          int waiting_total = 0) {
    AcceptPool::Bounds b;
    b.per_address = per_address;
    b.per_prefix = total;
    b.total = total;
    b.waiting_per_address = waiting_per_address;
    b.waiting_per_prefix = waiting_total;
    b.waiting_total = waiting_total;
    b.grace = std::chrono::hours(1);
    b.look_again = std::chrono::milliseconds(5);
    return b;
}

// An address of its own /24 unless the prefix is given.
AcceptPool::Origin from(const std::string& address, const std::string& prefix = "") {
    return {address, prefix.empty() ? address + "/24" : prefix};
}

AcceptPool::Handshake job_of(std::function<void()> job,
                             std::function<std::size_t()> received = nullptr,
                             std::function<void()> interrupt = nullptr) {
    return {std::move(job), std::move(received), std::move(interrupt)};
}

bool run(AcceptPool& pool, const std::string& address, std::function<void()> job) {
    return pool.run(from(address), job_of(std::move(job)));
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
    AcceptPool pool(bounds(1, 32));  // one place: a job is taken only once the one before has ended
    std::mutex mutex;
    std::set<std::thread::id> ran_on;
    for (int i = 0; i < 50; ++i) {
        auto job = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            ran_on.insert(std::this_thread::get_id());
        };
        bool taken = false;
        for (int wait = 0; wait < 2000 && !(taken = run(pool, "10.0.0.1", job)); ++wait)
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
    AcceptPool pool(bounds(2, 3));
    Gate gate;
    std::atomic<int> running{0}, finished{0};
    auto blocking = [&] {
        ++running;
        gate.pass();
        ++finished;
    };
    auto held = std::make_shared<int>(0);
    EXPECT_TRUE(run(pool, "a", blocking));
    EXPECT_TRUE(run(pool, "a", blocking));
    EXPECT_FALSE(run(pool, "a", [held] { ADD_FAILURE() << "ran past the peer bound"; }));
    EXPECT_TRUE(run(pool, "b", blocking));
    EXPECT_FALSE(run(pool, "c", [held] { ADD_FAILURE() << "ran past the total bound"; }));
    EXPECT_EQ(held.use_count(), 1) << "a dropped job still holds what it was given";
    for (int wait = 0; wait < 3000 && running < 3; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(running, 3) << "a job waited behind another";
    gate.open();
    for (int wait = 0; wait < 3000 && !run(pool, "c", [] {}); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pool.stop();
    EXPECT_EQ(finished, 3);
    EXPECT_FALSE(run(pool, "d", [] {}));
}

// Runs until pred holds or ms pass; whether it held.
template <typename Pred>
bool eventually(Pred pred, int ms = 3000) {
    for (int i = 0; i < ms; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// What jobs ran, by name, under one lock.
class Ran {
public:
    std::function<void()> job(const std::string& name, Gate* gate = nullptr) {
        return [this, name, gate] {
            if (gate != nullptr) gate->pass();
            std::lock_guard<std::mutex> lock(mutex_);
            names_.push_back(name);
        };
    }
    std::vector<std::string> names() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return names_;
    }
    std::size_t count() const { return names().size(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
};

std::function<std::size_t()> bytes(std::size_t n) {
    return [n] { return n; };
}

// Past the places, jobs wait up to the waiting bounds of their address and of all. Past
// those a newcomer takes the place of the waiting job with the fewest bytes, the oldest
// first, of its address (or, when all are full, of the address that holds the most).
// Stopping drops waiting jobs.
TEST(AcceptPoolTest, PastTheWaitingBoundsTheOldestGivesWayToANewcomer) {
    AcceptPool pool(bounds(1, 2, 2, 3));
    Gate gate;
    Ran ran;
    auto held = std::make_shared<int>(0);
    auto never = [&held](const char* why) { return [kept = held, why] { ADD_FAILURE() << why; }; };
    EXPECT_TRUE(run(pool, "a", ran.job("a1", &gate)));                    // a's place
    EXPECT_TRUE(run(pool, "a", never("a2 ran")));                         // waits
    EXPECT_TRUE(run(pool, "a", never("a3 ran")));                         // waits
    EXPECT_TRUE(pool.run(from("a"), job_of(never("a4 ran"), bytes(1))));  // a2 goes
    EXPECT_TRUE(run(pool, "b", ran.job("b1", &gate)));                    // the second place in all
    EXPECT_TRUE(pool.run(from("c"), job_of(ran.job("c1"), bytes(10))));   // all 3 wait now
    // a holds the most waiting places: its oldest (a3) goes.
    EXPECT_TRUE(pool.run(from("d"), job_of(ran.job("d1"), bytes(5))));
    // Each holds one now: the one with the fewest bytes (a4) goes, whatever the newcomer's.
    EXPECT_TRUE(pool.run(from("e"), job_of(ran.job("e1"), bytes(0))));
    EXPECT_EQ(held.use_count(), 1) << "a job that gave way is still held";
    gate.open();
    ASSERT_TRUE(eventually([&] { return ran.count() == 5; })) << ran.count();
    auto names = ran.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a1", "b1", "c1", "d1", "e1"}));

    AcceptPool stopping(bounds(1, 1, 4, 4));
    Gate closed;
    EXPECT_TRUE(run(stopping, "a", [&] { closed.pass(); }));
    EXPECT_TRUE(run(stopping, "a", never("a waiting job ran after stop")));
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        closed.open();
    });
    stopping.stop();
    opener.join();
    EXPECT_EQ(held.use_count(), 1) << "stop kept a waiting job";
}

// A free place goes to the waiting job whose peer has sent the most (as looked at again
// while it waits), the oldest first among equals, whatever the addresses.
TEST(AcceptPoolTest, APlaceGoesToTheWaitingJobThatReceivedTheMost) {
    AcceptPool pool(bounds(1, 1, 8, 8));
    Gate gate;
    Ran ran;
    auto late = std::make_shared<std::atomic<std::size_t>>(0);
    ASSERT_TRUE(run(pool, "x", ran.job("x", &gate)));
    ASSERT_TRUE(pool.run(from("p"), job_of(ran.job("p"), bytes(0))));
    ASSERT_TRUE(pool.run(from("q"), job_of(ran.job("q"), bytes(7))));
    ASSERT_TRUE(pool.run(from("r"), job_of(ran.job("r"), bytes(3))));
    ASSERT_TRUE(pool.run(from("s"), job_of(ran.job("s"), bytes(7))));
    ASSERT_TRUE(pool.run(from("t"), job_of(ran.job("t"), [late] { return late->load(); })));
    *late = 100;  // its bytes came while it waited
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.open();
    ASSERT_TRUE(eventually([&] { return ran.count() == 6; }));
    EXPECT_EQ(ran.names(), (std::vector<std::string>{"x", "t", "q", "s", "r", "p"}));
}

// Places of one prefix are bounded as well as those of one address and of all, in flight
// and waiting.
TEST(AcceptPoolTest, BoundPerPrefix) {
    AcceptPool::Bounds b = bounds(4, 8, 4, 8);
    b.per_prefix = 2;
    b.waiting_per_prefix = 1;
    AcceptPool pool(b);
    Gate gate;
    Ran ran;
    auto held = std::make_shared<int>(0);
    EXPECT_TRUE(pool.run(from("10.0.0.1", "10.0.0"), job_of(ran.job("1", &gate))));
    EXPECT_TRUE(pool.run(from("10.0.0.2", "10.0.0"), job_of(ran.job("2", &gate))));
    EXPECT_TRUE(pool.run(from("10.0.0.3", "10.0.0"), job_of([held] {}, bytes(0))));
    // The prefix's one waiting place: the newcomer takes it.
    EXPECT_TRUE(pool.run(from("10.0.0.4", "10.0.0"), job_of(ran.job("4"), bytes(9))));
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_TRUE(pool.run(from("10.0.1.1", "10.0.1"), job_of(ran.job("other"))));
    ASSERT_TRUE(eventually([&] { return ran.count() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ran.names(), std::vector<std::string>{"other"})
        << "it ran before a place of its prefix was free";
    gate.open();
    ASSERT_TRUE(eventually([&] { return ran.count() == 4; }));
    pool.stop();
}

// A handshake that has run past the grace time gives way (is interrupted) to a waiting one
// that has sent something and finds no place; not to a silent one, not before its grace
// time, and not when it cannot be interrupted.
TEST(AcceptPoolTest, AStalledHandshakeGivesWayToOneThatSentMore) {
    struct Case {
        const char* name;
        std::size_t waiting_sent;
        bool interruptible;
        bool gives_way;
    };
    const std::vector<Case> cases = {
        {"to one that sent bytes", 20, true, true},
        {"not to a silent one", 0, true, false},
        {"not without a way to end it", 20, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AcceptPool::Bounds b = bounds(1, 1, 4, 4);
        b.grace = std::chrono::milliseconds(200);
        AcceptPool pool(b);
        Gate stalled;
        Ran ran;
        std::atomic<int> interrupts{0};
        std::function<void()> interrupt;
        if (c.interruptible)
            interrupt = [&] {
                ++interrupts;
                stalled.open();
            };
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(pool.run(from("a"), job_of(ran.job("stalled", &stalled), bytes(0), interrupt)));
        ASSERT_TRUE(pool.run(from("b"), job_of(ran.job("waiting"), bytes(c.waiting_sent))));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(interrupts, 0) << "gave way within its grace time";
        EXPECT_EQ(eventually([&] { return ran.count() == 2; }, 600), c.gives_way);
        if (c.gives_way) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, b.grace);
        }
        EXPECT_EQ(interrupts, c.gives_way ? 1 : 0);
        stalled.open();
        pool.stop();
    }
}

TEST(AcceptPoolTest, StopWaitsForRunningJobs) {
    AcceptPool pool(bounds(4, 32));
    std::atomic<bool> started{false}, ended{false};
    ASSERT_TRUE(run(pool, "a", [&] {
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
    EXPECT_TRUE(cache.remember(alice, a));
    EXPECT_FALSE(cache.remember(alice, a));
    EXPECT_TRUE(cache.remember(alice, b));
    EXPECT_FALSE(cache.remember(alice, a));
    EXPECT_EQ(cache.size(), 2u);
}

// The most recent openings are kept; the oldest go first.
TEST(ReplayCacheTest, KeepsTheMostRecentUpToItsCapacity) {
    ReplayCache cache(3);
    const ReplayCache::iv_t a = {1}, b = {2}, c = {3}, d = {4};
    for (const auto& iv : {a, b, c, d}) EXPECT_TRUE(cache.remember(alice, iv));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_FALSE(cache.remember(alice, d));
    EXPECT_FALSE(cache.remember(alice, b));
    EXPECT_TRUE(cache.remember(alice, a));  // forgotten, so taken again; b goes now
    EXPECT_TRUE(cache.remember(alice, b));
    EXPECT_FALSE(cache.remember(alice, a));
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
    for (std::size_t n = 0; n < bound + 10; ++n) ASSERT_TRUE(cache.remember(alice, nth(n)));
    EXPECT_EQ(cache.size(), bound);
    EXPECT_TRUE(cache.remember(alice, nth(5)));
    EXPECT_FALSE(cache.remember(alice, nth(bound + 9)));
}

// One user's handshakes push out only what no other user holds more of: past the capacity
// the oldest opening of the user who holds the most goes, so each keeps at least its share.
TEST(ReplayCacheTest, NoUserPushesOutAnotherUsersOpenings) {
    ReplayCache cache(8);
    const auto iv = [](uint8_t user, uint8_t n) { return ReplayCache::iv_t{user, n}; };
    for (uint8_t n = 0; n < 3; ++n) ASSERT_TRUE(cache.remember(bob, iv(2, n)));
    for (uint8_t n = 0; n < 100; ++n) ASSERT_TRUE(cache.remember(alice, iv(1, n)));
    EXPECT_EQ(cache.size(), 8u);
    EXPECT_EQ(cache.size_of(bob), 3u);
    EXPECT_EQ(cache.size_of(alice), 5u);
    for (uint8_t n = 0; n < 3; ++n) EXPECT_FALSE(cache.remember(bob, iv(2, n))) << "replayed";
    EXPECT_FALSE(cache.remember(alice, iv(1, 99)));
    EXPECT_TRUE(cache.remember(alice, iv(1, 0))) << "alice's oldest are forgotten";
    // Bob takes his share back from alice, the larger holder, and no more than that.
    for (uint8_t n = 3; n < 10; ++n) ASSERT_TRUE(cache.remember(bob, iv(2, n)));
    EXPECT_EQ(cache.size_of(bob), 4u);
    EXPECT_EQ(cache.size_of(alice), 4u);
    EXPECT_FALSE(cache.remember(bob, iv(2, 9)));
    EXPECT_TRUE(cache.remember(bob, iv(2, 5))) << "past his share, bob's own oldest went";
}

TEST(LinkBoundsTest, PerUserAndInAll) {
    auto bounds = std::make_shared<quorl::LinkBounds>();
    std::string why;
    std::vector<std::shared_ptr<void>> held;
    for (int i = 0; i < 100; ++i) held.push_back(bounds->admit(alice, why));  // unbounded
    EXPECT_EQ(bounds->links(), 100u);
    held.clear();
    EXPECT_EQ(bounds->links(), 0u);
    bounds->set(2, 3);
    auto a1 = bounds->admit(alice, why), a2 = bounds->admit(alice, why);
    ASSERT_TRUE(a1 && a2);
    EXPECT_FALSE(bounds->admit(alice, why));
    EXPECT_EQ(why, "this user has 2 links, the most one user may have");
    auto b1 = bounds->admit(bob, why);
    ASSERT_TRUE(b1);
    EXPECT_FALSE(bounds->admit(bob, why));
    EXPECT_EQ(why, "the server has 3 links, the most it takes");
    a1.reset();
    EXPECT_EQ(bounds->links_of(alice), 1u);
    EXPECT_TRUE(bounds->admit(bob, why));
    // A place outlives the bounds' owner.
    std::weak_ptr<quorl::LinkBounds> gone = bounds;
    bounds.reset();
    EXPECT_FALSE(gone.expired());
    a2.reset();
    b1.reset();
    EXPECT_TRUE(gone.expired());
}

}  // namespace
