// The hardened link between real nodes: links of both versions on one node, the policy
// each side applies, an on-path relay that rewrites, drops, repeats, reorders and adds
// records, a recorded link replayed to a restarted server, and openings dropped on the way.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "fixture.h"
#include "link/hardened_opening.h"
#include "raw_peer.h"
#include "record_relay.h"

using namespace nodetest;
using quorl::conn_id_invalid;
using quorl::LinkPolicy;
using quorl::LinkVersion;
using relay::Direction;
using relay::RecordRelay;

namespace {

using bytes = std::vector<uint8_t>;

bool logged(LogCapture& log, const std::string& text) {
    for (const std::string& line : log.lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

class HardenedLinkTest : public NodeTest {
protected:
    // A server on 127.0.0.1 alone, so that a relay may take 127.0.0.2's node port; the
    // built-in root user (every client's master) under server_policy.
    static std::unique_ptr<quorl::Quorl> make_bound_server(LinkPolicy server_policy) {
        auto server = std::make_unique<quorl::Quorl>("", true);
        server->set_timed_handler(record_data);
        server->set_discnotify(record_disconnect);
        EXPECT_THROW(open_link(*server, "127.0.0.3", "127.0.0.1"), std::exception);  // the adapter
        server->set_link_policy_local(root_user().uid, server_policy);
        server->connect();
        // Its listener is up once a direct link got in; that link is gone again after.
        {
            quorl::Quorl probe("", false);
            probe.set_link_policy_local(root_user().uid, LinkPolicy::both);
            EXPECT_NE(connect_local(probe), conn_id_invalid);
        }
        EXPECT_TRUE(wait_until([&] {
            return recorder().disconnect_count() == 1 && server->list_connections().empty();
        }));
        recorder().reset();
        return server;
    }
    static std::unique_ptr<quorl::Quorl> make_client_with(LinkPolicy policy) {
        auto client = make_client();
        client->set_link_policy_local(root_user().uid, policy);
        return client;
    }
    static quorl::conn_id_t only_link(quorl::Quorl& node) {
        EXPECT_TRUE(wait_until([&] { return node.list_connections().size() == 1; }));
        const auto ids = node.list_connections();
        return ids.empty() ? conn_id_invalid : ids.front();
    }
    // The bodies recorded so far, in order.
    static std::vector<bytes> bodies() {
        std::lock_guard<std::mutex> lock(recorder().mutex);
        std::vector<bytes> out;
        for (const auto& entry : recorder().data) out.push_back(entry.second);
        return out;
    }
};

// Every pairing of the two sides' policies: the version made, or the refusal each side
// names; a refused or failed pairing leaves no link on either side.
TEST_F(HardenedLinkTest, PoliciesOfBothSidesChooseTheVersion) {
    struct Case {
        LinkPolicy client, server;
        bool linked;
        LinkVersion version;
        const char* client_says;  // in the client's log
        const char* server_says;  // in the server's log
    };
    const Case cases[] = {
        {LinkPolicy::hardened, LinkPolicy::hardened, true, LinkVersion::hardened, "", ""},
        {LinkPolicy::both, LinkPolicy::hardened, true, LinkVersion::hardened, "", ""},
        {LinkPolicy::hardened, LinkPolicy::both, true, LinkVersion::hardened, "", ""},
        {LinkPolicy::both, LinkPolicy::both, true, LinkVersion::hardened, "", ""},
        {LinkPolicy::described, LinkPolicy::both, true, LinkVersion::described, "", ""},
        {LinkPolicy::both, LinkPolicy::described, true, LinkVersion::described,
         "user root-user may use described links only; opening a described link", ""},
        {LinkPolicy::hardened, LinkPolicy::described, false, LinkVersion::described,
         "user root-user may use described links only",
         "user root-user may use described links only"},
        {LinkPolicy::described, LinkPolicy::hardened, false, LinkVersion::described, "",
         "user root-user may use hardened links only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(quorl::link_policy_name(c.client)) + " to " +
                     quorl::link_policy_name(c.server));
        LogCapture log;
        auto server = make_server();
        server->set_link_policy_local(root_user().uid, c.server);
        auto client = make_client_with(c.client);
        const quorl::conn_id_t id = connect_local(*client);
        if (!c.linked) {
            EXPECT_EQ(id, conn_id_invalid);
            EXPECT_FALSE(wait_until([&] { return !server->list_connections().empty(); }, 300));
        } else {
            ASSERT_NE(id, conn_id_invalid);
            EXPECT_EQ(client->link_version(id), c.version);
            const quorl::conn_id_t server_id = only_link(*server);
            EXPECT_EQ(server->link_version(server_id), c.version);
            client->send_data(id, {7});
            server->send_data(server_id, {8});
            EXPECT_TRUE(wait_until([&] { return recorder().data_count() == 2; }));
        }
        if (*c.client_says) {
            EXPECT_TRUE(logged(log, c.client_says));
        }
        if (*c.server_says) {
            EXPECT_TRUE(wait_until([&] { return logged(log, c.server_says); }));
        }
        client.reset();
        server.reset();
        recorder().reset();
    }
    auto node = make_client();
    EXPECT_THROW(node->link_version(12345), std::out_of_range);
}

// Bodies on both sides of every record boundary (a record carries 65511 body bytes after
// the header, then 65519 a record), empty ones, and a described link to the same server
// at the same time.
TEST_F(HardenedLinkTest, FramesOfEveryLengthAndBothVersionsOnOneNode) {
    auto server = make_server();
    server->set_link_policy_local(root_user().uid, LinkPolicy::both);
    auto hardened = make_client_with(LinkPolicy::hardened);
    auto described = make_client_with(LinkPolicy::described);
    const quorl::conn_id_t h = connect_local(*hardened), d = connect_local(*described);
    ASSERT_NE(h, conn_id_invalid);
    ASSERT_NE(d, conn_id_invalid);
    EXPECT_EQ(hardened->link_version(h), LinkVersion::hardened);
    EXPECT_EQ(described->link_version(d), LinkVersion::described);
    ASSERT_TRUE(wait_until([&] { return server->list_connections().size() == 2; }));
    std::vector<LinkVersion> versions;
    for (quorl::conn_id_t id : server->list_connections())
        versions.push_back(server->link_version(id));
    std::sort(versions.begin(), versions.end());
    EXPECT_EQ(versions, (std::vector<LinkVersion>{LinkVersion::described, LinkVersion::hardened}));

    std::vector<bytes> sent;
    for (const std::size_t n : {0, 1, 65510, 65511, 65512, 131030, 131031, 300000}) {
        bytes body(n);
        for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<uint8_t>(i * 7 + n);
        sent.push_back(body);
        hardened->send_data(h, body);
        described->send_data(d, body);
    }
    ASSERT_TRUE(wait_until([&] { return recorder().data_count() == 2 * sent.size(); }));
    std::vector<bytes> got = bodies(), expected;
    for (const bytes& b : sent) {
        expected.push_back(b);
        expected.push_back(b);
    }
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

// The relay does one thing to one record, in one direction; the frames before it arrive,
// that one and every later one never do, and the receiving side ends the link saying
// what happened. Records towards the client: 0 the answer, then one per data frame;
// towards the server: 0 the opening, 1 the finish, then one per data frame.
TEST_F(HardenedLinkTest, RelayThatTampersWithARecordEndsTheLinkAndDeliversNothingForged) {
    enum class Act { alter, drop, reorder, replay, inject };
    struct Case {
        const char* what;
        Act act;
        const char* error;
    };
    const Case cases[] = {
        {"alter", Act::alter, "does not authenticate: altered or injected"},
        {"drop", Act::drop, "is missing: 1 record(s) were dropped or reordered"},
        {"reorder", Act::reorder, "is missing: 1 record(s) were dropped or reordered"},
        {"replay", Act::replay, "was replayed (it repeats record"},
        {"inject", Act::inject, "does not authenticate: altered or injected"},
    };
    const bytes frames[] = {{'A'}, {'B'}, {'C', 'C'}, {'D'}};
    for (const Direction direction : {Direction::to_client, Direction::to_server}) {
        for (const Case& c : cases) {
            const bool to_client = direction == Direction::to_client;
            SCOPED_TRACE(std::string(c.what) +
                         (to_client ? " towards the client" : " towards the server"));
            // The third data frame ('CC') is the one touched.
            const std::size_t target = to_client ? 3 : 4;
            bytes held;
            relay::Tamper tamper = [&](Direction d, std::size_t index, const bytes& record) {
                if (d != direction) return std::vector<bytes>{record};
                if (c.act == Act::reorder && index == target) {
                    held = record;
                    return std::vector<bytes>{};
                }
                if (c.act == Act::reorder && index == target + 1)
                    return std::vector<bytes>{record, held};
                if (index == target - 1 && c.act == Act::replay)
                    return std::vector<bytes>{record, record};
                if (index != target) return std::vector<bytes>{record};
                switch (c.act) {
                    case Act::alter: {
                        bytes forged = record;
                        forged[2 + 8] ^= 0x01;  // inside the body's ciphertext
                        return std::vector<bytes>{forged};
                    }
                    case Act::drop:
                        return std::vector<bytes>{};
                    case Act::inject: {
                        bytes made = record;
                        for (std::size_t i = 2; i < made.size(); ++i)
                            made[i] = static_cast<uint8_t>(i);
                        return std::vector<bytes>{made, record};
                    }
                    default:
                        return std::vector<bytes>{record};
                }
            };
            LogCapture log;
            auto server = make_bound_server(LinkPolicy::hardened);
            auto client = make_client_with(LinkPolicy::hardened);
            RecordRelay relay(tamper);
            const quorl::conn_id_t id = connect_retrying(*client, RecordRelay::ADDRESS);
            ASSERT_NE(id, conn_id_invalid);
            const quorl::conn_id_t server_id = only_link(*server);
            quorl::Quorl& sender = to_client ? *server : *client;
            quorl::Quorl& receiver = to_client ? *client : *server;
            const quorl::conn_id_t from = to_client ? server_id : id;
            for (const bytes& f : frames) {
                try {
                    sender.send_data(from, f);
                } catch (const std::exception&) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_TRUE(wait_until([&] { return receiver.list_connections().empty(); }));
            EXPECT_TRUE(wait_until([&] { return logged(log, c.error); })) << c.error;
            const std::vector<bytes> got = bodies();
            EXPECT_EQ(got, (std::vector<bytes>{{'A'}, {'B'}}));
            client.reset();
            server.reset();
            recorder().reset();
        }
    }
}

// Everything a client sent over a whole hardened link, replayed byte for byte to the
// server after a restart (and to the same server again): answered, never run.
TEST_F(HardenedLinkTest, RecordedLinkReplayedToARestartedServerRunsNothing) {
    bytes recorded;
    {
        auto server = make_bound_server(LinkPolicy::hardened);
        auto client = make_client_with(LinkPolicy::hardened);
        RecordRelay relay;
        const quorl::conn_id_t id = connect_retrying(*client, RecordRelay::ADDRESS);
        ASSERT_NE(id, conn_id_invalid);
        client->send_data(id, {'r', 'u', 'n'});
        ASSERT_TRUE(wait_until([&] { return recorder().data_count() == 1; }));
        client->disconnect(id);
        ASSERT_TRUE(wait_until([&] { return server->list_connections().empty(); }));
        recorded = relay.recorded_from_client();
    }
    recorder().reset();
    ASSERT_GT(recorded.size(), quorl::HARDENED_CLEAR_LENGTH);
    EXPECT_TRUE(quorl::is_hardened_mark(recorded.data()));

    LogCapture log;
    auto server = make_bound_server(LinkPolicy::hardened);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        rawpeer::RawPeer replay = rawpeer::RawPeer::connect_to("127.0.0.1");
        ASSERT_TRUE(replay.connected());
        replay.send_raw(recorded);
        EXPECT_TRUE(replay.closed_within(6000));
        EXPECT_TRUE(server->list_connections().empty());
        EXPECT_EQ(recorder().data_count(), 0u);
    }
    EXPECT_TRUE(logged(log, "hardened link: record 0 from the peer does not authenticate"));
}

// A relay that cuts every hardened opening: a hardened-only client gets a one-line error
// and no described link is even tried; a client that may use both falls back to a
// described link within the handshake's deadline.
TEST_F(HardenedLinkTest, DroppedHardenedOpeningsNeverGiveADescribedLinkToAHardenedUser) {
    relay::Tamper cut_hardened = [](Direction d, std::size_t index, const bytes& record) {
        if (d == Direction::to_server && index == 0) return std::vector<bytes>{};
        return std::vector<bytes>{record};
    };
    auto server = make_bound_server(LinkPolicy::both);
    RecordRelay relay(cut_hardened);
    {
        LogCapture log;
        auto client = make_client_with(LinkPolicy::hardened);
        EXPECT_EQ(connect_retrying(*client, RecordRelay::ADDRESS), conn_id_invalid);
        EXPECT_TRUE(logged(log,
                           "the peer closed the hardened opening unanswered; user root-user "
                           "may use hardened links only, so no described link was tried"));
        EXPECT_EQ(relay.described_openings(), 0);
        EXPECT_GE(relay.hardened_openings(), 1);
        EXPECT_TRUE(server->list_connections().empty());
    }
    auto client = make_client_with(LinkPolicy::both);
    const auto start = std::chrono::steady_clock::now();
    const quorl::conn_id_t id = connect_retrying(*client, RecordRelay::ADDRESS);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_NE(id, conn_id_invalid);
    EXPECT_EQ(client->link_version(id), LinkVersion::described);
    EXPECT_EQ(relay.described_openings(), 1);
    EXPECT_LT(took, std::chrono::milliseconds(quorl::HANDSHAKE_TIMEOUT_MS));
}

// A peer that speaks only the described link reads a user id, finds none and closes with
// the rest of the hardened opening unread (a reset); a master that may use both then
// opens a described link with it.
TEST_F(HardenedLinkTest, UserOfBothFallsBackToAPeerThatSpeaksOnlyTheDescribedLink) {
    const int listener = rawpeer::RawPeer::listen_on("127.0.0.1");
    std::thread peer([listener] {
        rawpeer::RawPeer first = rawpeer::RawPeer::accept_from(listener, 5000);
        uint8_t uid[32];
        if (first.connected() && first.read_exact(uid, sizeof uid, 5000)) first.close();
        rawpeer::RawPeer second = rawpeer::RawPeer::accept_from(listener, 5000);
        const bool linked = second.connected() && second.accept_handshake(root_user().key);
        EXPECT_TRUE(linked);
        if (linked) {
            EXPECT_TRUE(second.closed_within(5000));
        }
    });
    LogCapture log;
    auto client = make_client_with(LinkPolicy::both);
    const quorl::conn_id_t id = open_link(*client, "127.0.0.1");
    EXPECT_NE(id, conn_id_invalid);
    if (id != conn_id_invalid) {
        EXPECT_EQ(client->link_version(id), LinkVersion::described);
        client->disconnect(id);
    }
    EXPECT_TRUE(logged(log, "the peer closed the hardened opening unanswered"));
    peer.join();
    ::close(listener);
}

// The node's bounds hold for hardened links as for described ones: a frame past the
// largest packet ends that link; past the links a user may hold, the next link is refused
// once its opening side has proved the key.
TEST_F(HardenedLinkTest, LargestPacketAndLinkBoundsHoldForHardenedLinks) {
    auto server = make_bound_server(LinkPolicy::hardened);
    server->set_largest_packet(100);
    server->set_link_bounds(1, 10);
    auto client = make_client_with(LinkPolicy::hardened);
    const quorl::conn_id_t id = connect_local(*client);
    ASSERT_NE(id, conn_id_invalid);
    ASSERT_NE(only_link(*server), conn_id_invalid);
    // A second link of the same user finds no place: connect may see it made (its round
    // trip ends before the server's check), but the server's refusal ends it at once.
    auto second = make_client_with(LinkPolicy::hardened);
    connect_local(*second);
    EXPECT_TRUE(wait_until([&] { return second->list_connections().empty(); }));
    EXPECT_FALSE(wait_until([&] { return server->list_connections().size() > 1; }, 300));

    client->send_data(id, bytes(100, 1));
    EXPECT_TRUE(wait_until([&] { return recorder().data_count() == 1; }));
    client->send_data(id, bytes(101, 2));
    EXPECT_TRUE(wait_until([&] { return server->list_connections().empty(); }));
    EXPECT_EQ(recorder().data_count(), 1u);
}

// Malformed hardened openings: each ends at once when its bytes show it, or within the
// handshake deadline when they stop coming; the listener goes on and a good client gets in.
TEST_F(HardenedLinkTest, MalformedHardenedOpeningsEndWithinTheDeadline) {
    auto server = make_bound_server(LinkPolicy::hardened);
    const bytes clear = quorl::hardened_clear(root_user().uid);
    auto with = [&](bytes tail) {
        bytes b = clear;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    struct Case {
        const char* what;
        bytes wire;
        bool at_once;  // closed without waiting for the deadline
    };
    bytes garbage_message(2 + 60, 0x33);
    garbage_message[0] = 0;
    garbage_message[1] = 60;
    const Case cases[] = {
        {"mark of an unknown user", quorl::hardened_clear(quorl::uid_from_name("nobody")), true},
        {"message shorter than a key and a tag", with({0, 47}), true},
        {"message that does not authenticate", with(garbage_message), true},
        {"the mark alone, then silence", bytes(clear.begin(), clear.begin() + 8), false},
        {"a long message announced, a few bytes sent", with({0xFF, 0xFF, 1, 2, 3}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        rawpeer::RawPeer peer = rawpeer::RawPeer::connect_to("127.0.0.1");
        ASSERT_TRUE(peer.connected());
        peer.send_raw(c.wire);
        EXPECT_TRUE(peer.closed_within(quorl::HANDSHAKE_TIMEOUT_MS + 1500));
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.at_once)
            EXPECT_LT(took, std::chrono::milliseconds(1000));
        else
            EXPECT_GE(took, std::chrono::milliseconds(quorl::HANDSHAKE_TIMEOUT_MS - 500));
        EXPECT_TRUE(server->list_connections().empty());
    }
    auto client = make_client_with(LinkPolicy::hardened);
    EXPECT_NE(connect_local(*client), conn_id_invalid);
}

}  // namespace
