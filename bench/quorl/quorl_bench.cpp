// Node links against plain TCP on loopback, measured in the same run and printed as
// ratios: the 64-byte round trip through the peer's handler against a TCP_NODELAY
// ping-pong, connect with the handshake against a bare TCP connect, and the throughput
// of 64 KiB bodies. Nodes use the fixed port, so the program moves into a network
// namespace of its own when it may (run it as root, or through tests/netns/run-in-netns.sh).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "loopback.h"
#include "quorl.h"

namespace {

constexpr int TCP_BASELINE_PORT = 49151;
constexpr std::size_t SMALL = 64;
constexpr std::size_t LARGE = 64 * 1024;

// Wakes the benchmark thread when the awaited number of replies or bytes has come.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t count = 0;

    void add(std::size_t n) {
        std::lock_guard<std::mutex> lock(mutex);
        count += n;
        cv.notify_one();
    }
    void wait_for_total(std::size_t total) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return count >= total; });
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        count = 0;
    }
};

Arrivals& arrivals() {
    static Arrivals a;
    return a;
}

quorl::Quorl* echo_server = nullptr;

void echo_back(quorl::conn_id_t id, std::vector<uint8_t> data) {
    echo_server->send_data(id, std::move(data));
}
void count_packet(quorl::conn_id_t, std::vector<uint8_t>) {
    arrivals().add(1);
}
void count_bytes(quorl::conn_id_t, std::vector<uint8_t> data) {
    arrivals().add(data.size());
}

// A server node and a client node linked over loopback.
struct NodePair {
    quorl::Quorl server{"", true};
    quorl::Quorl client{"", false};
    quorl::conn_id_t id = quorl::conn_id_invalid;

    explicit NodePair(quorl::data_handler_t server_handler) {
        echo_server = &server;
        server.set_handler(server_handler);
        client.set_handler(count_packet);
        server.connect();
        for (int attempt = 0; attempt < 100 && id == quorl::conn_id_invalid; ++attempt) {
            try {
                quorl::ConnectFailure failure = quorl::ConnectFailure::none;
                id = client.connect("127.0.0.1", "", failure);
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
};

int tcp_listener() {
    const int fd = bench::nodelay_socket();
    const sockaddr_in sa = bench::loopback(TCP_BASELINE_PORT);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 64) != 0)
        std::abort();
    return fd;
}

int tcp_connect() {
    const int fd = bench::nodelay_socket();
    const sockaddr_in sa = bench::loopback(TCP_BASELINE_PORT);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) std::abort();
    return fd;
}

// The client's handler sends the next ping as soon as the echo arrives, so a batch of
// round trips runs between the two link threads, as the TCP baseline runs between its
// two threads; the benchmark thread only waits for the end of each batch.
struct PingChain {
    quorl::Quorl* client = nullptr;
    quorl::conn_id_t id = quorl::conn_id_invalid;
    std::atomic<std::size_t> left{0};
};

PingChain& ping_chain() {
    static PingChain c;
    return c;
}

const std::vector<uint8_t>& ping_body() {
    static const std::vector<uint8_t> body(SMALL, 0x5A);
    return body;
}

void ping_again(quorl::conn_id_t, std::vector<uint8_t>) {
    PingChain& c = ping_chain();
    if (c.left.fetch_sub(1) > 1) {
        c.client->send_data(c.id, ping_body());
    } else {
        arrivals().add(1);
    }
}

void BM_RoundTrip64_Quorl(benchmark::State& state) {
    NodePair pair(echo_back);
    if (pair.id == quorl::conn_id_invalid) return state.SkipWithError("no link");
    pair.client.set_handler(ping_again);
    ping_chain().client = &pair.client;
    ping_chain().id = pair.id;
    arrivals().reset();
    constexpr std::size_t batch = 200;
    std::size_t batches = 0;
    while (state.KeepRunningBatch(batch)) {
        ping_chain().left = batch;
        pair.client.send_data(pair.id, ping_body());
        arrivals().wait_for_total(++batches);
    }
}

void BM_RoundTrip64_Tcp(benchmark::State& state) {
    const int listener = tcp_listener();
    std::thread echo([listener] {
        const int fd = accept(listener, nullptr, nullptr);
        uint8_t buf[SMALL];
        while (bench::read_exactly(fd, buf, SMALL)) send(fd, buf, SMALL, MSG_NOSIGNAL);
        close(fd);
    });
    const int fd = tcp_connect();
    uint8_t buf[SMALL] = {};
    for (auto _ : state) {
        send(fd, buf, SMALL, MSG_NOSIGNAL);
        bench::read_exactly(fd, buf, SMALL);
    }
    close(fd);
    echo.join();
    close(listener);
}

void BM_Connect_Quorl(benchmark::State& state) {
    NodePair pair(count_packet);
    if (pair.id == quorl::conn_id_invalid) return state.SkipWithError("no link");
    for (auto _ : state) {
        quorl::ConnectFailure failure = quorl::ConnectFailure::none;
        const quorl::conn_id_t id = pair.client.connect("127.0.0.1", "", failure);
        state.PauseTiming();
        if (id == quorl::conn_id_invalid) return state.SkipWithError("handshake failed");
        pair.client.disconnect(id);
        state.ResumeTiming();
    }
}

void BM_Connect_Tcp(benchmark::State& state) {
    const int listener = tcp_listener();
    std::atomic<bool> done{false};
    std::thread acceptor([&] {
        while (!done) {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd >= 0) close(fd);
        }
    });
    for (auto _ : state) {
        const int fd = tcp_connect();
        state.PauseTiming();
        close(fd);
        state.ResumeTiming();
    }
    done = true;
    close(tcp_connect());
    acceptor.join();
    close(listener);
}

void BM_Throughput64K_Quorl(benchmark::State& state) {
    NodePair pair(count_bytes);
    if (pair.id == quorl::conn_id_invalid) return state.SkipWithError("no link");
    arrivals().reset();
    const std::vector<uint8_t> body(LARGE, 1);
    std::size_t sent = 0;
    for (auto _ : state) {
        pair.client.send_data(pair.id, body);
        sent += LARGE;
    }
    arrivals().wait_for_total(sent);
    state.SetBytesProcessed(static_cast<int64_t>(sent));
}

void BM_Throughput64K_Tcp(benchmark::State& state) {
    const int listener = tcp_listener();
    std::atomic<std::size_t> received{0};
    std::thread sink([&] {
        const int fd = accept(listener, nullptr, nullptr);
        std::vector<uint8_t> buf(LARGE);
        ssize_t r;
        while ((r = recv(fd, buf.data(), buf.size(), 0)) > 0)
            received += static_cast<std::size_t>(r);
        close(fd);
    });
    const int fd = tcp_connect();
    const std::vector<uint8_t> body(LARGE, 1);
    std::size_t sent = 0;
    for (auto _ : state) {
        for (std::size_t off = 0; off < LARGE;) {
            const ssize_t n = send(fd, body.data() + off, LARGE - off, MSG_NOSIGNAL);
            if (n <= 0) return state.SkipWithError("send failed");
            off += static_cast<std::size_t>(n);
        }
        sent += LARGE;
    }
    shutdown(fd, SHUT_WR);
    sink.join();
    close(fd);
    close(listener);
    state.SetBytesProcessed(static_cast<int64_t>(sent));
}

BENCHMARK(BM_RoundTrip64_Quorl)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_RoundTrip64_Tcp)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Connect_Quorl)->UseRealTime()->Repetitions(5)->Iterations(300);
BENCHMARK(BM_Connect_Tcp)->UseRealTime()->Repetitions(5)->Iterations(300);
BENCHMARK(BM_Throughput64K_Quorl)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Throughput64K_Tcp)->UseRealTime()->Repetitions(5);

// Keeps the medians so that the ratios can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name != "median") continue;
            const std::string name = run.run_name.function_name;
            medians_us[name] = run.GetAdjustedRealTime() / 1e3;  // reported in ns
            auto bytes = run.counters.find("bytes_per_second");
            if (bytes != run.counters.end()) mb_per_s[name] = bytes->second.value / 1e6;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> medians_us, mb_per_s;
};

void print_ratio(const RatioReporter& r, const char* what, const std::string& ours,
                 const std::string& base, const char* target) {
    auto a = r.medians_us.find(ours), b = r.medians_us.find(base);
    if (a == r.medians_us.end() || b == r.medians_us.end()) return;
    std::printf("%-22s quorl %9.1f us  tcp %9.1f us  ratio %5.2f  %s\n", what, a->second, b->second,
                a->second / b->second, target);
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::isolate_network())
        std::fprintf(stderr, "note: running in the current network namespace\n");
    quorl::Quorl::initialize_network();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nMedians of 5 repetitions, same run:\n");
    print_ratio(reporter, "64-byte round trip", "BM_RoundTrip64_Quorl", "BM_RoundTrip64_Tcp",
                "(target <= 1.5)");
    print_ratio(reporter, "connect", "BM_Connect_Quorl", "BM_Connect_Tcp", "");
    for (const char* name : {"BM_Throughput64K_Quorl", "BM_Throughput64K_Tcp"}) {
        auto it = reporter.mb_per_s.find(name);
        if (it != reporter.mb_per_s.end()) std::printf("%-22s %9.1f MB/s\n", name, it->second);
    }
    quorl::Quorl::shutdown_network();
    return 0;
}
