// Round trips of "gsts" and "gaof" through tessik to tessik-sim over loopback UDP, each
// against a raw UDP ping-pong of the same datagrams in the same run (for "gsts" also
// against an unconnected raw socket). Prints the ratios.
#include "child_process.h"
#include "paired.h"
#include "sim_uri.h"
#include "vrel/crc16.h"

#include <tessik.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_uri;
int g_port = 0;
int g_handle = -1;

// Connected, the kernel's cheapest path for a raw client. Unconnected, the path the
// library must take (a device may answer from another port): each datagram sent to the
// address, each received with its source.
class RawDevice {
public:
    explicit RawDevice(bool connected = true) : connected_(connected) {
        socket_ = socket(AF_INET, SOCK_DGRAM, 0);
        peer_.sin_family = AF_INET;
        peer_.sin_port = htons(static_cast<uint16_t>(g_port));
        inet_pton(AF_INET, "127.0.0.1", &peer_.sin_addr);
        timeval timeout{3, 0};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (connected_ && connect(socket_, reinterpret_cast<sockaddr*>(&peer_), sizeof peer_) != 0)
            throw std::runtime_error("cannot reach the simulator");
    }
    ~RawDevice() { close(socket_); }

    // The library's request datagrams out, the simulator's answer datagrams in.
    bool round_trip(const std::vector<std::vector<uint8_t>>& request, size_t answer_datagrams) {
        for (const auto& datagram : request)
            if (sendto(socket_, datagram.data(), datagram.size(), 0,
                       connected_ ? nullptr : reinterpret_cast<const sockaddr*>(&peer_),
                       connected_ ? 0 : sizeof peer_) < 0)
                return false;
        uint8_t buffer[10000];
        for (size_t i = 0; i < answer_datagrams; ++i) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            if (recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                         &length) <= 0)
                return false;
        }
        return true;
    }

private:
    bool connected_;
    sockaddr_in peer_{};
    int socket_ = -1;
};

std::vector<std::vector<uint8_t>> gaof_request() {
    const std::vector<uint8_t> selector{0, 1};
    const uint16_t crc = vrel_crc16_modbus(selector.data(), selector.size());
    return {{'g', 'a', 'o', 'f'},
            selector,
            {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}};
}

void BM_PairedGsts(benchmark::State& state) {
    RawDevice device;
    const std::vector<std::vector<uint8_t>> request{{'g', 's', 't', 's'}};
    tessik_status_t status{};
    paired(
        state, [&] { return device.round_trip(request, 3); },
        [&] { return tessik_get_status(g_handle, &status) == TESSIK_OK; }, "gsts");
}

void BM_PairedGstsUnconnected(benchmark::State& state) {
    RawDevice device(false);
    const std::vector<std::vector<uint8_t>> request{{'g', 's', 't', 's'}};
    tessik_status_t status{};
    paired(
        state, [&] { return device.round_trip(request, 3); },
        [&] { return tessik_get_status(g_handle, &status) == TESSIK_OK; }, "gsts unconnected");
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
BENCHMARK(BM_PairedGstsUnconnected)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PairedGaof)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tools::ChildProcess sim({TESSIK_SIM_PATH, "--udp", "127.0.0.1:0"});
    const std::optional<std::string> uri = sim_uri(sim);
    if (!uri) return 1;
    g_uri = *uri;
    g_port = std::stoi(g_uri.substr(g_uri.rfind(':') + 1));
    if (!run_benchmarks_on(g_uri, &g_handle)) return 1;

    print_ratios("raw", {{"gsts", 1.03}});
    return 0;
}
