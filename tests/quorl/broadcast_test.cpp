// Discovery by UDP broadcast, across namespaces joined on a bridge.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge_lab.h"
#include "fixture.h"
#include "raw_peer.h"

using namespace nodetest;
using quorl::conn_id_invalid;
using rawpeer::RawPeer;

namespace {

class BroadcastTest : public NodeTest {
protected:
    // Namespaces 0 (client) and 1..servers (servers).
    void make_lab(int servers) {
        try {
            lab_ = std::make_unique<BridgeLab>(servers + 1);
        } catch (const std::exception& e) {
            GTEST_SKIP() << "cannot build the network lab: " << e.what();
        }
        for (int i = 1; i <= servers; ++i)
            servers_.push_back(lab_->run_in(i, [] { return make_server(); }));
        client_ = lab_->run_in(0, [] { return make_client(); });
    }
    void TearDown() override {
        client_.reset();
        servers_.clear();
        lab_.reset();
        NodeTest::TearDown();
    }
    quorl::conn_id_t broadcast_connect() {
        return lab_->run_in(0, [&] { return open_link(*client_, ""); });
    }
    // The listener threads may still be starting: a few attempts.
    quorl::conn_id_t broadcast_connect_retrying() {
        quorl::conn_id_t id = conn_id_invalid;
        for (int attempt = 0; attempt < 3 && id == conn_id_invalid; ++attempt)
            id = broadcast_connect();
        return id;
    }
    std::size_t server_links() {
        std::size_t n = 0;
        for (auto& s : servers_) n += s->list_connections().size();
        return n;
    }

    std::unique_ptr<BridgeLab> lab_;
    std::vector<std::unique_ptr<quorl::Quorl>> servers_;
    std::unique_ptr<quorl::Quorl> client_;
};

TEST_F(BroadcastTest, ServerThatKnowsTheUserConnectsBack) {
    make_lab(1);
    if (!lab_) return;
    const quorl::conn_id_t id = broadcast_connect_retrying();
    ASSERT_NE(id, conn_id_invalid);
    ASSERT_TRUE(wait_until([&] { return server_links() == 1; }));
    client_->send_data(id, {1, 2, 3});
    EXPECT_TRUE(wait_until([&] { return recorder().data_count() == 1; }));
    const quorl::conn_id_t server_id = servers_[0]->list_connections().front();
    servers_[0]->send_data(server_id, {4});
    EXPECT_TRUE(wait_until([&] { return recorder().data_count() == 2; }));
}

// Silence: no server at all, or one that does not know the user.
// A hardened-only user broadcasts the hardened datagram; the server that connects back
// and the client make a hardened link, as over TCP.
TEST_F(BroadcastTest, HardenedUsersFindEachOtherByBroadcast) {
    make_lab(1);
    if (!lab_) return;
    servers_[0]->set_link_policy_local(root_user().uid, quorl::LinkPolicy::hardened);
    client_->set_link_policy_local(root_user().uid, quorl::LinkPolicy::hardened);
    const quorl::conn_id_t id = broadcast_connect_retrying();
    ASSERT_NE(id, conn_id_invalid);
    EXPECT_EQ(client_->link_version(id), quorl::LinkVersion::hardened);
    ASSERT_TRUE(wait_until([&] { return server_links() == 1; }));
    const quorl::conn_id_t server_id = servers_[0]->list_connections().front();
    EXPECT_EQ(servers_[0]->link_version(server_id), quorl::LinkVersion::hardened);
    client_->send_data(id, {1, 2, 3});
    servers_[0]->send_data(server_id, {4});
    EXPECT_TRUE(wait_until([&] { return recorder().data_count() == 2; }));
}

TEST_F(BroadcastTest, NoAnswerGivesNoLinkAfterFiveSeconds) {
    make_lab(1);
    if (!lab_) return;
    servers_[0]->del_user_local(root_user().uid);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(broadcast_connect(), conn_id_invalid);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_LT(waited, std::chrono::seconds(15));
    EXPECT_TRUE(client_->list_connections().empty());
    EXPECT_EQ(server_links(), 0u);
}

TEST_F(BroadcastTest, OfTwoAnsweringServersOneGetsTheLink) {
    make_lab(2);
    if (!lab_) return;
    const quorl::conn_id_t id = broadcast_connect_retrying();
    ASSERT_NE(id, conn_id_invalid);
    EXPECT_TRUE(wait_until([&] { return server_links() == 1; }));
    // The second server's handshake has failed and left nothing behind: watch for the
    // stray link that would show otherwise.
    EXPECT_FALSE(wait_until(
        [&] { return server_links() > 1 || client_->list_connections().size() > 1; }, 500));
    EXPECT_EQ(server_links(), 1u);
    EXPECT_EQ(client_->list_connections().size(), 1u);
}

// Two server nodes of one process, each in its own namespace, draw accepted link ids
// from one counter.
TEST_F(BroadcastTest, ServersOfOneProcessNeverShareAnAcceptedId) {
    make_lab(2);
    if (!lab_) return;
    std::vector<std::unique_ptr<quorl::Quorl>> clients;
    for (int round = 0; round < 3; ++round) {
        for (int s = 1; s <= 2; ++s) {
            clients.push_back(lab_->run_in(0, [] { return make_client(); }));
            quorl::Quorl& c = *clients.back();
            const std::string host = lab_->address(s);
            EXPECT_NE(lab_->run_in(0, [&] { return connect_retrying(c, host); }), conn_id_invalid);
        }
    }
    ASSERT_TRUE(wait_until([&] { return server_links() == 6; }));
    std::set<quorl::conn_id_t> ids;
    for (auto& server : servers_)
        for (quorl::conn_id_t id : server->list_connections()) ids.insert(id);
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_EQ(ids.count(conn_id_invalid), 0u);
}

// A sender whose port drops the answering server's connection attempts (its accept queue
// is full) must not hold the server's handshake, nor its destruction, past the bound.
// A server on 127.0.0.1 only, answering datagrams that 127.0.0.2 sends: the sender's
// port 49150 stays free for the test to play the client that broadcast.
class BroadcastAnswerTest : public NodeTest {
protected:
    static sockaddr_in address(const char* host, int port = quorl::QUORL_PORT) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host, &sa.sin_addr);
        return sa;
    }
    void SetUp() override {
        NodeTest::SetUp();
        server_ = std::make_unique<quorl::Quorl>("", true);
        EXPECT_THROW(open_link(*server_, "127.0.0.3", "127.0.0.1"),
                     std::exception);  // sets the adapter
        server_->connect();
        auto client = make_client();
        ASSERT_NE(connect_local(*client), conn_id_invalid);  // the TCP listener is up
        // A datagram sent before the broadcast listener binds is lost.
        ASSERT_TRUE(wait_until([] { return nodetest::udp_port_bound(quorl::QUORL_PORT); }));
        udp_ = socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in from = address(SENDER, 0);
        ASSERT_EQ(bind(udp_, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
    }
    void TearDown() override {
        server_.reset();
        if (udp_ >= 0) close(udp_);
        NodeTest::TearDown();
    }
    void send_datagram(const std::vector<uint8_t>& data) {
        const sockaddr_in to = address("127.0.0.1");
        ASSERT_EQ(sendto(udp_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to),
                  static_cast<ssize_t>(data.size()));
    }
    static std::vector<uint8_t> auth_of(const quorl::user_id_t& uid,
                                        const std::array<uint8_t, 16>& iv) {
        std::vector<uint8_t> auth(uid.begin(), uid.end());
        auth.insert(auth.end(), iv.begin(), iv.end());
        return auth;
    }

    static constexpr const char* SENDER = "127.0.0.2";
    std::unique_ptr<quorl::Quorl> server_;
    int udp_ = -1;
};

// Short, unknown and oversized datagrams: only the one that names a known user is
// answered (its first 48 bytes count), and the listener goes on.
TEST_F(BroadcastAnswerTest, DatagramsOfEveryShape) {
    const int listener = RawPeer::listen_on(SENDER);
    const std::array<uint8_t, 16> iv = {4, 8, 15, 16, 23, 42};
    for (std::size_t size : {0, 1, 47}) send_datagram(std::vector<uint8_t>(size, 'r'));
    send_datagram(auth_of(quorl::uid_from_name("nobody"), iv));
    std::vector<uint8_t> oversized = auth_of(root_user().uid, iv);
    oversized.resize(100, 0xEE);
    send_datagram(oversized);

    RawPeer peer = RawPeer::accept_from(listener, 5000);
    ASSERT_TRUE(peer.connected());
    peer.set_key(root_user().key, iv);
    peer.send(quorl::pkt_init_request, {});
    auto reply = peer.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, quorl::pkt_init_reply);
    peer.send(quorl::pkt_init_finish, {});
    auto finish = peer.receive();
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->type, quorl::pkt_init_finish);
    EXPECT_TRUE(wait_until([&] { return server_->list_connections().size() == 1; }));
    // Nothing else connected back.
    EXPECT_FALSE(RawPeer::accept_from(listener, 500).connected());
    close(listener);
}

// A sender whose port drops the answering server's connection attempts (its accept queue
// is full) must not hold the server's handshake, nor its destruction, past the bound.
TEST_F(BroadcastAnswerTest, SilentSenderIsGivenUp) {
    const sockaddr_in sender = address(SENDER);
    const int sender_port = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(sender_port, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(bind(sender_port, reinterpret_cast<const sockaddr*>(&sender), sizeof sender), 0)
        << strerror(errno);
    ASSERT_EQ(listen(sender_port, 0), 0);
    const int filler = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<const sockaddr*>(&sender), sizeof sender), 0);

    LogCapture log;
    send_datagram(auth_of(root_user().uid, {7}));
    // Destroy only once the server is connecting back.
    ASSERT_TRUE(wait_until([&] {
        for (const std::string& line : log.lines())
            if (line.find(std::string("Connecting to ") + SENDER) != std::string::npos) return true;
        return false;
    }));

    const auto start = std::chrono::steady_clock::now();
    server_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    close(filler);
    close(sender_port);
}

// Datagrams naming one user, all from one source and each with its own IV: one
// connect-back at a time for that source and user; another user of the same source gets
// its own. The connections back are accepted and left silent, so each stays in flight.
TEST_F(BroadcastAnswerTest, OneConnectBackInFlightPerSourceAndUser) {
    const int listener = RawPeer::listen_on(SENDER);
    LogCapture log;
    for (uint8_t i = 0; i < 4; ++i) send_datagram(auth_of(root_user().uid, {i}));
    send_datagram(auth_of(plain_user().uid, {9}));
    std::vector<RawPeer> connected_back;
    for (;;) {
        RawPeer peer = RawPeer::accept_from(listener, 1000);
        if (!peer.connected()) break;
        connected_back.push_back(std::move(peer));
        if (connected_back.size() > 5) break;
    }
    EXPECT_EQ(connected_back.size(), 2u);
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         std::string("broadcast from ") + SENDER +
                             " dropped: a connect-back for this source and user is in flight"),
              3);
    close(listener);
}

// A steady stream of datagrams from one source, each connect-back ended by the test at
// once: the server connects back at most 5 times a second (after a burst of 5).
TEST_F(BroadcastAnswerTest, ConnectBacksPerSourceAreRateBound) {
    const int listener = RawPeer::listen_on(SENDER);
    LogCapture log;
    std::atomic<bool> sending{true};
    std::atomic<int> connected_back{0};
    std::thread taker([&] {
        while (sending) {
            RawPeer peer = RawPeer::accept_from(listener, 100);
            if (peer.connected()) ++connected_back;
        }
        while (RawPeer::accept_from(listener, 300).connected()) ++connected_back;
    });
    constexpr int DATAGRAMS = 30;  // 1.5 s at one every 50 ms
    for (int i = 0; i < DATAGRAMS; ++i) {
        send_datagram(auth_of(root_user().uid, {static_cast<uint8_t>(i), 1}));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sending = false;
    taker.join();
    EXPECT_GE(connected_back, 5);
    EXPECT_LE(connected_back, 5 + 8) << "of " << DATAGRAMS;
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        std::string("broadcast from ") + SENDER +
                            " dropped: too many datagrams from this source"),
              lines.end());
    close(listener);
}

// Every server's connect-back names it once; no link is made on them, on either side, and
// no frame travels: all of them answer the same broadcast IV.
TEST_F(BroadcastTest, FindServersNamesEveryServerAndMakesNoLink) {
    make_lab(3);
    if (!lab_) return;
    std::vector<std::string> found;
    for (int attempt = 0; attempt < 3 && found.size() < 3; ++attempt)
        found = lab_->run_in(0, [&] { return client_->find_servers(500); });
    ASSERT_EQ(found.size(), 3u);
    const std::set<std::string> unique(found.begin(), found.end());
    EXPECT_EQ(unique,
              (std::set<std::string>{lab_->address(1), lab_->address(2), lab_->address(3)}));
    EXPECT_TRUE(client_->list_connections().empty());
    EXPECT_TRUE(wait_until([&] { return server_links() == 0; }, 6000));
    EXPECT_EQ(recorder().data_count(), 0u);
    // The servers still take ordinary links afterwards.
    const quorl::conn_id_t id =
        lab_->run_in(0, [&] { return open_link(*client_, lab_->address(2)); });
    EXPECT_NE(id, conn_id_invalid);
}

TEST_F(BroadcastTest, FindServersWithNoServerReturnsNothingAfterItsWindow) {
    make_lab(1);
    if (!lab_) return;
    servers_.clear();
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> found =
        lab_->run_in(0, [&] { return client_->find_servers(300); });
    EXPECT_TRUE(found.empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

}  // namespace
