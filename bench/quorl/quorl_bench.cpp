// The node network's links, each figure beside its baseline in the same run: 64 KiB frames
// on one and on four links against plain TCP, against plain TCP that seals and opens the
// same frames and against one core's AES-128-GCM, connect with the handshake against a
// bare TCP connect and a TLS 1.3 PSK handshake, the 64-byte round trip through the peer's
// handler against a TCP ping-pong, the round trip while another thread connects against
// the idle one, a burst of 32 client nodes, and the scale run (up to 10,000 links from
// several client nodes to one server node in another process); and the hardened link's
// figures against the described link, the sealed TCP baseline, TLS 1.3 psk_dhe_ke and a
// TCP_NODELAY ping-pong. bench/run.sh turns the JSON output into the table of figures.
// Nodes use the fixed port, so the program moves into a network namespace of its own (run
// it as root).
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "tls_psk.h"
#include "quorl.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int TCP_PORT = 49151;
constexpr int TLS_PORT = 49152;
constexpr int TLS_DHE_PORT = 49153;  // its own: the other's closed connections hold theirs
constexpr std::size_t LARGE = 64 * 1024;
constexpr std::size_t SMALL = 64;
constexpr int FRAMES_PER_ITERATION = 64;  // 4 MiB per sender and iteration

// Allocations through operator new, process-wide (the library's included), so that the
// throughput runs can say what one frame costs in allocations.
std::atomic<std::size_t> allocations{0}, allocated_bytes{0};

double us_since(clock_type::time_point t) {
    return std::chrono::duration<double, std::micro>(clock_type::now() - t).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Bytes and packets that the nodes' handlers have seen, and a wait for a total. A handler
// wakes the waiter only when its total is reached, as the TCP baselines' receivers only
// count: a wake-up per frame would be the benchmark's cost, not the link's.
struct Arrivals {
    static constexpr std::size_t NONE = ~std::size_t{0};
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t bytes = 0, packets = 0;
    std::size_t want_bytes = NONE, want_packets = NONE;

    void add(std::size_t n) {
        std::lock_guard<std::mutex> lock(mutex);
        bytes += n;
        ++packets;
        if (bytes >= want_bytes || packets >= want_packets) cv.notify_all();
    }
    void wait_bytes(std::size_t total) {
        std::unique_lock<std::mutex> lock(mutex);
        want_bytes = total;
        cv.wait(lock, [&] { return bytes >= total; });
        want_bytes = NONE;
    }
    bool wait_packets(std::size_t total, int ms) {
        std::unique_lock<std::mutex> lock(mutex);
        want_packets = total;
        const bool came =
            cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return packets >= total; });
        want_packets = NONE;
        return came;
    }
    std::size_t packet_count() {
        std::lock_guard<std::mutex> lock(mutex);
        return packets;
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        bytes = packets = 0;
    }
};

// The handlers are free functions without an object of their own, so they share this one counter;
// a benchmark resets it before its first send.
Arrivals& arrivals() {
    static Arrivals a;
    return a;
}

void count_arrival(quorl::conn_id_t, std::vector<uint8_t> data,
                   std::chrono::steady_clock::time_point) {
    arrivals().add(data.size());
}

std::atomic<quorl::Quorl*> echo_node{nullptr};
void echo_back(quorl::conn_id_t id, std::vector<uint8_t> data,
               std::chrono::steady_clock::time_point) {
    try {
        echo_node.load()->send_data(id, std::move(data));
    } catch (const std::exception&) {
        // a link that ends meanwhile
    }
}

quorl::conn_id_t connect_retrying(quorl::Quorl& client) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        try {
            quorl::ConnectFailure failure = quorl::ConnectFailure::none;
            const quorl::conn_id_t id = client.connect("127.0.0.1", "", failure);
            if (id != quorl::conn_id_invalid) return id;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return quorl::conn_id_invalid;
}

// The link versions the client's master may use: described, or hardened only.
void use_links(quorl::Quorl& node, quorl::LinkPolicy policy) {
    node.set_link_policy_local(node.get_master().uid, policy);
}

// A listening server node and a client node with `links` links to it, of the version
// `policy` gives the client's master (the server takes both).
struct Nodes {
    quorl::Quorl server{"", true};
    quorl::Quorl client{"", false};
    std::vector<quorl::conn_id_t> ids;

    // calls: the client's links take calls (Quorl::call), the bridge client's way.
    Nodes(int links, quorl::timed_data_handler_t on_server, quorl::timed_data_handler_t on_client,
          quorl::LinkPolicy policy = quorl::LinkPolicy::described, bool calls = false) {
        echo_node = &server;
        server.set_timed_handler(on_server);
        client.set_timed_handler(on_client);
        if (calls) client.enable_calls();
        use_links(server, quorl::LinkPolicy::both);
        use_links(client, policy);
        server.connect();
        for (int i = 0; i < links; ++i) {
            const quorl::conn_id_t id = connect_retrying(client);
            if (id == quorl::conn_id_invalid) return;
            ids.push_back(id);
        }
    }
    bool ok(std::size_t links) const { return ids.size() == links; }
};

// ---- 64 KiB frames: one link, four links with four senders, and their baselines --------

void quorl_throughput(benchmark::State& state, int links,
                      quorl::LinkPolicy policy = quorl::LinkPolicy::described) {
    Nodes nodes(links, count_arrival, count_arrival, policy);
    if (!nodes.ok(static_cast<std::size_t>(links))) return state.SkipWithError("no links");
    arrivals().reset();
    std::size_t total = 0;
    const std::size_t allocations_before = allocations, bytes_before = allocated_bytes;
    for (auto _ : state) {
        std::vector<std::thread> senders;
        for (int l = 0; l < links; ++l)
            senders.emplace_back([&, l] {
                for (int i = 0; i < FRAMES_PER_ITERATION; ++i)
                    nodes.client.send_data(nodes.ids[l], std::vector<uint8_t>(LARGE, 1));
            });
        for (auto& t : senders) t.join();
        total += static_cast<std::size_t>(links) * FRAMES_PER_ITERATION * LARGE;
        arrivals().wait_bytes(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
    // Sender and receiver together, the sender's own fresh body included.
    const double frames = static_cast<double>(total / LARGE);
    state.counters["allocs_per_frame"] =
        static_cast<double>(allocations - allocations_before) / frames;
    state.counters["alloc_kb_per_frame"] =
        static_cast<double>(allocated_bytes - bytes_before) / 1024.0 / frames;
}

// AES-128-GCM as the frames use it (OpenSSL's, 16-byte IVs, 16-byte tags), one fixed key
// and IV: the plain-TCP baselines' stand-in for the link's sealing and opening.
class BenchGcm {
public:
    explicit BenchGcm(bool encrypt) : encrypt_(encrypt ? 1 : 0) {
        EVP_CipherInit_ex(ctx_, EVP_aes_128_gcm(), nullptr, nullptr, nullptr, encrypt_);
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr);
        EVP_CipherInit_ex(ctx_, nullptr, nullptr, KEY, nullptr, encrypt_);
    }
    ~BenchGcm() { EVP_CIPHER_CTX_free(ctx_); }
    BenchGcm(const BenchGcm&) = delete;
    BenchGcm& operator=(const BenchGcm&) = delete;

    // n bytes and their tag from in to out (in == out allowed); false when opening finds
    // the tag wrong.
    bool run(const uint8_t* in, std::size_t n, uint8_t* out) {
        int len = 0;
        EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, IV, encrypt_);
        if (encrypt_ == 0)
            EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(in + n));
        EVP_CipherUpdate(ctx_, out, &len, in, static_cast<int>(n));
        if (EVP_CipherFinal_ex(ctx_, out + n, &len) != 1) return false;
        if (encrypt_ == 1) EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, 16, out + n);
        return true;
    }

private:
    static constexpr uint8_t KEY[16] = {1}, IV[16] = {2};
    EVP_CIPHER_CTX* const ctx_ = EVP_CIPHER_CTX_new();
    const int encrypt_;
};

// A 64 KiB frame as a link sends it: sealed 8-byte header, sealed body, each with its tag.
constexpr std::size_t SEALED_HEADER = 8 + 16;
constexpr std::size_t SEALED_FRAME = SEALED_HEADER + LARGE + 16;

// A listening TCP socket on the baselines' port; -1 when it cannot listen.
int tcp_listener(int backlog) {
    const int fd = bench::nodelay_socket();
    const sockaddr_in sa = bench::loopback(TCP_PORT);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A TCP socket connected to the baselines' port.
int tcp_connect() {
    const int fd = bench::nodelay_socket();
    const sockaddr_in sa = bench::loopback(TCP_PORT);
    connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    return fd;
}

// Plain TCP on `connections` connections, a sender thread each. Sealed: every body is
// sealed as a frame before its send and each whole frame opened after it came, the bare
// work of a link with one thread at each end.
void tcp_throughput(benchmark::State& state, int connections, bool sealed = false) {
    const int listener = tcp_listener(64);
    if (listener < 0) return state.SkipWithError("no TCP listener");
    std::atomic<std::size_t> received{0};
    std::vector<std::thread> sinks;
    std::vector<int> fds;
    for (int c = 0; c < connections; ++c) {
        fds.push_back(tcp_connect());
        const int in = accept(listener, nullptr, nullptr);
        sinks.emplace_back([in, &received, sealed] {
            if (sealed) {
                BenchGcm opener(false);
                std::vector<uint8_t> frame(SEALED_FRAME);
                while (
                    bench::read_exactly(in, frame.data(), frame.size()) &&
                    opener.run(frame.data(), 8, frame.data()) &&
                    opener.run(frame.data() + SEALED_HEADER, LARGE, frame.data() + SEALED_HEADER))
                    received += LARGE;
            } else {
                std::vector<uint8_t> buf(LARGE);
                ssize_t r;
                while ((r = recv(in, buf.data(), buf.size(), 0)) > 0)
                    received += static_cast<std::size_t>(r);
            }
            close(in);
        });
    }
    std::size_t total = 0;
    for (auto _ : state) {
        std::vector<std::thread> senders;
        for (int c = 0; c < connections; ++c)
            senders.emplace_back([fd = fds[c], sealed] {
                // The plain baseline keeps neither cipher nor frame buffer.
                const auto sealer = sealed ? std::make_unique<BenchGcm>(true) : nullptr;
                std::vector<uint8_t> frame(sealed ? SEALED_FRAME : 0);
                const uint8_t header[8] = {};
                // A fresh body per frame, as the application hands its node one.
                for (int i = 0; i < FRAMES_PER_ITERATION; ++i) {
                    const std::vector<uint8_t> body(LARGE, 1);
                    const uint8_t* out = body.data();
                    std::size_t length = LARGE;
                    if (sealed) {
                        sealer->run(header, sizeof header, frame.data());
                        sealer->run(body.data(), LARGE, frame.data() + SEALED_HEADER);
                        out = frame.data();
                        length = SEALED_FRAME;
                    }
                    for (std::size_t off = 0; off < length;) {
                        const ssize_t n = send(fd, out + off, length - off, MSG_NOSIGNAL);
                        if (n <= 0) return;
                        off += static_cast<std::size_t>(n);
                    }
                }
            });
        for (auto& t : senders) t.join();
        total += static_cast<std::size_t>(connections) * FRAMES_PER_ITERATION * LARGE;
        while (received < total) std::this_thread::yield();
    }
    for (int fd : fds) shutdown(fd, SHUT_WR);
    for (auto& t : sinks) t.join();
    for (int fd : fds) close(fd);
    close(listener);
    state.SetBytesProcessed(static_cast<int64_t>(total));
}

// TLS 1.3 (PSK, AES-128-GCM) on one connection, one thread at each end: the sender
// writes each 64 KiB body with one SSL_write, which TLS cuts into 16 KiB records.
void BM_Throughput64K_Tls(benchmark::State& state) {
    std::atomic<std::size_t> received{0};
    bench::TlsListener server(TLS_PORT, bench::PskMode::psk_ke, [&received](SSL* ssl) {
        std::vector<uint8_t> buf(LARGE);
        int r;
        while ((r = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()))) > 0)
            received += static_cast<std::size_t>(r);
    });
    if (!server.ok()) return state.SkipWithError("no TLS listener");
    SSL_CTX* client_ctx = bench::tls_psk_context(false, bench::PskMode::psk_ke);
    {
        bench::TlsClient client(client_ctx, TLS_PORT);
        std::atomic<bool> failed{!client.ok()};
        std::size_t total = 0;
        for (auto _ : state) {
            if (failed) break;
            std::thread sender([&] {
                for (int i = 0; i < FRAMES_PER_ITERATION && !failed; ++i) {
                    const std::vector<uint8_t> body(LARGE, 1);
                    failed = SSL_write(client.ssl(), body.data(), static_cast<int>(body.size())) !=
                             static_cast<int>(body.size());
                }
            });
            sender.join();
            total += static_cast<std::size_t>(FRAMES_PER_ITERATION) * LARGE;
            while (!failed && received < total) std::this_thread::yield();
        }
        client.finish();
        if (failed)
            state.SkipWithError("TLS connection failed");
        else
            state.SetBytesProcessed(static_cast<int64_t>(total));
    }
    SSL_CTX_free(client_ctx);
}

void BM_Throughput64K_Quorl(benchmark::State& s) {
    quorl_throughput(s, 1);
}
void BM_Throughput64K_Tcp(benchmark::State& s) {
    tcp_throughput(s, 1);
}
void BM_Throughput64K_TcpSealed(benchmark::State& s) {
    tcp_throughput(s, 1, true);
}
void BM_Throughput64K_Quorl4(benchmark::State& s) {
    quorl_throughput(s, 4);
}
void BM_Throughput64K_Tcp4(benchmark::State& s) {
    tcp_throughput(s, 4);
}
void BM_Throughput64K_Hardened(benchmark::State& s) {
    quorl_throughput(s, 1, quorl::LinkPolicy::hardened);
}
void BM_Throughput64K_Hardened4(benchmark::State& s) {
    quorl_throughput(s, 4, quorl::LinkPolicy::hardened);
}

// One core sealing 64 KiB bodies, header and body as a frame has them.
void BM_Seal64K_AesGcm(benchmark::State& state) {
    BenchGcm sealer(true);
    std::vector<uint8_t> body(LARGE, 1), out(SEALED_FRAME);
    for (auto _ : state) {
        sealer.run(body.data(), 8, out.data());
        sealer.run(body.data(), LARGE, out.data() + SEALED_HEADER);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * LARGE));
}

// ---- connect with the handshake against TLS 1.3 with an external PSK --------------------

void quorl_connects(benchmark::State& state, quorl::LinkPolicy policy) {
    Nodes nodes(1, count_arrival, count_arrival, policy);
    if (!nodes.ok(1)) return state.SkipWithError("no link");
    for (auto _ : state) {
        quorl::ConnectFailure failure = quorl::ConnectFailure::none;
        const quorl::conn_id_t id = nodes.client.connect("127.0.0.1", "", failure);
        state.PauseTiming();
        if (id == quorl::conn_id_invalid) return state.SkipWithError("handshake failed");
        nodes.client.disconnect(id);
        state.ResumeTiming();
    }
}

void BM_Connect_Quorl(benchmark::State& state) {
    quorl_connects(state, quorl::LinkPolicy::described);
}
void BM_Connect_Hardened(benchmark::State& state) {
    quorl_connects(state, quorl::LinkPolicy::hardened);
}

// A bare TCP connect against a listener that accepts and closes.
void BM_Connect_Tcp(benchmark::State& state) {
    const int listener = tcp_listener(64);
    if (listener < 0) return state.SkipWithError("no TCP listener");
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
    close(tcp_connect());  // wakes the acceptor
    acceptor.join();
    close(listener);
}

void tls_connects(benchmark::State& state, bench::PskMode mode) {
    const int port = mode == bench::PskMode::psk_dhe_ke ? TLS_DHE_PORT : TLS_PORT;
    bench::TlsListener server(port, mode, [](SSL* ssl) {
        char byte;
        SSL_read(ssl, &byte, 1);  // until the client closes
    });
    if (!server.ok()) return state.SkipWithError("no TLS listener");
    SSL_CTX* client_ctx = bench::tls_psk_context(false, mode);
    bool failed = false;
    for (auto _ : state) {
        auto client = std::make_unique<bench::TlsClient>(client_ctx, port);
        state.PauseTiming();
        failed = failed || !client->ok();
        client.reset();
        state.ResumeTiming();
    }
    SSL_CTX_free(client_ctx);
    if (failed) state.SkipWithError("TLS PSK handshake failed or fell back to a certificate");
}

void BM_Connect_TlsPsk(benchmark::State& state) {
    tls_connects(state, bench::PskMode::psk_ke);
}
void BM_Connect_TlsPskDhe(benchmark::State& state) {
    tls_connects(state, bench::PskMode::psk_dhe_ke);
}

// ---- the 64-byte round trip, idle and while another thread connects ---------------------

void round_trips(benchmark::State& state, bool connecting,
                 quorl::LinkPolicy policy = quorl::LinkPolicy::described) {
    Nodes nodes(1, echo_back, count_arrival, policy);
    if (!nodes.ok(1)) return state.SkipWithError("no link");
    std::atomic<bool> done{false};
    std::thread connector([&] {
        while (connecting && !done) {
            quorl::ConnectFailure failure = quorl::ConnectFailure::none;
            const quorl::conn_id_t id = nodes.client.connect("127.0.0.1", "", failure);
            if (id != quorl::conn_id_invalid) nodes.client.disconnect(id);
        }
    });
    arrivals().reset();
    std::vector<double> us;
    const std::vector<uint8_t> ping(SMALL, 0x5A);
    for (auto _ : state) {
        const std::size_t before = arrivals().packet_count();
        const auto t = clock_type::now();
        nodes.client.send_data(nodes.ids[0], ping);
        if (!arrivals().wait_packets(before + 1, 5000)) {
            state.SkipWithError("echo lost");
            break;
        }
        us.push_back(us_since(t));
    }
    done = true;
    connector.join();
    state.counters["p50_us"] = percentile(us, 0.5);
    state.counters["p99_us"] = percentile(us, 0.99);
}

void BM_RoundTrip64_Idle(benchmark::State& s) {
    round_trips(s, false);
}
void BM_RoundTrip64_WhileConnecting(benchmark::State& s) {
    round_trips(s, true);
}
void BM_RoundTrip64_Hardened(benchmark::State& s) {
    round_trips(s, false, quorl::LinkPolicy::hardened);
}

// The client's handler sends the next ping as soon as the echo arrives, so a batch of
// round trips runs between the two link threads, as the TCP ping-pong runs between its two
// threads; the benchmark thread only waits for the end of each batch.
struct PingChain {
    quorl::Quorl* client = nullptr;
    quorl::conn_id_t id = quorl::conn_id_invalid;
    // Echoes still due in the current batch; atomic because the benchmark thread sets it and the
    // client's handler counts it down.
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

void ping_again(quorl::conn_id_t, std::vector<uint8_t>, std::chrono::steady_clock::time_point) {
    PingChain& c = ping_chain();
    if (c.left.fetch_sub(1) > 1)
        c.client->send_data(c.id, ping_body());
    else
        arrivals().add(0);  // one packet: the batch's end
}

void BM_RoundTrip64_Quorl(benchmark::State& state) {
    Nodes nodes(1, echo_back, ping_again);
    if (!nodes.ok(1)) return state.SkipWithError("no link");
    ping_chain().client = &nodes.client;
    ping_chain().id = nodes.ids[0];
    arrivals().reset();
    constexpr std::size_t batch = 200;
    std::size_t batches = 0;
    while (state.KeepRunningBatch(batch)) {
        ping_chain().left = batch;
        nodes.client.send_data(nodes.ids[0], ping_body());
        if (!arrivals().wait_packets(++batches, 5000)) {
            state.SkipWithError("echo lost");
            break;
        }
    }
}

// The same ping by call: the calling thread reads its own reply (Quorl::call), with no
// hand-off from the client's link thread.
void call_round_trips(benchmark::State& state, quorl::LinkPolicy policy) {
    Nodes nodes(1, echo_back, count_arrival, policy, true);
    if (!nodes.ok(1)) return state.SkipWithError("no link");
    std::vector<double> us;
    const std::vector<uint8_t> ping(SMALL, 0x5A);
    for (auto _ : state) {
        const auto t = clock_type::now();
        const quorl::CallOutcome outcome =
            nodes.client.call(nodes.ids[0], ping, t + std::chrono::seconds(5));
        if (outcome.status != quorl::CallOutcome::Status::reply) {
            state.SkipWithError("echo lost");
            break;
        }
        us.push_back(us_since(t));
    }
    state.counters["p50_us"] = percentile(us, 0.5);
    state.counters["p99_us"] = percentile(us, 0.99);
}

void BM_RoundTrip64_Call(benchmark::State& s) {
    call_round_trips(s, quorl::LinkPolicy::described);
}
void BM_RoundTrip64_CallHardened(benchmark::State& s) {
    call_round_trips(s, quorl::LinkPolicy::hardened);
}

// A loopback TCP connection with TCP_NODELAY whose far end echoes 64-byte pings, one
// thread at each end.
class TcpEcho {
public:
    TcpEcho() : listener_(tcp_listener(4)) {
        if (listener_ < 0) return;
        fd_ = tcp_connect();
        in_ = accept(listener_, nullptr, nullptr);
        echo_ = std::thread([in = in_] {
            uint8_t buf[SMALL];
            while (bench::read_exactly(in, buf, SMALL))
                if (send(in, buf, SMALL, MSG_NOSIGNAL) != static_cast<ssize_t>(SMALL)) break;
        });
    }
    ~TcpEcho() {
        if (listener_ < 0) return;
        shutdown(fd_, SHUT_RDWR);
        echo_.join();
        close(fd_);
        close(in_);
        close(listener_);
    }
    TcpEcho(const TcpEcho&) = delete;
    TcpEcho& operator=(const TcpEcho&) = delete;

    bool ok() const { return listener_ >= 0; }
    // One ping and its echo; false when the echo does not come.
    bool ping() {
        uint8_t ping[SMALL] = {0x5A}, pong[SMALL];
        return send(fd_, ping, SMALL, MSG_NOSIGNAL) == static_cast<ssize_t>(SMALL) &&
               bench::read_exactly(fd_, pong, SMALL);
    }

private:
    const int listener_;
    int fd_ = -1, in_ = -1;
    std::thread echo_;
};

// The ping-pong as the benchmark's timer sees it: BM_RoundTrip64_Quorl's baseline.
void BM_RoundTrip64_Tcp(benchmark::State& state) {
    TcpEcho tcp;
    if (!tcp.ok()) return state.SkipWithError("no TCP listener");
    for (auto _ : state) {
        if (!tcp.ping()) {
            state.SkipWithError("echo lost");
            break;
        }
    }
}

// The same ping-pong timed one by one, for the percentiles of the hardened link's rows.
void BM_RoundTrip64_TcpNoDelay(benchmark::State& state) {
    TcpEcho tcp;
    if (!tcp.ok()) return state.SkipWithError("no TCP listener");
    std::vector<double> us;
    for (auto _ : state) {
        const auto t = clock_type::now();
        if (!tcp.ping()) {
            state.SkipWithError("echo lost");
            break;
        }
        us.push_back(us_since(t));
    }
    state.counters["p50_us"] = percentile(us, 0.5);
    state.counters["p99_us"] = percentile(us, 0.99);
}

// ---- 32 client nodes connecting at once -------------------------------------------------

void BM_Burst32(benchmark::State& state) {
    constexpr int NODES = 32, CONNECTS = 60;
    quorl::Quorl server("", true);
    server.connect();
    {
        quorl::Quorl probe("", false);
        const quorl::conn_id_t id = connect_retrying(probe);
        if (id == quorl::conn_id_invalid) return state.SkipWithError("no server");
        probe.disconnect(id);
    }
    std::vector<std::unique_ptr<quorl::Quorl>> clients;
    for (int i = 0; i < NODES; ++i) clients.push_back(std::make_unique<quorl::Quorl>("", false));
    std::atomic<int> stalls{0}, failures{0};
    for (auto _ : state) {
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int n = 0; n < NODES; ++n)
            threads.emplace_back([&, n] {
                ++ready;
                while (ready < NODES) std::this_thread::yield();
                std::vector<quorl::conn_id_t> ids;
                for (int c = 0; c < CONNECTS; ++c) {
                    const auto t = clock_type::now();
                    quorl::conn_id_t id = quorl::conn_id_invalid;
                    try {
                        quorl::ConnectFailure failure = quorl::ConnectFailure::none;
                        id = clients[n]->connect("127.0.0.1", "", failure);
                    } catch (const std::exception&) {
                    }
                    if (us_since(t) > 1e6) ++stalls;
                    if (id == quorl::conn_id_invalid)
                        ++failures;
                    else
                        ids.push_back(id);
                }
                for (quorl::conn_id_t id : ids) clients[n]->disconnect(id);
            });
        for (auto& t : threads) t.join();
    }
    state.counters["connects"] = static_cast<double>(state.iterations()) * NODES * CONNECTS;
    state.counters["stalls"] = stalls.load();
    state.counters["failures"] = failures.load();
}

// ---- scale: many links from several client nodes to a server node in another process ---

struct ProcessStatus {
    double rss_kb = 0, threads = 0;
};

ProcessStatus status_of(const std::string& path) {
    ProcessStatus s;
    std::ifstream in(path);
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") in >> s.rss_kb;
        if (key == "Threads:") in >> s.threads;
    }
    return s;
}

// The file-descriptor limit as high as this process may raise it: a node's every link is
// one descriptor. (A server for many links needs the same; see docs/quorl.md.)
void raise_fd_limit(rlim_t wanted) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlimit raised{std::max(limit.rlim_cur, wanted), std::max(limit.rlim_max, wanted)};
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The server process: an echoing server node until its standard input closes.
int run_scale_server() {
    quorl::Quorl::initialize_network();
    {
        quorl::Quorl server("", true);
        echo_node = &server;
        server.set_timed_handler(echo_back);
        use_links(server, quorl::LinkPolicy::both);
        server.connect();
        char c;
        while (::read(0, &c, 1) == 1) {
        }
    }
    quorl::Quorl::shutdown_network();
    return 0;
}

struct ServerProcess {
    pid_t pid = -1;
    int to_child = -1;

    ServerProcess() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[0], 0);
            close(fds[1]);
            execl("/proc/self/exe", "quorl_wire_bench", "--scale-server", nullptr);
            _exit(127);
        }
        close(fds[0]);
        to_child = fds[1];
    }
    ~ServerProcess() {
        if (to_child >= 0) close(to_child);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    ProcessStatus status() const { return status_of("/proc/" + std::to_string(pid) + "/status"); }
};

void scale(benchmark::State& state, quorl::LinkPolicy policy) {
    constexpr int CLIENT_NODES = 8;
    const int milestones[] = {10, 100, 1000, 10000};
    for (auto _ : state) {
        ServerProcess server;
        if (server.pid <= 0) return state.SkipWithError("no server process");
        std::vector<std::unique_ptr<quorl::Quorl>> clients;
        for (int i = 0; i < CLIENT_NODES; ++i) {
            clients.push_back(std::make_unique<quorl::Quorl>("", false));
            clients.back()->set_timed_handler(count_arrival);
            use_links(*clients.back(), policy);
        }
        const quorl::conn_id_t probe = connect_retrying(*clients[0]);
        if (probe == quorl::conn_id_invalid) return state.SkipWithError("server did not start");
        clients[0]->disconnect(probe);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Both sides' memory with their nodes up and no link open.
        const ProcessStatus server_start = server.status();
        const ProcessStatus client_start = status_of("/proc/self/status");
        std::vector<std::pair<quorl::Quorl*, quorl::conn_id_t>> links;
        std::vector<double> connect_us;
        std::size_t reached = 0;
        for (int target : milestones) {
            while (links.size() < static_cast<std::size_t>(target)) {
                quorl::Quorl& node = *clients[links.size() % CLIENT_NODES];
                const auto t = clock_type::now();
                quorl::conn_id_t id = quorl::conn_id_invalid;
                try {
                    quorl::ConnectFailure failure = quorl::ConnectFailure::none;
                    id = node.connect("127.0.0.1", "", failure);
                } catch (const std::exception&) {
                }
                if (id == quorl::conn_id_invalid) break;
                connect_us.push_back(us_since(t));
                links.emplace_back(&node, id);
            }
            if (links.size() < static_cast<std::size_t>(target)) break;
            reached = links.size();
            const std::string k = std::to_string(target);
            // The median connect time of the last tenth of the links up to this one (all ten
            // for the first milestone).
            const std::size_t last = std::max<std::size_t>(10, connect_us.size() / 10);
            state.counters["connect_us_" + k] =
                percentile({connect_us.end() - static_cast<long>(last), connect_us.end()}, 0.5);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // threads settle
            const ProcessStatus c = status_of("/proc/self/status"), s = server.status();
            state.counters["client_kb_per_link_" + k] = (c.rss_kb - client_start.rss_kb) / target;
            state.counters["server_kb_per_link_" + k] = (s.rss_kb - server_start.rss_kb) / target;
            state.counters["client_threads_" + k] = c.threads;
            state.counters["server_threads_" + k] = s.threads;
            std::vector<double> rtt;
            const std::vector<uint8_t> ping(SMALL, 0x5A);
            for (int i = 0; i < 200; ++i) {
                const std::size_t before = arrivals().packet_count();
                const auto t = clock_type::now();
                links[0].first->send_data(links[0].second, ping);
                if (!arrivals().wait_packets(before + 1, 5000)) break;
                rtt.push_back(us_since(t));
            }
            state.counters["rtt_us_" + k] = percentile(rtt, 0.5);
        }
        state.counters["links_open"] = static_cast<double>(reached);
        for (auto& [node, id] : links) node->disconnect(id);
        clients.clear();
    }
}

void BM_Scale(benchmark::State& state) {
    scale(state, quorl::LinkPolicy::described);
}
void BM_ScaleHardened(benchmark::State& state) {
    scale(state, quorl::LinkPolicy::hardened);
}

// The round trip through the handler and the bare connect first, in a process that has
// done nothing yet: their figures come from a program of their own before, and the cores'
// recent load changes what a wake-up costs. Then each hardened row beside its described
// one, so that both meet the machine alike.
BENCHMARK(BM_RoundTrip64_Quorl)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_RoundTrip64_Tcp)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Connect_Tcp)->UseRealTime()->Repetitions(5)->Iterations(300);
BENCHMARK(BM_Throughput64K_Quorl)->UseRealTime()->Repetitions(5)->MinTime(0.3);
BENCHMARK(BM_Throughput64K_Hardened)->UseRealTime()->Repetitions(5)->MinTime(0.3);
BENCHMARK(BM_Throughput64K_Tcp)->UseRealTime()->Repetitions(5)->MinTime(0.3);
BENCHMARK(BM_Throughput64K_TcpSealed)->UseRealTime()->Repetitions(5)->MinTime(0.3);
BENCHMARK(BM_Throughput64K_Tls)->UseRealTime()->Repetitions(5)->MinTime(0.3);
BENCHMARK(BM_Seal64K_AesGcm)->Repetitions(5)->MinTime(0.2);
BENCHMARK(BM_Throughput64K_Quorl4)->UseRealTime()->Repetitions(5)->MinTime(0.3);
BENCHMARK(BM_Throughput64K_Hardened4)->UseRealTime()->Repetitions(5)->MinTime(0.3);
BENCHMARK(BM_Throughput64K_Tcp4)->UseRealTime()->Repetitions(5)->MinTime(0.3);
BENCHMARK(BM_Connect_Quorl)->UseRealTime()->Repetitions(5)->Iterations(300);
BENCHMARK(BM_Connect_Hardened)->UseRealTime()->Repetitions(5)->Iterations(300);
BENCHMARK(BM_Connect_TlsPsk)->UseRealTime()->Repetitions(5)->Iterations(300);
BENCHMARK(BM_Connect_TlsPskDhe)->UseRealTime()->Repetitions(5)->Iterations(300);
BENCHMARK(BM_RoundTrip64_Idle)->UseRealTime()->Repetitions(5)->Iterations(2000);
BENCHMARK(BM_RoundTrip64_Hardened)->UseRealTime()->Repetitions(5)->Iterations(2000);
BENCHMARK(BM_RoundTrip64_Call)->UseRealTime()->Repetitions(5)->Iterations(2000);
BENCHMARK(BM_RoundTrip64_CallHardened)->UseRealTime()->Repetitions(5)->Iterations(2000);
BENCHMARK(BM_RoundTrip64_TcpNoDelay)->UseRealTime()->Repetitions(5)->Iterations(2000);
BENCHMARK(BM_RoundTrip64_WhileConnecting)->UseRealTime()->Repetitions(5)->Iterations(2000);
BENCHMARK(BM_Burst32)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Scale)->UseRealTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ScaleHardened)->UseRealTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

}  // namespace

// Not inlined: the compiler would otherwise see malloc's memory reach delete's free and
// take it for a mismatch.
__attribute__((noinline)) void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    allocated_bytes.fetch_add(n, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--scale-server") == 0) return run_scale_server();
    signal(SIGPIPE, SIG_IGN);  // the TLS server may still write when its client has gone
    raise_fd_limit(65536);
    if (!bench::isolate_network())
        std::fprintf(stderr, "note: running in the current network namespace\n");
    quorl::Quorl::initialize_network();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    quorl::Quorl::shutdown_network();
    return 0;
}
