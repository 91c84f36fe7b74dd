// The data path between two real nodes: delivery to the handler, the notifier,
// and how links end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "fixture.h"
#include "raw_peer.h"

using namespace nodetest;
using quorl::conn_id_invalid;
using bytes = std::vector<uint8_t>;

namespace {

class DataPathTest : public NodeTest {
protected:
    void link() {
        server_ = make_server();
        client_ = make_client();
        id_ = connect_local(*client_);
        ASSERT_NE(id_, conn_id_invalid);
        ASSERT_TRUE(wait_until([&] { return server_->list_connections().size() == 1; }));
        server_id_ = server_->list_connections().front();
    }

    std::unique_ptr<quorl::Quorl> server_, client_;
    quorl::conn_id_t id_ = 0, server_id_ = 0;
};

TEST_F(DataPathTest, DataReachesTheHandlerInOrderAndRepliesComeBack) {
    link();
    // The server answers each packet on its link thread.
    quorl::Quorl* server = server_.get();
    recorder().on_data = [server](quorl::conn_id_t id, const bytes& b) {
        if (!b.empty() && b[0] == 'q') server->send_data(id, {'a'});
    };
    client_->send_data(id_, {});
    for (uint8_t i = 0; i < 50; ++i) client_->send_data(id_, {i, i});
    client_->send_data(id_, {'q'});
    ASSERT_TRUE(wait_until([&] { return recorder().data_count() == 53; }));
    std::lock_guard<std::mutex> lock(recorder().mutex);
    EXPECT_EQ(recorder().data[0], std::make_pair(server_id_, bytes{}));
    for (uint8_t i = 0; i < 50; ++i) EXPECT_EQ(recorder().data[1 + i].second, (bytes{i, i}));
    EXPECT_EQ(recorder().data.back(), std::make_pair(id_, bytes{'a'}));
}

TEST_F(DataPathTest, UnknownIdsAreRefused) {
    link();
    const quorl::conn_id_t unknown = id_ + 1;
    EXPECT_THROW(
        try { client_->send_data(unknown, {1}); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Error in send_data");
            throw;
        },
        std::runtime_error);
    EXPECT_EQ(client_->get_ip(unknown), 0xFFFFFFFFu);
    client_->disconnect(unknown);
    EXPECT_EQ(recorder().disconnects_of(unknown), 1);
    EXPECT_EQ(client_->list_connections().size(), 1u);
}

// disconnect notifies at once and again when the link thread ends; the peer, whose
// link thread sees the close, is notified once.
TEST_F(DataPathTest, DisconnectNotifiesTwiceHereAndOnceAtThePeer) {
    link();
    client_->disconnect(id_);
    EXPECT_TRUE(client_->list_connections().empty());
    EXPECT_TRUE(wait_until([&] { return recorder().disconnects_of(id_) == 2; }));
    EXPECT_TRUE(wait_until([&] { return recorder().disconnects_of(server_id_) == 1; }));
    EXPECT_TRUE(wait_until([&] { return server_->list_connections().empty(); }));
    // A late extra notice is the fault: watch for it briefly.
    EXPECT_FALSE(wait_until(
        [&] {
            return recorder().disconnects_of(id_) > 2 || recorder().disconnects_of(server_id_) > 1;
        },
        100));
    EXPECT_EQ(recorder().disconnects_of(id_), 2);
    EXPECT_EQ(recorder().disconnects_of(server_id_), 1);
}

// A handler may end its own link.
TEST_F(DataPathTest, HandlerMayDisconnectItsLink) {
    link();
    quorl::Quorl* server = server_.get();
    recorder().on_data = [server](quorl::conn_id_t id, const bytes&) { server->disconnect(id); };
    client_->send_data(id_, {1});
    EXPECT_TRUE(wait_until([&] { return client_->list_connections().empty(); }));
    EXPECT_TRUE(server_->list_connections().empty());
}

// A node destroyed with live links ends them and its threads first.
TEST_F(DataPathTest, DestroyingNodesWithLiveLinks) {
    link();
    auto second = make_client();
    ASSERT_NE(open_link(*second, "127.0.0.1"), conn_id_invalid);
    ASSERT_TRUE(wait_until([&] { return server_->list_connections().size() == 2; }));
    server_.reset();
    EXPECT_TRUE(wait_until(
        [&] { return client_->list_connections().empty() && second->list_connections().empty(); }));
}

// Links that end from either side while both sides send on them and read them: each ends
// once at each side (the side that disconnects is told twice: by disconnect and by its link
// thread), every send on an ended link fails instead of outliving it, and the client opens
// links afresh once they are gone.
TEST_F(DataPathTest, LinksEndFromEitherSideWhileBothSidesSend) {
    link();
    constexpr std::size_t LINKS = 6;
    std::vector<std::pair<quorl::conn_id_t, quorl::conn_id_t>> links{{id_, server_id_}};
    while (links.size() < LINKS) {
        const quorl::conn_id_t id = connect_local(*client_);
        ASSERT_NE(id, conn_id_invalid);
        ASSERT_TRUE(
            wait_until([&] { return server_->list_connections().size() == links.size() + 1; }));
        for (quorl::conn_id_t accepted : server_->list_connections())
            if (std::none_of(links.begin(), links.end(),
                             [&](const auto& known) { return known.second == accepted; }))
                links.emplace_back(id, accepted);
    }
    ASSERT_EQ(links.size(), LINKS);

    // Each sender goes on until its link has ended; bounded in count and time.
    std::atomic<int> failed_sends{0};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto send_until_ended = [&](quorl::Quorl& node, quorl::conn_id_t id) {
        for (int i = 0; i < 1000000 && std::chrono::steady_clock::now() < give_up; ++i) {
            try {
                node.send_data(id, {static_cast<uint8_t>(i)});
            } catch (const std::exception&) {
                ++failed_sends;
                return;
            }
        }
    };
    std::vector<std::thread> senders;
    for (const auto& [client_id, server_id] : links) {
        senders.emplace_back(send_until_ended, std::ref(*client_), client_id);
        senders.emplace_back(send_until_ended, std::ref(*server_), server_id);
    }
    EXPECT_TRUE(wait_until([&] { return recorder().data_count() > 100 * LINKS; }));
    for (std::size_t i = 0; i < LINKS; ++i) {
        if (i % 2 == 0)
            client_->disconnect(links[i].first);
        else
            server_->disconnect(links[i].second);
    }
    for (std::thread& t : senders) t.join();
    EXPECT_EQ(failed_sends.load(), static_cast<int>(2 * LINKS)) << "a send outlived its link";
    EXPECT_TRUE(wait_until([&] {
        return client_->list_connections().empty() && server_->list_connections().empty();
    }));
    auto notices = [&](std::size_t i) {
        return std::make_pair(recorder().disconnects_of(links[i].first),
                              recorder().disconnects_of(links[i].second));
    };
    for (std::size_t i = 0; i < LINKS; ++i) {
        const auto expected = i % 2 == 0 ? std::make_pair(2, 1) : std::make_pair(1, 2);
        EXPECT_TRUE(wait_until([&] { return notices(i) == expected; })) << "link " << i;
    }
    // A late extra notice is the fault: watch for it briefly.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (std::size_t i = 0; i < LINKS; ++i)
        EXPECT_EQ(notices(i), (i % 2 == 0 ? std::make_pair(2, 1) : std::make_pair(1, 2)))
            << "link " << i;

    const quorl::conn_id_t fresh = connect_local(*client_);
    ASSERT_NE(fresh, conn_id_invalid);
    const std::size_t before = recorder().data_count();
    client_->send_data(fresh, {'o', 'k'});
    EXPECT_TRUE(wait_until([&] { return recorder().data_count() == before + 1; }));
}

TEST_F(DataPathTest, AcceptedLinksGetDistinctNonZeroIds) {
    link();
    std::vector<std::unique_ptr<quorl::Quorl>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(make_client());
        ASSERT_NE(open_link(*clients.back(), "127.0.0.1"), conn_id_invalid);
    }
    ASSERT_TRUE(wait_until([&] { return server_->list_connections().size() == 5; }));
    auto ids = server_->list_connections();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), conn_id_invalid), 0);
}

TEST_F(DataPathTest, ClientNodeStartsNoListener) {
    auto client = make_client();
    client->connect();
    auto other = make_client();
    EXPECT_THROW(open_link(*other, "127.0.0.1"), std::exception);
}

// A user that floods the server and never reads what comes back ends up with the server's
// answer blocked in its socket: that must hold up that link alone, not the accepting of
// other links nor their traffic.
TEST_F(DataPathTest, PeerThatNeverReadsBlocksOnlyItsOwnLink) {
    server_ = make_server();
    quorl::Quorl* server = server_.get();
    recorder().on_data = [server](quorl::conn_id_t id, const bytes& b) {
        try {
            server->send_data(id, b);
        } catch (const std::exception&) {
            // the flooder's link ends with the node
        }
    };
    // The listener may still be starting.
    ASSERT_TRUE(wait_until([] {
        try {
            rawpeer::RawPeer::connect_to("127.0.0.1");
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }));
    rawpeer::RawPeer flooder = rawpeer::RawPeer::connect_to("127.0.0.1");
    ASSERT_TRUE(flooder.open_handshake(plain_user().uid, plain_user().key));

    // 64 KiB frames until the socket buffers of both directions are full and the send
    // blocks; bounded well above what loopback buffers hold.
    std::atomic<int> sent{0};
    std::thread flood([&] {
        const bytes body(64 * 1024, 0xF1);
        try {
            for (int i = 0; i < 2000; ++i) {
                flooder.send(quorl::pkt_data, body);
                ++sent;
            }
        } catch (const std::exception&) {
            // the server ended the link
        }
    });
    int last = -1;
    for (int i = 0; i < 100 && sent != last; ++i) {
        last = sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_LT(sent.load(), 2000) << "the flood never blocked: nothing shown";

    auto other = make_client();
    const quorl::conn_id_t id = connect_local(*other);
    ASSERT_NE(id, conn_id_invalid);
    const std::size_t before = recorder().data_count();
    other->send_data(id, {'h', 'i'});
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(recorder().mutex);
        for (std::size_t i = before; i < recorder().data.size(); ++i)
            if (recorder().data[i] == std::make_pair(id, bytes{'h', 'i'})) return true;
        return false;
    })) << "the other user's exchange waited on the flooded link";

    other.reset();
    server_.reset();  // ends the flooded link: its blocked sends on both sides fail
    flood.join();
    flooder.close();
}

}  // namespace
