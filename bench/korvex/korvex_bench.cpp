// korvex_open_device_connection and korvex_close_device_connection against a device
// server on loopback, measured against a bare TCP connect and close to a listener on the
// same loopback, interleaved in one run. The counters give both medians in microseconds
// and their ratio. The server node uses the fixed port, so the program runs in a network
// namespace of its own, and skips when it cannot make one (run it as root).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "korvex.h"
#include "loopback.h"
#include "quorl.h"

namespace {

constexpr int TCP_BASELINE_PORT = 49151;

quorl::Quorl* server = nullptr;

void put_word(std::vector<uint8_t>& out, unsigned int v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A protocol 1 device server that opens and closes every device.
void answer(quorl::conn_id_t id, std::vector<uint8_t> request) {
    if (request.size() < 24 || request[3] != 1 || request[7] < 1 || request[7] > 2) return;
    std::vector<uint8_t> reply;
    put_word(reply, 1);
    put_word(reply, request[7] == 1 ? 255 : 254);
    put_word(reply, 0);
    reply.insert(reply.end(), request.begin() + 12, request.begin() + 16);  // device number
    put_word(reply, 0);
    put_word(reply, 0);
    put_word(reply, 1);
    server->send_data(id, reply);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double micros_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

void BM_OpenClose_VersusTcpConnect(benchmark::State& state) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in base = bench::loopback(TCP_BASELINE_PORT);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&base), sizeof base) != 0 ||
        listen(listener, 64) != 0)
        return state.SkipWithError("no TCP listener");
    std::atomic<bool> done{false};
    std::thread acceptor([&] {
        while (!done) {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd >= 0) close(fd);
        }
    });

    std::vector<double> korvex_us, tcp_us;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        korvex_conn_t conn;
        const unsigned int code = korvex_open_device_connection("ovra://127.0.0.1/1", &conn);
        korvex_close_device_connection(&conn);
        const double korvex = micros_since(start);
        if (code != 0) {
            state.SkipWithError(korvex_get_err_expl(code));
            break;
        }
        state.SetIterationTime(korvex / 1e6);
        korvex_us.push_back(korvex);

        const auto tcp_start = std::chrono::steady_clock::now();
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&base), sizeof base) != 0) std::abort();
        close(fd);
        tcp_us.push_back(micros_since(tcp_start));
    }
    done = true;
    const int wake = socket(AF_INET, SOCK_STREAM, 0);
    connect(wake, reinterpret_cast<const sockaddr*>(&base), sizeof base);
    close(wake);
    acceptor.join();
    close(listener);

    const double k = median(korvex_us), t = median(tcp_us);
    state.counters["korvex_median_us"] = k;
    state.counters["tcp_median_us"] = t;
    state.counters["ratio"] = t > 0 ? k / t : 0;
    std::printf("open+close %.1f us, tcp connect+close %.1f us, ratio %.1f\n", k, t,
                t > 0 ? k / t : 0);
}

BENCHMARK(BM_OpenClose_VersusTcpConnect)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::isolate_network()) {
        std::fprintf(stderr, "skipped: the server node needs the fixed port to itself\n");
        return 0;
    }
    quorl::Quorl::initialize_network();
    quorl::Quorl node("", true, false);
    server = &node;
    node.set_handler(answer);
    node.connect();
    // The listener may still be starting.
    for (int attempt = 0; attempt < 100; ++attempt) {
        korvex_conn_t conn;
        if (korvex_open_device_connection("ovra://127.0.0.1/1", &conn) == 0) {
            korvex_close_device_connection(&conn);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
