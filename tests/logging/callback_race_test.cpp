// Lines written on some threads while another keeps replacing and clearing the callback:
// no line may meet a freed pair (ASan and TSan builds watch for it) and every line goes
// to a callback with its own user data.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tessik.h"
#include "zf_log.h"

namespace {

struct Sink {
    int tag;
    std::atomic<int> lines{0};
    std::atomic<int> wrong_user_data{0};
};

void count(int, const wchar_t*, void* user_data) {
    auto* sink = static_cast<Sink*>(user_data);
    if (sink->tag != 1 && sink->tag != 2) sink->wrong_user_data.fetch_add(1);
    sink->lines.fetch_add(1);
}

// A callback that logs and swaps the callback itself: the mutex is not held during call-out.
void reentrant(int, const wchar_t*, void* user_data) {
    auto* sink = static_cast<Sink*>(user_data);
    if (sink->lines.fetch_add(1) == 0) {
        ZF_LOGI("from inside the callback");
        tessik_set_logging_callback(count, sink);
    }
}

TEST(CallbackRace, ReplacedPairsAreNeverUsedAfterFree) {
    Sink first{1};
    Sink second{2};
    // The writers run until the swapping ends, so a fast writer cannot be done before the
    // first swap; the bounds only guard against a hang.
    constexpr int kWriters = 4;
    constexpr int kMaxLinesEach = 5000000;
    constexpr int kMinSwaps = 20000;
    std::atomic<bool> stop{false};
    tessik_set_logging_callback(count, &first);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&stop] {
            for (int n = 0; !stop.load() && n < kMaxLinesEach; ++n) ZF_LOGW("line %d", n);
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int n = 0; std::chrono::steady_clock::now() < deadline; ++n) {
        if (n >= kMinSwaps && first.lines.load() > 0 && second.lines.load() > 0) break;
        tessik_set_logging_callback(count, (n % 3 == 0) ? &first : &second);
        if (n % 7 == 0) tessik_set_logging_callback(nullptr, nullptr);
    }
    stop.store(true);
    for (std::thread& writer : writers) writer.join();
    tessik_set_logging_callback(nullptr, nullptr);

    EXPECT_GT(first.lines.load(), 0);
    EXPECT_GT(second.lines.load(), 0);
    EXPECT_EQ(first.wrong_user_data.load() + second.wrong_user_data.load(), 0);
}

TEST(CallbackRace, CallbackMayLogAndReplaceItself) {
    Sink sink{1};
    tessik_set_logging_callback(reentrant, &sink);
    ZF_LOGE("first");
    ZF_LOGE("second");
    tessik_set_logging_callback(nullptr, nullptr);
    EXPECT_EQ(sink.lines.load(), 3);  // first, the line from inside, second
}

}  // namespace
