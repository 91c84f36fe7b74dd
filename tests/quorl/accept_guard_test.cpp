// A server under connections that prove no key: slow or silent ones from one address do
// not keep others out, and a recorded link played back gets no answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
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

// 100 connections from 127.0.0.2 that say nothing or stop inside the user id: the node
// takes a few of them into handshakes, lets a few more wait for a place, closes the rest
// unread, and an honest client (from 127.0.0.1) gets its link at once. The waiting ones
// end with the handshakes' deadline, which runs from their accept.
TEST_F(AcceptGuardTest, HonestClientGetsInPastAHundredSlowConnections) {
    auto server = make_listening_server();

    // One after the other, so that the node's accept queue never overflows and every
    // connection reaches the node: each past the bound must be closed before the next.
    constexpr int ATTACKERS = 100;
    const rawpeer::bytes part_of_uid(root_user().uid.begin(), root_user().uid.begin() + 10);
    constexpr int KEPT = quorl::HANDSHAKES_PER_PEER + quorl::HANDSHAKES_WAITING_PER_PEER;
    int kept_open = 0;
    for (int i = 0; i < ATTACKERS && kept_open <= 3; ++i) {
        open_from("127.0.0.2");
        const int fd = attackers_.back();
        pollfd p{fd, POLLOUT, 0};
        ASSERT_EQ(poll(&p, 1, 3000), 1) << "connection " << i << " was never made";
        if (i % 2 == 1)  // half of them stop inside the user id
            if (send(fd, part_of_uid.data(), part_of_uid.size(), MSG_NOSIGNAL) < 0) {
            }
        if (i < KEPT) continue;
        if (!ended_by_node(fd, 300)) {
            ADD_FAILURE() << "connection " << i << " past the bound was not closed at once";
            ++kept_open;
        }
    }
    ASSERT_EQ(attackers_.size(), static_cast<std::size_t>(ATTACKERS));

    auto honest = make_client();
    const auto start = std::chrono::steady_clock::now();
    quorl::conn_id_t id = conn_id_invalid;
    try {
        id = honest->connect("127.0.0.1", "");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_NE(id, conn_id_invalid);
    EXPECT_LT(waited, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";

    // Those within the bounds run to their handshake deadline.
    int ended = 0;
    for (int fd : attackers_) ended += ended_by_node(fd);
    EXPECT_EQ(ended, ATTACKERS - KEPT);
    EXPECT_TRUE(wait_until(
        [&] {
            ended = 0;
            for (int fd : attackers_) ended += ended_by_node(fd);
            return ended == ATTACKERS;
        },
        8000));
    EXPECT_EQ(server->list_connections().size(), 1u);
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
        id = honest->connect("127.0.0.1", "");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    EXPECT_NE(id, conn_id_invalid);
    for (int fd : attackers_) close(fd);  // its handshake ends now, not at its deadline
    attackers_.clear();
}

}  // namespace
