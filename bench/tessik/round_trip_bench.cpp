// Round trips of "gsts" and "gaof" through tessik to tessik-sim over loopback UDP, each
// against a raw UDP ping-pong of the same datagrams in the same run. Prints the ratios.
#include "child_process.h"
#include "vrel/crc16.h"

#include <tessik.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_uri;
std::map<std::string, double> g_ratios; // median tessik / median raw, by command
int g_port = 0;
int g_handle = -1;

class RawDevice {
public:
    RawDevice() {
        socket_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<uint16_t>(g_port));
        inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
        timeval timeout{3, 0};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (connect(socket_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)
            throw std::runtime_error("cannot reach the simulator");
    }
    ~RawDevice() { close(socket_); }

    // The library's request datagrams out, the simulator's answer datagrams in.
    bool round_trip(const std::vector<std::vector<uint8_t>>& request, size_t answer_datagrams) {
        for (const auto& datagram : request)
            if (send(socket_, datagram.data(), datagram.size(), 0) < 0)
                return false;
        uint8_t buffer[10000];
        for (size_t i = 0; i < answer_datagrams; ++i)
            if (recv(socket_, buffer, sizeof buffer, 0) <= 0)
                return false;
        return true;
    }

private:
    int socket_ = -1;
};

std::vector<std::vector<uint8_t>> gaof_request() {
    const std::vector<uint8_t> selector{0, 1};
    const uint16_t crc = vrel_crc16_modbus(selector.data(), selector.size());
    return {{'g', 'a', 'o', 'f'}, selector,
            {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}};
}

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
            const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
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

void BM_PairedGsts(benchmark::State& state) {
    RawDevice device;
    const std::vector<std::vector<uint8_t>> request{{'g', 's', 't', 's'}};
    tessik_status_t status{};
    paired(
        state, [&] { return device.round_trip(request, 3); },
        [&] { return tessik_get_status(g_handle, &status) == TESSIK_OK; }, "gsts");
}

void BM_PairedGaof(benchmark::State& state) {
    RawDevice device;
    const auto request = gaof_request();
    const tessik_adc_selector_t selector{0, 1};
    tessik_adc_value_t value{};
    paired(
        state, [&] { return device.round_trip(request, 3); },
        [&] { return tessik_get_adc_offset(g_handle, &selector, &value) == TESSIK_OK; }, "gaof");
}

BENCHMARK(BM_PairedGsts)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PairedGaof)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tools::ChildProcess sim({TESSIK_SIM_PATH, "--udp", "127.0.0.1:0"});
    const auto ready = sim.read_line(std::chrono::seconds(5));
    const std::string marker = "ready on ";
    if (!ready || ready->find(marker) == std::string::npos) {
        std::fprintf(stderr, "tessik-sim did not start: %s\n", sim.err().c_str());
        return 1;
    }
    g_uri = ready->substr(ready->find(marker) + marker.size());
    g_port = std::stoi(g_uri.substr(g_uri.rfind(':') + 1));
    g_handle = tessik_open_device(g_uri.c_str());
    if (g_handle < 0) {
        std::fprintf(stderr, "cannot open %s\n", g_uri.c_str());
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    tessik_close_device(&g_handle);

    for (const auto& [label, value] : g_ratios) {
        std::printf("ratio %s tessik/raw (medians of paired round trips): %.3f", label.c_str(),
                    value);
        if (label == "gsts")
            std::printf(" (target at most 1.3: %s)", value <= 1.3 ? "met" : "missed");
        std::printf("\n");
    }
    return 0;
}
