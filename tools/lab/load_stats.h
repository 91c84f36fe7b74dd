// The figures of a load run: per class of server (the one a fault hits, the others) the
// calls, their latencies as a histogram, errors by result code and calls past their
// bound; and a timeline of one-second steps.
#ifndef TOOLS_LAB_LOAD_STATS_H
#define TOOLS_LAB_LOAD_STATS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Latencies in steps of 5 % from 1 µs to past 100 s.
class LatencyHistogram {
public:
    void add(double ms);
    void merge(const LatencyHistogram& other);
    // The latency below which fraction q of the calls fell (upper edge of its step).
    double quantile_ms(double q) const;
    uint64_t count() const { return count_; }

private:
    static constexpr int kSteps = 400;
    uint64_t steps_[kSteps] = {};
    uint64_t count_ = 0;
};

struct ClassStats {
    uint64_t calls = 0;
    std::map<int, uint64_t> errors;  // by result code
    LatencyHistogram latency;
    double max_ms = 0;
    uint64_t past_bound = 0;

    void add(double ms, int code, double bound_ms);
    void merge(const ClassStats& other);
    std::string json(double bound_ms) const;
};

enum class Target { others = 0, affected = 1 };

struct Second {
    uint64_t calls[2] = {};
    uint64_t errors[2] = {};
    double max_ms[2] = {};
};

// One thread's figures, merged into the run's at the end.
struct LoadStats {
    ClassStats classes[2];
    std::vector<Second> timeline;
    uint64_t mismatches = 0;  // a reply that answered another request

    void add(Target target, double at_s, double ms, int code, double bound_ms);
    void merge(const LoadStats& other);
};

#endif
