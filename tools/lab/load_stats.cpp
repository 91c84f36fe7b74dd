/*
 * Turns single timed calls into figures that can be added together. LoadStats::add books a call
 * twice, in the totals of its class, which pass the latency on to the histogram, and in the
 * timeline step in which it began. Nothing here locks, so an object belongs to one thread until
 * that thread is done and its figures are merged. Quantiles are worked out from the step counts
 * only when asked for, so merged histograms give the same answer as one that had seen all the
 * calls.
 */
#include "load_stats.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

// The width of a step on the logarithmic scale. add and quantile_ms must use the same value, or
// counts are read back as other latencies.
const double kStep = std::log(1.05);

}  // namespace

void LatencyHistogram::add(double ms) {
    // Anything under 1 µs, zero included, is raised to 1 µs, whose logarithm is 0; a smaller value
    // would give a negative step.
    const double us = std::max(ms * 1000.0, 1.0);
    // 1 ms is 1000 µs, and log(1000) / log(1.05) is about 141.6, so it falls in step 141.
    // Latencies beyond the scale gather in the last step.
    const int step = std::min(kSteps - 1, static_cast<int>(std::log(us) / kStep));
    ++steps_[step];
    ++count_;
}

void LatencyHistogram::merge(const LatencyHistogram& other) {
    for (int i = 0; i < kSteps; ++i) steps_[i] += other.steps_[i];
    count_ += other.count_;
}

double LatencyHistogram::quantile_ms(double q) const {
    if (count_ == 0) return 0;
    // The rank of the call looked for: with 150 calls, q = 0.99 gives 148.5, rounded up to the
    // 149th.
    const auto wanted = static_cast<uint64_t>(std::ceil(q * static_cast<double>(count_)));
    uint64_t seen = 0;
    for (int i = 0; i < kSteps; ++i) {
        seen += steps_[i];
        // For q = 0 the rank is 0, which an empty first step would satisfy; seen > 0 moves on to
        // the first step that holds a call. A lone call of 1 ms in step 141 is reported as about
        // 1.021 ms.
        if (seen >= wanted && seen > 0) return std::exp((i + 1) * kStep) / 1000.0;
    }
    return std::exp(kSteps * kStep) / 1000.0;
}

// A failed call counts in the latencies, the maximum and the bound like any other. A call of
// exactly bound_ms is not past it.
void ClassStats::add(double ms, int code, double bound_ms) {
    ++calls;
    if (code != 0) ++errors[code];
    latency.add(ms);
    max_ms = std::max(max_ms, ms);
    if (ms > bound_ms) ++past_bound;
}

void ClassStats::merge(const ClassStats& other) {
    calls += other.calls;
    for (const auto& [code, n] : other.errors) errors[code] += n;
    latency.merge(other.latency);
    max_ms = std::max(max_ms, other.max_ms);
    past_bound += other.past_bound;
}

std::string ClassStats::json(double bound_ms) const {
    std::ostringstream out;
    out << "{\"calls\":" << calls << ",\"p50_ms\":" << latency.quantile_ms(0.5)
        << ",\"p99_ms\":" << latency.quantile_ms(0.99) << ",\"max_ms\":" << max_ms
        << ",\"bound_ms\":" << bound_ms << ",\"past_bound\":" << past_bound << ",\"errors\":{";
    bool first = true;
    for (const auto& [code, n] : errors) {
        // The code is quoted because member names in JSON must be strings.
        out << (first ? "" : ",") << '"' << code << "\":" << n;
        first = false;
    }
    out << "}}";
    return out.str();
}

void LoadStats::add(Target target, double at_s, double ms, int code, double bound_ms) {
    const int c = static_cast<int>(target);
    classes[c].add(ms, code, bound_ms);
    // The fraction is cut off, so 4.9 s goes to second 4. Negative times are raised to 0 before
    // the cast to an unsigned type.
    const auto second = static_cast<size_t>(std::max(0.0, at_s));
    if (timeline.size() <= second) timeline.resize(second + 1);
    Second& s = timeline[second];
    ++s.calls[c];
    if (code != 0) ++s.errors[c];
    s.max_ms[c] = std::max(s.max_ms[c], ms);
}

void LoadStats::merge(const LoadStats& other) {
    for (int c = 0; c < 2; ++c) classes[c].merge(other.classes[c]);
    // Grown first, so that the loop below finds a step for each one in other.
    if (timeline.size() < other.timeline.size()) timeline.resize(other.timeline.size());
    for (size_t i = 0; i < other.timeline.size(); ++i)
        for (int c = 0; c < 2; ++c) {
            timeline[i].calls[c] += other.timeline[i].calls[c];
            timeline[i].errors[c] += other.timeline[i].errors[c];
            timeline[i].max_ms[c] = std::max(timeline[i].max_ms[c], other.timeline[i].max_ms[c]);
        }
    mismatches += other.mismatches;
}
