// Paired timing for the round-trip benchmarks: one baseline and one library round trip
// per iteration, in alternating order, so that load on a shared machine falls on both.
#ifndef BENCH_TESSIK_PAIRED_H
#define BENCH_TESSIK_PAIRED_H

#include <benchmark/benchmark.h>
#include <tessik.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

std::map<std::string, double> g_ratios;      // median tessik / median raw, by label
std::map<std::string, double> g_slowest_ns;  // the slowest library round trip, by label

// One raw and one library round trip per iteration, in alternating order, each timed on
// its own: load on the shared machine then falls on both alike. The ratio of the medians
// is the figure that counts. pause, untimed, comes before each round trip.
template <typename Raw, typename Library>
void paired(benchmark::State& state, Raw raw, Library library, const char* label,
            std::chrono::microseconds pause = std::chrono::microseconds(0)) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> raw_ns, library_ns;
    bool raw_first = true;
    for (auto _ : state) {
        for (int step = 0; step < 2; ++step) {
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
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
    const double slowest = *std::max_element(library_ns.begin(), library_ns.end());
    const double r = median(raw_ns), l = median(library_ns);
    state.counters["raw_ns"] = r;
    state.counters["tessik_ns"] = l;
    state.counters["tessik_max_ns"] = slowest;
    state.counters["ratio"] = l / r;
    g_ratios[label] = l / r;
    g_slowest_ns[label] = slowest;
}

// Opens uri into *handle, runs the registered benchmarks on it and closes it again. False,
// after saying so, when the device does not open.
inline bool run_benchmarks_on(const std::string& uri, int* handle) {
    *handle = tessik_open_device(uri.c_str());
    if (*handle < 0) {
        std::fprintf(stderr, "cannot open %s\n", uri.c_str());
        return false;
    }
    benchmark::RunSpecifiedBenchmarks();
    tessik_close_device(handle);
    return true;
}

// One line per label: the ratio and, where a target is given, whether it was met.
void print_ratios(const char* baseline, const std::map<std::string, double>& targets) {
    for (const auto& [label, value] : g_ratios) {
        std::printf("ratio %s tessik/%s (medians of paired round trips): %.3f", label.c_str(),
                    baseline, value);
        const auto target = targets.find(label);
        if (target != targets.end())
            std::printf(" (target at most %.2f: %s)", target->second,
                        value <= target->second ? "met" : "missed");
        std::printf("\n");
    }
}

}  // namespace

#endif
