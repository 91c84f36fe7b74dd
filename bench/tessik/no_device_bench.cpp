// "gsts" through tessik to a loopback UDP port where nothing listens: the time until it
// returns TESSIK_NO_DEVICE, against a connected raw socket that sends the same datagram
// and waits for the kernel's ECONNREFUSED, in the same run. Each round trip draws one
// ICMP port unreachable, which the kernel rate-limits (net.ipv4.icmp_msgs_per_sec, 1000
// by default): the round trips are paced below that, and a fixed number is run. The
// program moves into a network namespace of its own when it may, so that no other
// program can take the closed port.
#include "loopback.h"
#include "paired.h"

#include <tessik.h>

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

constexpr std::chrono::microseconds kPause(2500);  // 400 refusals a second at most
constexpr double kTargetSeconds = 0.1;
const char* const kLabel = "gsts to a closed port";

int g_port = 0;
int g_handle = -1;

// A port on loopback that nothing listens on: bound once, then given back.
int closed_port() {
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = bench::loopback(0);
    socklen_t length = sizeof address;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot find a free loopback port");
    close(probe);
    return ntohs(address.sin_port);
}

// A connected socket learns of the refusal on its next receive.
class RawRefusal {
public:
    RawRefusal() {
        socket_ = socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in peer = bench::loopback(g_port);
        timeval timeout{3, 0};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (connect(socket_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0)
            throw std::runtime_error("cannot connect the raw socket");
    }
    ~RawRefusal() { close(socket_); }

    bool refused() {
        if (send(socket_, "gsts", 4, 0) != 4) return false;
        char answer[16];
        return recv(socket_, answer, sizeof answer, 0) < 0 && errno == ECONNREFUSED;
    }

private:
    int socket_ = -1;
};

void BM_PairedGstsToAClosedPort(benchmark::State& state) {
    RawRefusal raw;
    tessik_status_t status{};
    paired(
        state, [&] { return raw.refused(); },
        [&] { return tessik_get_status(g_handle, &status) == TESSIK_NO_DEVICE; }, kLabel, kPause);
}

BENCHMARK(BM_PairedGstsToAClosedPort)->UseRealTime()->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::isolate_network();  // where it may not, loopback of the machine serves
    g_port = closed_port();
    if (!run_benchmarks_on("udp://127.0.0.1:" + std::to_string(g_port), &g_handle)) return 1;

    print_ratios("raw ECONNREFUSED", {});
    const auto slowest = g_slowest_ns.find(kLabel);
    if (slowest != g_slowest_ns.end()) {
        const double seconds = slowest->second / 1e9;
        std::printf("slowest %s until TESSIK_NO_DEVICE: %.6f s (target below %.1f s: %s)\n", kLabel,
                    seconds, kTargetSeconds, seconds < kTargetSeconds ? "met" : "missed");
    }
    return 0;
}
