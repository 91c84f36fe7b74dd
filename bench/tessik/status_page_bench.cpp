// What ovra-server's status page costs the device path: "gsts" through tessik over an
// ovra: URI to a simulated instrument, with the server started without --http (the
// baseline), with --http and nobody looking, and with --http while a page polls
// /api/status and /metrics each second. The three alternate in rounds within one run, so
// that the machine's other load falls on each alike; the counters are the medians of the
// rounds' rates and their ratios to the baseline. The server listens on the fixed node
// port, so the program moves into a network namespace of its own, and skips when it cannot.
// A busy machine makes whole-server rates noisy, so BM_StatsBookkeeping also times what
// --http adds to each request in-process (ServerStats, with a reader taking snapshots as
// the page does), against the round trip of the baseline rounds.
#include "child_process.h"
#include "loopback.h"
#include "server_stats.h"

#include <tessik.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kHttpPort = 8049;
constexpr int kRounds = 12;
constexpr auto kRoundTime = std::chrono::milliseconds(700);

enum class Mode { off, idle, polled };

// One GET with Connection: close; whether a 200 came.
bool get(const char* path) {
    const int fd = bench::nodelay_socket();
    const sockaddr_in address = bench::loopback(kHttpPort);
    bool ok = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = std::string("GET ") + path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            std::string reply;
            ssize_t n = 0;
            while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
            ok = reply.rfind("HTTP/1.1 200", 0) == 0;
        }
    }
    close(fd);
    return ok;
}

// "gsts" per second for kRoundTime against a server started in mode; 0 when it failed.
double round_rate(Mode mode) {
    std::vector<std::string> argv{OVRA_SERVER_PATH, "--simulate", "1"};
    if (mode != Mode::off) argv.insert(argv.end(), {"--http", std::to_string(kHttpPort)});
    tools::ChildProcess server(argv);
    const auto ready = server.read_line(std::chrono::seconds(10));
    if (!ready || ready->find("ready on ") == std::string::npos) return 0;
    int handle = tessik_open_device("ovra://127.0.0.1/1");
    if (handle < 0) return 0;
    std::atomic<bool> done{false};
    std::atomic<int> pages{0};
    std::thread page;
    if (mode == Mode::polled)
        page = std::thread([&] {
            for (int i = 0; i < 100 && !done; ++i) {
                if (get("/api/status") && get("/metrics")) ++pages;
                for (int t = 0; t < 20 && !done; ++t)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    tessik_status_t status{};
    long exchanges = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < kRoundTime && tessik_get_status(handle, &status) == TESSIK_OK)
        ++exchanges;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    if (page.joinable()) page.join();
    tessik_close_device(&handle);
    if (mode == Mode::polled && pages == 0) return 0;
    return exchanges / seconds;
}

double g_round_trip_ns = 0;  // of a "gsts" without --http, from BM_GstsWithStatusPage

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_GstsWithStatusPage(benchmark::State& state) {
    std::vector<double> off, idle, polled;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // The order turns each round.
            const Mode order[3][3] = {{Mode::off, Mode::idle, Mode::polled},
                                      {Mode::idle, Mode::polled, Mode::off},
                                      {Mode::polled, Mode::off, Mode::idle}};
            for (const Mode mode : order[round % 3]) {
                const double rate = round_rate(mode);
                if (rate <= 0) {
                    state.SkipWithError("a round failed (server, link or page)");
                    return;
                }
                (mode == Mode::off ? off : mode == Mode::idle ? idle : polled).push_back(rate);
            }
        }
    }
    const double base = median(off);
    g_round_trip_ns = 1e9 / base;
    state.counters["off_per_s"] = base;
    state.counters["idle_per_s"] = median(idle);
    state.counters["polled_per_s"] = median(polled);
    state.counters["idle_ratio"] = median(idle) / base;
    state.counters["polled_ratio"] = median(polled) / base;
    std::printf("gsts/s: off %.0f, --http idle %.0f (%.3f), --http polled %.0f (%.3f)\n", base,
                median(idle), median(idle) / base, median(polled), median(polled) / base);
}

BENCHMARK(BM_GstsWithStatusPage)->Iterations(1)->Unit(benchmark::kSecond);

// What a request costs with --http: the request's and the exchange's entries (a "gres"
// answer, the costliest), while another thread takes a snapshot ten times a second.
void BM_StatsBookkeeping(benchmark::State& state) {
    ovra::ServerStats stats(1);
    std::atomic<bool> done{false};
    std::thread page([&] {
        for (int i = 0; i < 600 && !done; ++i) {
            benchmark::DoNotOptimize(stats.snapshot());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const uint8_t code[4] = {'g', 'r', 'e', 's'};
    uint8_t answer[24] = {};
    const auto start = Clock::now();
    for (auto _ : state) {
        stats.request(7, 3, 3, "code 0", std::chrono::microseconds(90));
        stats.exchanged(0, code, 0, answer, sizeof answer);
    }
    const double per_request =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
        static_cast<double>(state.iterations());
    done = true;
    page.join();
    state.counters["per_request_ns"] = per_request;
    // Of a "gsts" round trip without --http, measured above in the same run.
    if (g_round_trip_ns > 0) state.counters["share_of_round_trip"] = per_request / g_round_trip_ns;
}

BENCHMARK(BM_StatsBookkeeping)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!bench::isolate_network()) {
        std::fprintf(stderr, "skipped: the servers need a network namespace of their own (root)\n");
        return 0;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
