// A server under connections that prove no key: slow or silent ones from one address or
// from 250 do not keep others out, and a recorded link played back gets no answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "link/hardened_opening.h"
#include "node/node_threads.h"
#include "raw_peer.h"

using namespace nodetest;
using quorl::conn_id_invalid;
using rawpeer::RawPeer;

namespace {

class AcceptGuardTest : public NodeTest {
protected:
    void TearDown() override {
        for (int fd : attackers_) close(fd);
        NodeTest::TearDown();
    }

    // A connection to the node from source, opened without waiting for it.
    void open_from(const char* source) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(quorl::QUORL_PORT);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        const int rc = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        EXPECT_TRUE(rc == 0 || errno == EINPROGRESS);
        attackers_.push_back(fd);
    }
    // Whether the node has ended the connection (end of stream or reset) within ms.
    static bool ended_by_node(int fd, int ms = 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        uint8_t byte;
        const ssize_t r = recv(fd, &byte, 1, MSG_DONTWAIT);
        return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    std::vector<int> attackers_;
};

// 100 connections from 127.0.0.2 that say nothing or stop inside the user id of a
// described or a hardened opening: the node takes a few of them into handshakes, lets a
// few more wait for a place, closes one for every connection past those (the oldest of
// those that sent least), and an honest client (from 127.0.0.1) gets its link at once. The
// waiting ones end with the handshakes' deadline, which runs from their accept.
TEST_F(AcceptGuardTest, HonestClientGetsInPastAHundredSlowConnections) {
    auto server = make_listening_server();

    // One after the other, so that the node's accept queue never overflows and every
    // connection reaches the node: past the bound, one must be closed before the next.
    constexpr int ATTACKERS = 100;
    const rawpeer::bytes part_of_uid(root_user().uid.begin(), root_user().uid.begin() + 10);
    rawpeer::bytes part_of_hardened = quorl::hardened_clear(root_user().uid);
    part_of_hardened.resize(quorl::HARDENED_MARK_LENGTH + 10);
    constexpr int KEPT = quorl::HANDSHAKES_PER_PEER + quorl::HANDSHAKES_WAITING_PER_PEER;
    const auto still_open = [&] {
        int open = 0;
        for (int fd : attackers_) open += !ended_by_node(fd);
        return open;
    };
    int kept_open = 0;
    for (int i = 0; i < ATTACKERS && kept_open <= 3; ++i) {
        open_from("127.0.0.2");
        const int fd = attackers_.back();
        pollfd p{fd, POLLOUT, 0};
        ASSERT_EQ(poll(&p, 1, 3000), 1) << "connection " << i << " was never made";
        // A third of them stop inside a described user id, a third inside a hardened one.
        const rawpeer::bytes& part = i % 3 == 1 ? part_of_uid : part_of_hardened;
        if (i % 3 != 0)
            if (send(fd, part.data(), part.size(), MSG_NOSIGNAL) < 0) {
            }
        if (i < KEPT) continue;
        if (!wait_until([&] { return still_open() <= KEPT; }, 300)) {
            ADD_FAILURE() << "connection " << i << " past the bound: " << still_open()
                          << " open, not " << KEPT;
            ++kept_open;
        }
    }
    ASSERT_EQ(attackers_.size(), static_cast<std::size_t>(ATTACKERS));

    auto honest = make_client();
    const auto start = std::chrono::steady_clock::now();
    quorl::conn_id_t id = conn_id_invalid;
    try {
        id = open_link(*honest, "127.0.0.1");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_NE(id, conn_id_invalid);
    EXPECT_LT(waited, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";

    // Those within the bounds run to their handshake deadline (or give way to each other).
    int ended = 0;
    for (int fd : attackers_) ended += ended_by_node(fd);
    EXPECT_GE(ended, ATTACKERS - KEPT);
    EXPECT_TRUE(wait_until(
        [&] {
            ended = 0;
            for (int fd : attackers_) ended += ended_by_node(fd);
            return ended == ATTACKERS;
        },
        8000));
    EXPECT_EQ(server->list_connections().size(), 1u);
}

// Connections to the node from many source addresses that say nothing, or one byte a
// second, reopened as soon as the node closes them (at most 1000 a second, so as not to
// take a core from other work), on a thread of its own until stopped.
class Flood {
public:
    Flood(std::vector<std::string> sources, int per_source, bool drip)
        : sources_(std::move(sources)), per_source_(per_source), drip_(drip) {
        thread_ = std::thread([this] { run(); });
    }
    ~Flood() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int reopened() const { return reopened_; }
    int open() const { return open_; }

private:
    static int open_from(const std::string& source) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0) return -1;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(quorl::QUORL_PORT);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
            (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
             errno != EINPROGRESS)) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void run() {
        std::vector<pollfd> fds;
        std::vector<std::size_t> source_of;
        for (std::size_t s = 0; s < sources_.size(); ++s)
            for (int i = 0; i < per_source_; ++i) {
                fds.push_back({open_from(sources_[s]), POLLIN, 0});
                source_of.push_back(s);
            }
        using clock = std::chrono::steady_clock;
        const auto until = clock::now() + std::chrono::seconds(60);  // a bound if never stopped
        auto next_drip = clock::now();
        int budget = 0;
        auto refill = clock::now();
        while (!stop_ && clock::now() < until) {
            if (clock::now() >= refill) {
                budget = 100;  // reopenings per 100 ms
                refill = clock::now() + std::chrono::milliseconds(100);
            }
            for (pollfd& p : fds) p.revents = 0;
            poll(fds.data(), fds.size(), 20);
            const bool drip_now = drip_ && clock::now() >= next_drip;
            if (drip_now) next_drip = clock::now() + std::chrono::seconds(1);
            int open = 0;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                pollfd& p = fds[i];
                bool ended = p.fd < 0;
                if (!ended && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    uint8_t byte;
                    const ssize_t r = recv(p.fd, &byte, 1, MSG_DONTWAIT);
                    ended = r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
                }
                if (ended && budget > 0) {
                    if (p.fd >= 0) close(p.fd);
                    p.fd = open_from(sources_[source_of[i]]);
                    --budget;
                    ++reopened_;
                } else if (!ended && drip_now) {
                    const uint8_t byte = 0x42;
                    if (send(p.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                    }
                }
                open += p.fd >= 0;
            }
            open_ = open;
        }
        for (pollfd& p : fds)
            if (p.fd >= 0) close(p.fd);
    }

    const std::vector<std::string> sources_;
    const int per_source_;
    const bool drip_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reopened_{0}, open_{0};
    std::thread thread_;
};

// The sanitizers make every step several times slower; the bounds are the real build's.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int SLOWER = 4;
#else
constexpr int SLOWER = 1;
#endif

// Silent or dripping connections from 250 addresses of 127.0.0.0/8, spread over 250 /24s
// or all in one, more than every place and waiting place of the node: an honest client
// from another address gets its link within a second, 20 times in a row, and one from an
// attacking address within the handshake's 5 seconds.
TEST_F(AcceptGuardTest, HonestClientGetsInPastTwoHundredFiftyAddresses) {
    struct Case {
        const char* name;
        bool one_prefix;
        bool drip;
    };
    const std::vector<Case> cases = {
        {"silent, 250 prefixes", false, false},
        {"a byte a second, 250 prefixes", false, true},
        {"silent, one prefix", true, false},
        {"a byte a second, one prefix", true, true},
    };
    auto server = make_listening_server();
    auto honest = make_client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> sources;
        for (int i = 1; i <= 250; ++i)
            sources.push_back(c.one_prefix ? "127.0.1." + std::to_string(i)
                                           : "127.0." + std::to_string(i) + ".1");
        const int per_source = (quorl::HANDSHAKES_IN_FLIGHT + quorl::HANDSHAKES_WAITING) / 250 + 2;
        Flood flood(sources, per_source, c.drip);
        // Every place and waiting place taken, and the flood kept up for a while.
        ASSERT_TRUE(wait_until([&] { return flood.reopened() > 100; }, 5000))
            << flood.reopened() << " reopened";
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));

        // The links stay up to the end of the case: a port given up at once could be taken
        // again by the next connect while the node's end of it still closes.
        std::vector<quorl::conn_id_t> links;
        const auto connect_from = [&](const std::string& host) {
            const auto start = std::chrono::steady_clock::now();
            quorl::conn_id_t id = conn_id_invalid;
            try {
                id = open_link(*honest, host);
            } catch (const std::exception& e) {
                ADD_FAILURE() << host << ": " << e.what();
            }
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            if (id == conn_id_invalid) return std::chrono::milliseconds::max();
            links.push_back(id);
            return waited;
        };
        int within_a_second = 0;
        std::chrono::milliseconds slowest{0};
        for (int i = 0; i < 20; ++i) {
            const auto waited = connect_from("127.0.0.1");
            within_a_second += waited < std::chrono::seconds(1) * SLOWER;
            slowest = std::max(slowest, waited);
        }
        EXPECT_EQ(within_a_second, 20) << "slowest " << slowest.count() << " ms";
        // An address of the flood reaches the node as itself (loopback answers from the
        // address it was sent to).
        for (const std::string& host : {sources[6], sources[200]}) {
            const auto waited = connect_from(host);
            EXPECT_LT(waited, std::chrono::seconds(5)) << host << ": " << waited.count() << " ms";
        }
        EXPECT_GT(flood.reopened(), 100) << "the flood did not go on";
        // Spread over every prefix, dripping connections take all places, and give way to
        // each other and to the honest ones (the node counts them).
        if (c.drip && !c.one_prefix) {
            const auto refused = server->admission_counts().refused;
            EXPECT_GT(refused.count("gave way") ? refused.at("gave way") : 0, 0u);
        }
        flood.stop();
        for (const quorl::conn_id_t id : links) honest->disconnect(id);
        ASSERT_TRUE(wait_until([&] { return server->list_connections().empty(); }, 5000));
    }
}

// A link recorded byte for byte (the opening side's bytes depend only on its key and IV)
// and sent again: no reply and no second delivery, while the first link lives and after;
// a fresh opening still works.
TEST_F(AcceptGuardTest, ReplayedOpeningGetsNoAnswer) {
    auto server = make_listening_server();

    const std::array<uint8_t, 16> iv = {0x52, 0x45, 0x50, 0x4C, 0x41, 0x59};
    RawPeer first = RawPeer::connect_to("127.0.0.1");
    first.set_key(root_user().key, iv);
    rawpeer::bytes recording(root_user().uid.begin(), root_user().uid.end());
    recording.insert(recording.end(), iv.begin(), iv.end());
    for (const auto& frame :
         {first.seal(quorl::pkt_init_request, {}), first.seal(quorl::pkt_init_finish, {}),
          first.seal(quorl::pkt_data, {'o', 'n', 'c', 'e'})})
        recording.insert(recording.end(), frame.begin(), frame.end());
    first.send_raw(recording);
    auto reply = first.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, quorl::pkt_init_reply);
    auto finish = first.receive();
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->type, quorl::pkt_init_finish);
    ASSERT_TRUE(wait_until([] { return recorder().data_count() == 1; }));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first link open" : "first link closed");
        if (round == 1) {
            first.close();
            ASSERT_TRUE(wait_until([&] { return server->list_connections().empty(); }));
        }
        RawPeer replay = RawPeer::connect_to("127.0.0.1");
        replay.send_raw(recording);
        EXPECT_TRUE(replay.closed_within(3000));
        EXPECT_TRUE(replay.transcript().empty()) << replay.transcript().size() << " bytes";
    }
    EXPECT_EQ(recorder().data_count(), 1u);

    RawPeer fresh = RawPeer::connect_to("127.0.0.1");
    EXPECT_TRUE(fresh.open_handshake(root_user().uid, root_user().key));
}

// Accepting while the process has no descriptor left fails for the time being only: the
// listener waits and goes on, instead of ending for good.
TEST_F(AcceptGuardTest, ListenerOutlivesRunningOutOfDescriptors) {
#ifdef __SANITIZE_ADDRESS__
    // Its type checks open a pipe of their own, and fail where no descriptor is left.
    GTEST_SKIP() << "the undefined-behaviour sanitizer needs descriptors while none are left";
#endif
    auto server = make_listening_server();

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    open_from("127.0.0.2");  // its descriptor is the last one the limit allows
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowest_free + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    // The node cannot take the connection now: its accept fails for want of a descriptor.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    auto honest = make_client();
    quorl::conn_id_t id = conn_id_invalid;
    try {
        id = open_link(*honest, "127.0.0.1");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    EXPECT_NE(id, conn_id_invalid);
    for (int fd : attackers_) close(fd);  // its handshake ends now, not at its deadline
    attackers_.clear();
}

}  // namespace
