// Discovery by UDP broadcast, across namespaces joined on a bridge.
#include <chrono>
#include <set>

#include "bridge_lab.h"
#include "fixture.h"

using namespace nodetest;
using quorl::conn_id_invalid;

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
        return lab_->run_in(0, [&] { return client_->connect("", ""); });
    }
    // The listener threads may still be starting: a few attempts.
    quorl::conn_id_t broadcast_connect_retrying() {
        quorl::conn_id_t id = conn_id_invalid;
        for (int attempt = 0; attempt < 3 && id == conn_id_invalid; ++attempt) id = broadcast_connect();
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
    // The second server's handshake has failed and left nothing behind.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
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

}  // namespace
