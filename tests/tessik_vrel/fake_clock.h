// A clock for the runtime that moves only when something sleeps on it, installed for the
// object's life: the budgets of an exchange then pass in no time at all.
#ifndef TESTS_TESSIK_VREL_FAKE_CLOCK_H
#define TESTS_TESSIK_VREL_FAKE_CLOCK_H

#include <atomic>
#include <cstdint>

#include "vrel/clock.h"

namespace tessik_test {

class FakeClock {
public:
    FakeClock() {
        now() = kStart;
        step() = 0;
        vrel_set_clock(&kOps);
    }
    ~FakeClock() { vrel_set_clock(nullptr); }

    // From now on each look at the clock finds it ms later: a loop that only looks, and
    // never sleeps on the clock, still sees its deadline come.
    void advance_on_each_look(int64_t ms) { step() = ms; }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    // Milliseconds that passed since the clock was installed.
    int64_t elapsed_ms() const { return now() - kStart; }

private:
    static constexpr int64_t kStart = 1000000;
    static std::atomic<int64_t>& now() {
        static std::atomic<int64_t> value{kStart};
        return value;
    }
    static std::atomic<int64_t>& step() {
        static std::atomic<int64_t> value{0};
        return value;
    }
    static int64_t read_now() { return now().fetch_add(step()); }
    static void sleep(uint32_t ms) { now() += ms; }
    static constexpr vrel_clock_ops kOps = {read_now, sleep};
};

}  // namespace tessik_test

#endif
