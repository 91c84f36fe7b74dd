// lab-load: the lab's client process. K threads, each with a device handle on a server of
// its own, call "gsts" and "gres" in a loop for a bounded time (and now and then write the
// ADC gain and read it back, so that a reply taken for another request shows). It prints
// a table and writes JSON: calls per second, latency quantiles, errors by result code,
// calls past their bound, for the servers a fault hits and for the others apart, a
// timeline of one-second steps, and the process's threads, descriptors and memory before,
// during and after.
#include <tessik.h>

#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "load_stats.h"
#include "process_usage.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Workers keep a reference to this, so it has to outlive them, and main finishes changing it
// before it makes the first one. threads == 0 stands for "not given" and is replaced by the number
// of URIs.
struct Settings {
    std::vector<std::string> uris;
    double duration_s = 10;
    unsigned int threads = 0;
    std::string affected;  // host part of the URIs a fault hits
    double bound_ms = 3500;
    double affected_bound_ms = 16500;
    double settle_s = 3;
    std::string json_path;
};

double ms_between(clock_type::time_point a, clock_type::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string host_of(const std::string& uri) {
    const size_t start = uri.find("://");
    if (start == std::string::npos) return "";
    const size_t end = uri.find('/', start + 3);
    return uri.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3);
}

// The work and figures of one client thread. Only that thread writes stats and open_failures while
// it runs; main reads them after the join, so neither needs a lock.
struct Worker {
    const Settings& settings;
    std::string uri;
    bool owns_device;  // no other thread uses this device: its gain is ours to check
    unsigned int number;
    clock_type::time_point start;
    clock_type::time_point deadline;
    LoadStats stats;
    uint64_t open_failures = 0;

    // Repeats rounds of timed calls on one handle until the deadline. The deadline is looked at
    // only between rounds, so a round begun just before it is still finished and its calls are
    // counted.
    void run() {
        // The class is settled once for the whole run. The empty test matters: without it, a URI
        // that yields no host would equal an --affected that was never given.
        const Target target = !settings.affected.empty() && host_of(uri) == settings.affected
                                  ? Target::affected
                                  : Target::others;
        const double bound =
            target == Target::affected ? settings.affected_bound_ms : settings.bound_ms;
        int handle = -1;
        // Bounded by the deadline; the count is a second guard.
        for (uint64_t i = 0; i < (1ull << 40) && clock_type::now() < deadline; ++i) {
            // Opening is part of the loop, so a server that is down at first is tried again after
            // 100 ms until the deadline. A failed open counts in open_failures only, not as a call
            // or in the latencies. Once open, the handle is kept for the rest of the run, even
            // when calls on it fail.
            if (handle < 0) {
                handle = tessik_open_device(uri.c_str());
                if (handle < 0) {
                    ++open_failures;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
            }
            // Runs one call, records its duration and result code, and hands the code back. The
            // call is booked under the moment it began: one that starts 4.9 s into the run and
            // takes 2000 ms belongs to second 4.
            const auto timed = [&](auto&& call) {
                const clock_type::time_point t0 = clock_type::now();
                const int code = call();
                const clock_type::time_point t1 = clock_type::now();
                stats.add(target, std::chrono::duration<double>(t0 - start).count(),
                          ms_between(t0, t1), code, bound);
                return code;
            };
            tessik_status_t status{};
            timed([&] { return tessik_get_status(handle, &status); });
            tessik_resistances_t resistances{};
            timed([&] { return tessik_get_resistances(handle, &resistances); });
            // Rounds 0, 8, 16 and so on also write the gain. With a second thread on the same
            // device, its write could land between this write and the read back and be taken for a
            // mismatched reply.
            if (owns_device && i % 8 == 0) {
                // Neither byte 0: the instrument refuses a gain of 0.
                const auto byte = [](uint64_t v) { return static_cast<uint8_t>(1 + v % 255); };
                // The first byte changes with each write and the second moves on after 255 writes,
                // shifted by the thread's number. For thread 3, round 16 writes {3, 4}, and round
                // 2040 (write 255) writes {1, 5}.
                const tessik_adc_gain_t written{{byte(i / 8), byte(i / 8 / 255 + number)}};
                // The values are compared only when both the write and the read succeeded. A
                // failure of either is already counted as an error by timed and says nothing about
                // mixed-up replies.
                if (timed([&] { return tessik_set_adc_gain(handle, &written); }) == TESSIK_OK) {
                    tessik_adc_gain_t read{};
                    if (timed([&] { return tessik_get_adc_gain(handle, &read); }) == TESSIK_OK &&
                        (read.GainValues[0] != written.GainValues[0] ||
                         read.GainValues[1] != written.GainValues[1]))
                        ++stats.mismatches;
                }
            }
        }
        // The handle is still negative when no open succeeded before the deadline; then there is
        // nothing to close.
        if (handle >= 0) tessik_close_device(&handle);
    }
};

std::string usage_json(const ProcessUsage& u) {
    std::ostringstream out;
    out << "{\"threads\":" << u.threads << ",\"descriptors\":" << u.descriptors
        << ",\"rss_kib\":" << u.rss_kib << '}';
    return out.str();
}

// One table row for a class. The quantiles are upper edges of histogram steps while max_ms is
// exact, so p50 or p99 can print slightly above the maximum.
void print_row(const char* name, const ClassStats& c, double seconds) {
    uint64_t errors = 0;
    for (const auto& [code, n] : c.errors) errors += n;
    std::printf("%-9s %10llu %10.0f %9.3f %9.3f %10.1f %8llu %8llu\n", name,
                static_cast<unsigned long long>(c.calls), static_cast<double>(c.calls) / seconds,
                c.latency.quantile_ms(0.5), c.latency.quantile_ms(0.99), c.max_ms,
                static_cast<unsigned long long>(errors),
                static_cast<unsigned long long>(c.past_bound));
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    CLI::App app{"The lab's load: device handles on many servers from one process"};
    app.add_option("URI", settings.uris, "The devices, one per thread in turn")->required();
    app.add_option("--duration", settings.duration_s, "Seconds of calls")
        ->check(CLI::Range(1.0, 7200.0));
    // The range is checked only for a value given on the line, so the default 0 passes and keeps
    // its meaning of one thread per URI.
    app.add_option("--threads", settings.threads, "Client threads (default: one per URI)")
        ->check(CLI::Range(1u, 1000u));
    app.add_option("--affected", settings.affected, "Host whose calls a fault hits");
    app.add_option("--bound-ms", settings.bound_ms, "Longest call allowed on the other servers");
    app.add_option("--affected-bound-ms", settings.affected_bound_ms,
                   "Longest call allowed on the affected server");
    app.add_option("--settle", settings.settle_s, "Seconds after the close before the count")
        ->check(CLI::Range(0.0, 60.0));
    app.add_option("--json", settings.json_path, "Where the JSON goes")->required();
    CLI11_PARSE(app, argc, argv);
    // URI is required, so the list holds at least one entry here; that keeps the thread count
    // above zero and the modulo below valid.
    if (settings.threads == 0) settings.threads = static_cast<unsigned int>(settings.uris.size());

    // Taken before any thread or device handle exists, as the baseline for the later samples.
    const ProcessUsage before = process_usage();
    std::vector<std::unique_ptr<Worker>> workers;
    // One start for the whole run: second n means the same moment in each worker's timeline, so
    // the timelines can be added up step by step.
    const clock_type::time_point start = clock_type::now();
    const auto deadline = start + std::chrono::duration_cast<clock_type::duration>(
                                      std::chrono::duration<double>(settings.duration_s));
    for (unsigned int t = 0; t < settings.threads; ++t) {
        // With more threads than URIs the list is gone through again: 5 threads on 2 URIs use 0,
        // 1, 0, 1, 0. Then owns_device is false for all of them and no gain is written.
        const std::string& uri = settings.uris[t % settings.uris.size()];
        // The timeline gets two steps more than the whole seconds of the duration, 12 for a run of
        // 10 s, which leaves room for calls that begin a little after the deadline.
        workers.push_back(std::make_unique<Worker>(Worker{
            settings, uri, settings.threads <= settings.uris.size(), t, start, deadline, {}, 0}));
        // The whole timeline now: grown second by second, its own memory would look like the
        // client's growing in a long run.
        workers.back()->stats.timeline.resize(static_cast<size_t>(settings.duration_s) + 2);
    }
    std::atomic<bool> running{true};
    // Starts from the baseline, so the reported peak is never below it.
    ProcessUsage during = before;
    // Every tenth sample (5 s apart), with its time: a long run shows whether it stays flat.
    std::vector<std::pair<double, ProcessUsage>> series;
    std::mutex during_mutex;
    // Samples the process about twice a second while the workers run, the first time at once. Main
    // reads during and series only after joining this thread.
    std::thread sampler([&] {
        for (uint64_t sample = 0; running; ++sample) {
            const ProcessUsage now = process_usage();
            {
                std::lock_guard<std::mutex> lock(during_mutex);
                // The maximum is taken field by field, so the result can join the thread peak of
                // one moment with the memory peak of another.
                during = most_of(during, now);
                if (sample % 10 == 0)
                    series.emplace_back(ms_between(start, clock_type::now()) / 1000.0, now);
            }
            // The half second is slept in steps of 100 ms, so that clearing running ends the
            // thread soon instead of after a full pause.
            for (int i = 0; i < 5 && running; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<std::thread> threads;
    // The lambda refers to the element inside workers, so that vector must not grow or shrink from
    // here until the joins.
    for (auto& worker : workers) threads.emplace_back([&worker] { worker->run(); });
    for (std::thread& t : threads) t.join();
    // Measured after the last join and before the settling pause. It includes calls that ran past
    // the deadline, which are counted too, so the rates divide by the time really spent.
    const double seconds = ms_between(start, clock_type::now()) / 1000.0;
    // Must come before the join, since the sampler loops until this is false.
    running = false;
    sampler.join();
    // The workers have closed their handles and the sampler has ended by now; the pause lets what
    // is still winding down go before the final sample is taken.
    std::this_thread::sleep_for(std::chrono::duration<double>(settings.settle_s));
    const ProcessUsage after = process_usage();

    // The threads are joined, so their figures can be merged without a lock.
    LoadStats all;
    uint64_t open_failures = 0;
    for (const auto& worker : workers) {
        all.merge(worker->stats);
        open_failures += worker->open_failures;
    }
    // Index 0 is the other servers and 1 the affected one, as in Target.
    const uint64_t calls = all.classes[0].calls + all.classes[1].calls;
    std::printf("%-9s %10s %10s %9s %9s %10s %8s %8s\n", "servers", "calls", "calls/s", "p50 ms",
                "p99 ms", "max ms", "errors", ">bound");
    print_row("others", all.classes[0], seconds);
    if (!settings.affected.empty()) print_row("affected", all.classes[1], seconds);
    std::printf("threads %u, %llu calls/s in all, mismatched replies %llu, failed opens %llu\n",
                settings.threads, static_cast<unsigned long long>(calls / seconds),
                static_cast<unsigned long long>(all.mismatches),
                static_cast<unsigned long long>(open_failures));
    std::printf(
        "process: threads %ld/%ld/%ld, descriptors %ld/%ld/%ld, RSS KiB %ld/%ld/%ld "
        "(before/during/after)\n",
        before.threads, during.threads, after.threads, before.descriptors, during.descriptors,
        after.descriptors, before.rss_kib, during.rss_kib, after.rss_kib);

    std::ofstream json(settings.json_path);
    json << "{\"threads\":" << settings.threads << ",\"devices\":" << settings.uris.size()
         << ",\"seconds\":" << seconds << ",\"calls\":" << calls
         << ",\"calls_per_s\":" << static_cast<double>(calls) / seconds
         << ",\"mismatches\":" << all.mismatches << ",\"open_failures\":" << open_failures
         << ",\"affected\":\"" << settings.affected << "\""
         << ",\"others\":" << all.classes[0].json(settings.bound_ms)
         << ",\"affected_calls\":" << all.classes[1].json(settings.affected_bound_ms)
         << ",\"usage\":{\"before\":" << usage_json(before) << ",\"during\":" << usage_json(during)
         << ",\"after\":" << usage_json(after) << "},\"usage_series\":[";
    for (size_t i = 0; i < series.size(); ++i)
        json << (i ? "," : "") << "{\"t\":" << series[i].first
             << ",\"usage\":" << usage_json(series[i].second) << '}';
    json << "],\"timeline\":[";
    // The seconds made ready beyond the run's end stay out.
    while (!all.timeline.empty() &&
           all.timeline.back().calls[0] + all.timeline.back().calls[1] == 0)
        all.timeline.pop_back();
    // Only empty seconds at the end were dropped, so i is still the second since the start, and a
    // second within the run in which no call began shows as zeros.
    for (size_t i = 0; i < all.timeline.size(); ++i) {
        const Second& s = all.timeline[i];
        json << (i ? "," : "") << "{\"t\":" << i << ",\"calls\":[" << s.calls[0] << ','
             << s.calls[1] << "],\"errors\":[" << s.errors[0] << ',' << s.errors[1]
             << "],\"max_ms\":[" << s.max_ms[0] << ',' << s.max_ms[1] << "]}";
    }
    json << "]}\n";
    // The stream's state tells whether the file could be opened and the writes so far went
    // through. Failed calls and mismatches do not change the exit status; they are found in the
    // figures.
    return json ? 0 : 1;
}
