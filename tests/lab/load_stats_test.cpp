// The figures a lab run reports: quantiles within the histogram's 5 % steps, calls past
// their bound, errors by code, and threads' figures merged second by second.
#include <gtest/gtest.h>

#include "load_stats.h"

namespace {

TEST(LabLatency, QuantilesFallWithinOneStepOfTheTrueValue) {
    struct Case {
        const char* name;
        double q;
        double expected_ms;
    };
    // 1000 calls of 1, 2, ..., 1000 ms.
    LatencyHistogram h;
    for (int ms = 1; ms <= 1000; ++ms) h.add(ms);
    for (const Case& c : {Case{"median", 0.5, 500}, Case{"p99", 0.99, 990}, Case{"max", 1.0, 1000},
                          Case{"p1", 0.01, 10}}) {
        SCOPED_TRACE(c.name);
        EXPECT_GE(h.quantile_ms(c.q), c.expected_ms);
        EXPECT_LE(h.quantile_ms(c.q), c.expected_ms * 1.05 * 1.001);
    }
    EXPECT_EQ(h.count(), 1000u);
    EXPECT_EQ(LatencyHistogram().quantile_ms(0.5), 0);
}

TEST(LabLatency, ExtremesLandInTheEndSteps) {
    LatencyHistogram h;
    h.add(0);    // below a microsecond
    h.add(1e9);  // far past the last step
    EXPECT_LE(h.quantile_ms(0.5), 0.0011);
    EXPECT_GE(h.quantile_ms(1.0), 1e5);
}

TEST(LabClass, CountsCallsPastTheBoundAndErrorsByCode) {
    ClassStats c;
    c.add(10, 0, 3500);
    c.add(3500, -4, 3500);  // at the bound: not past it
    c.add(3501, -5, 3500);
    c.add(1, -4, 3500);
    EXPECT_EQ(c.calls, 4u);
    EXPECT_EQ(c.past_bound, 1u);
    EXPECT_EQ(c.errors, (std::map<int, uint64_t>{{-5, 1}, {-4, 2}}));
    EXPECT_EQ(c.max_ms, 3501);
    EXPECT_NE(c.json(3500).find("\"errors\":{\"-5\":1,\"-4\":2}"), std::string::npos)
        << c.json(3500);
}

TEST(LabTimeline, ThreadsMergeSecondBySecond) {
    LoadStats a, b;
    a.add(Target::others, 0.5, 2, 0, 3500);
    a.add(Target::affected, 2.2, 7, -4, 16500);
    b.add(Target::others, 0.9, 5, -5, 3500);
    b.add(Target::others, 4.0, 1, 0, 3500);
    b.mismatches = 1;
    a.merge(b);
    ASSERT_EQ(a.timeline.size(), 5u);
    EXPECT_EQ(a.timeline[0].calls[0], 2u);
    EXPECT_EQ(a.timeline[0].errors[0], 1u);
    EXPECT_EQ(a.timeline[0].max_ms[0], 5);
    EXPECT_EQ(a.timeline[2].calls[1], 1u);
    EXPECT_EQ(a.timeline[2].errors[1], 1u);
    EXPECT_EQ(a.timeline[4].calls[0], 1u);
    EXPECT_EQ(a.classes[0].calls, 3u);
    EXPECT_EQ(a.classes[1].calls, 1u);
    EXPECT_EQ(a.mismatches, 1u);
}

}  // namespace
