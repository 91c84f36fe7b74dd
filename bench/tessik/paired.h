// Paired timing for the round-trip benchmarks: one baseline and one library round trip
// per iteration, in alternating order, so that load on a shared machine falls on both.
#ifndef BENCH_TESSIK_PAIRED_H
#define BENCH_TESSIK_PAIRED_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

std::map<std::string, double> g_ratios;  // median tessik / median raw, by label

// One raw and one library round trip per iteration, in alternating order, each timed on
// its own: load on the shared machine then falls on both alike. The ratio of the medians
// is the figure that counts.
template <typename Raw, typename Library>
void paired(benchmark::State& state, Raw raw, Library library, const char* label) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> raw_ns, library_ns;
    bool raw_first = true;
    for (auto _ : state) {
        for (int step = 0; step < 2; ++step) {
            const bool do_raw = (step == 0) == raw_first;
            const auto start = Clock::now();
            const bool ok = do_raw ? raw() : library();
            const double ns =
                std::chrono::duration<double, std::nano>(Clock::now() - start).count();
            if (!ok) {
                state.SkipWithError("round trip failed");
                return;
            }
            (do_raw ? raw_ns : library_ns).push_back(ns);
        }
        raw_first = !raw_first;
    }
    const auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    const double r = median(raw_ns), l = median(library_ns);
    state.counters["raw_ns"] = r;
    state.counters["tessik_ns"] = l;
    state.counters["ratio"] = l / r;
    g_ratios[label] = l / r;
}

// One line per label: the ratio and, where a target is given, whether it was met.
void print_ratios(const char* baseline, const std::map<std::string, double>& targets) {
    for (const auto& [label, value] : g_ratios) {
        std::printf("ratio %s tessik/%s (medians of paired round trips): %.3f", label.c_str(),
                    baseline, value);
        const auto target = targets.find(label);
        if (target != targets.end())
            std::printf(" (target at most %.1f: %s)", target->second,
                        value <= target->second ? "met" : "missed");
        std::printf("\n");
    }
}

}  // namespace

#endif
