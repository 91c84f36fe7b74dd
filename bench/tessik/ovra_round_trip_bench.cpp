// "gsts" through tessik over ovra: URIs to ovra-server, each against the baselines a user
// would otherwise pick, measured in the same run:
// - to a simulated instrument in the server: a TCP_NODELAY ping-pong of the bridge
//   packets' sizes;
// - to a udp: device behind the server (tessik-sim): the ping-pong followed by the raw
//   UDP exchange of the same datagrams, and a plain TCP relay in front of the UDP
//   instrument (socat TCP-LISTEN,fork UDP:...) carrying the request and its answer.
// The server listens on the fixed node port, so the program moves into a network
// namespace of its own when it may (run it as root, or through tests/netns/run-in-netns.sh).
#include "child_process.h"
#include "loopback.h"
#include "paired.h"
#include "sim_uri.h"

#include <tessik.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Protocol 1, which a connection tries first: a 24-byte header before the command code,
// and before the result code and the 5 status bytes of the answer.
constexpr size_t kRequestBytes = 24 + 4;
constexpr size_t kAnswerBytes = 24 + 4 + 5;
constexpr int kBaselinePort = 49151;
constexpr int kRelayPort = 49152;
constexpr size_t kStatusDatagrams = 3;  // the instrument's answer to "gsts"
const uint8_t kStatusRequest[] = {'g', 's', 't', 's'};

int g_simulated = -1;  // the handle of ovra://127.0.0.1/1
int g_udp = -1;        // the handle of ovra://127.0.0.1/2
int g_sim_port = 0;    // tessik-sim's UDP port

bool connect_loopback(int fd, int port) {
    const sockaddr_in address = bench::loopback(port);
    return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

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
        if (!connect_loopback(client_, kBaselinePort))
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

// The instrument's own exchange: the request datagram out, the answer's datagrams in, on
// a connected socket (the kernel's cheapest path). Remembers the answer's bytes.
class RawUdp {
public:
    RawUdp() {
        socket_ = socket(AF_INET, SOCK_DGRAM, 0);
        timeval timeout{3, 0};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (!connect_loopback(socket_, g_sim_port))
            throw std::runtime_error("cannot reach the simulator");
    }
    ~RawUdp() { close(socket_); }
    bool round_trip() {
        if (send(socket_, kStatusRequest, sizeof kStatusRequest, 0) < 0) return false;
        uint8_t buffer[2048];
        size_t bytes = 0;
        for (size_t i = 0; i < kStatusDatagrams; ++i) {
            const ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
            if (got <= 0) return false;
            bytes += static_cast<size_t>(got);
        }
        answer_bytes_ = bytes;
        return true;
    }
    size_t answer_bytes() const { return answer_bytes_; }

private:
    int socket_ = -1;
    size_t answer_bytes_ = 0;
};

// socat relaying one TCP connection to the instrument's UDP port: the request goes out as
// one write, the answer is read until all its bytes have come.
class SocatRelay {
public:
    explicit SocatRelay(size_t answer_bytes) : answer_bytes_(answer_bytes) {
        relay_ = std::make_unique<tools::ChildProcess>(std::vector<std::string>{
            "/usr/bin/socat",
            "TCP-LISTEN:" + std::to_string(kRelayPort) + ",reuseaddr,fork,nodelay",
            "UDP:127.0.0.1:" + std::to_string(g_sim_port)});
        for (int attempt = 0; attempt < 100; ++attempt) {
            client_ = bench::nodelay_socket();
            if (connect_loopback(client_, kRelayPort)) return;
            close(client_);
            client_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("socat did not start (is it installed?)");
    }
    ~SocatRelay() {
        if (client_ >= 0) close(client_);
    }
    bool round_trip() {
        uint8_t answer[2048];
        return answer_bytes_ <= sizeof answer &&
               send(client_, kStatusRequest, sizeof kStatusRequest, 0) ==
                   static_cast<ssize_t>(sizeof kStatusRequest) &&
               bench::read_exactly(client_, answer, answer_bytes_);
    }

private:
    size_t answer_bytes_;
    std::unique_ptr<tools::ChildProcess> relay_;
    int client_ = -1;
};

bool gsts(int handle) {
    tessik_status_t status{};
    return tessik_get_status(handle, &status) == TESSIK_OK;
}

void BM_PairedOvraGsts(benchmark::State& state) {
    PingPong baseline;
    paired(
        state, [&] { return baseline.round_trip(); }, [] { return gsts(g_simulated); },
        "gsts over ovra");
}

void BM_PairedOvraUdpGsts(benchmark::State& state) {
    PingPong ping_pong;
    RawUdp udp;
    paired(
        state, [&] { return ping_pong.round_trip() && udp.round_trip(); },
        [] { return gsts(g_udp); }, "gsts over ovra to udp");
}

void BM_PairedOvraUdpGstsVersusSocat(benchmark::State& state) {
    RawUdp udp;
    if (!udp.round_trip()) return state.SkipWithError("the instrument does not answer");
    SocatRelay relay(udp.answer_bytes());
    paired(
        state, [&] { return relay.round_trip(); }, [] { return gsts(g_udp); },
        "gsts over ovra to udp, socat relay");
}

BENCHMARK(BM_PairedOvraGsts)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PairedOvraUdpGsts)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PairedOvraUdpGstsVersusSocat)->UseRealTime()->MinTime(2.0);

int open_or_say(const std::string& uri) {
    const int handle = tessik_open_device(uri.c_str());
    if (handle < 0) std::fprintf(stderr, "cannot open %s\n", uri.c_str());
    return handle;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!bench::isolate_network())
        std::fprintf(stderr,
                     "note: running in the current network namespace; port 49150 must be free\n");
    tools::ChildProcess sim({TESSIK_SIM_PATH, "--udp", "127.0.0.1:0"});
    const std::optional<std::string> uri = sim_uri(sim);
    if (!uri) return 1;
    g_sim_port = std::stoi(uri->substr(uri->rfind(':') + 1));
    tools::ChildProcess server({OVRA_SERVER_PATH, "--simulate", "1", "--device", "2=" + *uri});
    const auto ready = server.read_line(std::chrono::seconds(10));
    if (!ready || ready->find("ready on ") == std::string::npos) {
        std::fprintf(stderr, "ovra-server did not start: %s\n", server.err().c_str());
        return 1;
    }
    g_simulated = open_or_say("ovra://127.0.0.1/1");
    g_udp = open_or_say("ovra://127.0.0.1/2");
    if (g_simulated < 0 || g_udp < 0) return 1;
    benchmark::RunSpecifiedBenchmarks();
    tessik_close_device(&g_simulated);
    tessik_close_device(&g_udp);
    print_ratios("baseline", {{"gsts over ovra", 1.25},
                              {"gsts over ovra to udp", 1.1},
                              {"gsts over ovra to udp, socat relay", 0.7}});
    return 0;
}
