// "gsts" through tessik over an ovra: URI to ovra-server with a simulated instrument,
// against a TCP_NODELAY ping-pong of the bridge packets' sizes in the same run. The
// server listens on the fixed node port, so the program moves into a network namespace
// of its own when it may (run it as root, or through tests/netns/run-in-netns.sh).
#include "child_process.h"
#include "loopback.h"
#include "paired.h"

#include <tessik.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace {

// Protocol 1, which a connection tries first: a 24-byte header before the command code,
// and before the result code and the 5 status bytes of the answer.
constexpr size_t kRequestBytes = 24 + 4;
constexpr size_t kAnswerBytes = 24 + 4 + 5;
constexpr int kBaselinePort = 49151;

int g_handle = -1;

// A peer that answers every request of kRequestBytes with kAnswerBytes, on its own thread.
class PingPong {
public:
    PingPong() {
        const int listener = bench::nodelay_socket();
        const sockaddr_in address = bench::loopback(kBaselinePort);
        if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 1) != 0)
            throw std::runtime_error("cannot listen for the baseline");
        client_ = bench::nodelay_socket();
        if (connect(client_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect the baseline");
        server_ = accept(listener, nullptr, nullptr);
        close(listener);
        peer_ = std::thread([fd = server_] {
            uint8_t request[kRequestBytes];
            const uint8_t answer[kAnswerBytes] = {};
            while (bench::read_exactly(fd, request, sizeof request) &&
                   send(fd, answer, sizeof answer, 0) == static_cast<ssize_t>(sizeof answer)) {
            }
        });
    }
    ~PingPong() {
        shutdown(client_, SHUT_RDWR);
        peer_.join();
        close(client_);
        close(server_);
    }
    bool round_trip() {
        const uint8_t request[kRequestBytes] = {};
        uint8_t answer[kAnswerBytes];
        return send(client_, request, sizeof request, 0) == static_cast<ssize_t>(sizeof request) &&
               bench::read_exactly(client_, answer, sizeof answer);
    }

private:
    int client_ = -1;
    int server_ = -1;
    std::thread peer_;
};

void BM_PairedOvraGsts(benchmark::State& state) {
    PingPong baseline;
    tessik_status_t status{};
    paired(
        state, [&] { return baseline.round_trip(); },
        [&] { return tessik_get_status(g_handle, &status) == TESSIK_OK; }, "gsts over ovra");
}

BENCHMARK(BM_PairedOvraGsts)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!bench::isolate_network())
        std::fprintf(stderr,
                     "note: running in the current network namespace; port 49150 must be free\n");
    tools::ChildProcess server({OVRA_SERVER_PATH, "--simulate", "1"});
    const auto ready = server.read_line(std::chrono::seconds(10));
    if (!ready || ready->find("ready on ") == std::string::npos) {
        std::fprintf(stderr, "ovra-server did not start: %s\n", server.err().c_str());
        return 1;
    }
    if (!run_benchmarks_on("ovra://127.0.0.1/1", &g_handle)) return 1;
    print_ratios("TCP ping-pong", {{"gsts over ovra", 1.5}});
    return 0;
}
