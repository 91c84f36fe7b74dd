// Opening links over TCP: success and each way a handshake fails, on either side.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <optional>
#include <thread>

#include "fixture.h"
#include "keydb/key_db.h"
#include "raw_peer.h"

using namespace nodetest;
using quorl::conn_id_invalid;
using rawpeer::RawPeer;

namespace {

class HandshakeTest : public NodeTest {};

using clock_type = std::chrono::steady_clock;

long long ms_of(clock_type::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Sends data one byte a second until the other end closes; how long after since that was,
// or nothing when all of data went out first. after_first runs once the first byte is out.
std::optional<clock_type::duration> trickle_until_closed(
    RawPeer& peer, const rawpeer::bytes& data, clock_type::time_point since,
    const std::function<void()>& after_first = nullptr) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        peer.send_raw({data[i]});
        if (i == 0 && after_first) after_first();
        if (peer.closed_within(1000)) return clock_type::now() - since;
    }
    return std::nullopt;
}

TEST_F(HandshakeTest, LinkIsRegisteredOnBothSidesWithNonZeroIds) {
    auto server = make_server();
    auto client = make_client();
    const auto id = connect_local(*client);
    ASSERT_NE(id, conn_id_invalid);
    EXPECT_EQ(client->list_connections(), std::list<quorl::conn_id_t>{id});
    ASSERT_TRUE(wait_until([&] { return server->list_connections().size() == 1; }));
    EXPECT_NE(server->list_connections().front(), conn_id_invalid);
    EXPECT_EQ(client->get_ip(id), htonl(0x7F000001));
    quorl::ConnectFailure failure = quorl::ConnectFailure::other;
    const auto second = client->connect("127.0.0.1", "", failure);
    EXPECT_NE(second, conn_id_invalid);
    EXPECT_EQ(failure, quorl::ConnectFailure::none);
    client->disconnect(second);
}

// A port where nothing listens: the error is the exception's, and nothing reaches standard
// error, where the application could not catch it.
TEST_F(HandshakeTest, RefusedConnectionThrowsAndWritesNothing) {
    auto client = make_client();
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(open_link(*client, "127.0.0.1"), std::exception);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The server lacks the client's master, or holds another key for it.
TEST_F(HandshakeTest, ServerThatCannotProveTheKeyGivesNoLink) {
    const std::vector<std::function<void(quorl::Quorl&)>> breaks = {
        [](quorl::Quorl& s) { s.del_user_local(root_user().uid); },
        [](quorl::Quorl& s) {
            s.change_key_local(root_user().uid, quorl::aes_key_t{9, 9, 9});
        },
    };
    for (const auto& spoil : breaks) {
        auto server = make_server();
        spoil(*server);
        auto client = make_client();
        EXPECT_EQ(connect_local(*client), conn_id_invalid);
        // The client learns that the server closed the link instead of answering.
        quorl::ConnectFailure failure = quorl::ConnectFailure::other;
        EXPECT_EQ(client->connect("127.0.0.1", "", failure), conn_id_invalid);
        EXPECT_EQ(failure, quorl::ConnectFailure::key_refused);
        EXPECT_TRUE(client->list_connections().empty());
        EXPECT_TRUE(server->list_connections().empty());
        // The listener goes on: a client it knows still gets in.
        const quorl::user_id_t other = server->add_user_local("other", quorl::aes_key_t{1, 2, 3},
                                                              quorl::LinkPolicy::described);
        RawPeer good = RawPeer::connect_to("127.0.0.1");
        EXPECT_TRUE(good.open_handshake(other, quorl::aes_key_t{1, 2, 3}));
    }
}

// With debug lines on: a failed handshake is logged with its fixed line on both sides,
// and no key reaches a log line, whatever the link carries.
TEST_F(HandshakeTest, DebugLinesNameFailuresAndShowNoKey) {
    LogCapture log;
    auto server = make_server();
    auto client = make_client();
    const auto id = connect_local(*client);
    ASSERT_NE(id, conn_id_invalid);
    const quorl::aes_key_t added_key = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x17, 0x28,
                                        0x39, 0x4A, 0x5B, 0x6C, 0x7D, 0x8E, 0x9F, 0xA0};
    client->send_data(id, {1, 2, 3});
    auto listed = client->list_users_remote(id);  // the reply carries every key
    ASSERT_EQ(listed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_EQ(listed.get().size(), 4u);
    auto added = client->add_user_remote(id, "added", added_key);
    ASSERT_EQ(added.wait_for(std::chrono::seconds(5)), std::future_status::ready);

    const quorl::aes_key_t other_key = {0x5E, 0xC2, 0xE7, 0x01, 0x02, 0x03, 0x04, 0x05,
                                        0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D};
    auto stranger = make_client();
    stranger->change_key_local(root_user().uid, other_key);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(open_link(*stranger, "127.0.0.1"), conn_id_invalid);
    const bool server_logged = wait_until([&] {
        const auto lines = log.lines();
        return std::count(lines.begin(), lines.end(),
                          "Error creating and/or initializing connection in main_thread") == 1;
    });
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Caught exception (decryption): "),
              std::string::npos);
    ASSERT_TRUE(server_logged);
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Error creating and/or initializing connection in connect() over tcp"),
              1);

    std::vector<quorl::aes_key_t> keys = {added_key, other_key};
    for (const quorl::user_t& u : quorl::predefined_users()) keys.push_back(u.key);
    for (const quorl::aes_key_t& key : keys) {
        std::string decimal, hex_joined;
        for (uint8_t b : key) decimal += " " + std::to_string(b);
        const std::string hex = quorl::hex_encode(key.data(), key.size());
        for (char c : hex)
            if (c != ' ') hex_joined += c;
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find(hex), std::string::npos) << line;
            EXPECT_EQ(line.find(hex_joined), std::string::npos) << line;
            EXPECT_EQ(line.find(decimal), std::string::npos) << line;
        }
    }
}

// A server on a key file that another program (the key tool, say) keeps writing: its key
// lookups wait for the writer's lock instead of refusing honest clients.
TEST_F(HandshakeTest, KeyFileBeingWrittenElsewhereRefusesNoHandshake) {
    const std::string path =
        ::testing::TempDir() + "handshake_keys_" + std::to_string(getpid()) + ".db";
    std::remove(path.c_str());
    quorl::create_keyfile(path, quorl::predefined_users());
    constexpr int HANDSHAKES = 200;
    int refused = 0;
    {
        quorl::Quorl server(path, true);
        server.connect();
        auto client = make_client();
        const auto first = connect_local(*client);
        ASSERT_NE(first, conn_id_invalid);
        client->disconnect(first);

        std::atomic<bool> done{false};
        // One addition per connection, as one run of the tool makes, with a pause for the
        // next run to start.
        std::thread writer([&] {
            for (int i = 0; i < 100000 && !done; ++i) {
                try {
                    quorl::KeyDb tool(path);
                    tool.add_user_local(
                        "busy",
                        quorl::aes_key_t{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                                         static_cast<uint8_t>(i >> 16), 1},
                        quorl::LinkPolicy::described);
                } catch (const std::exception&) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        for (int i = 0; i < HANDSHAKES; ++i) {
            quorl::conn_id_t id = conn_id_invalid;
            try {
                id = open_link(*client, "127.0.0.1");
            } catch (const std::exception&) {
            }
            if (id == conn_id_invalid)
                ++refused;
            else
                client->disconnect(id);
        }
        done = true;
        writer.join();
    }
    std::remove(path.c_str());
    EXPECT_EQ(refused, 0) << "of " << HANDSHAKES << " handshakes";
}

// Standard error goes to a file while this lives, readable while other threads write it.
class StderrFile {
public:
    StderrFile()
        : path_(::testing::TempDir() + "handshake_stderr_" + std::to_string(getpid()) + ".txt") {
        std::cerr.flush();
        file_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        saved_ = dup(STDERR_FILENO);
        dup2(file_, STDERR_FILENO);
    }
    ~StderrFile() {
        std::cerr.flush();
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(file_);
        std::remove(path_.c_str());
    }
    StderrFile(const StderrFile&) = delete;
    StderrFile& operator=(const StderrFile&) = delete;

    std::string text() const {
        std::ifstream in(path_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::string path_;
    int file_ = -1;
    int saved_ = -1;
};

TEST_F(HandshakeTest, ServerOnATakenPortReportsAndKeepsRunning) {
    const int taken = RawPeer::listen_on("127.0.0.1");
    std::string err;
    {
        StderrFile captured;
        auto server = make_server();
        EXPECT_TRUE(wait_until([&] {
            err = captured.text();
            return err.find("Caught exception: bind") != std::string::npos;
        })) << err;
        EXPECT_TRUE(server->list_connections().empty());
    }
    close(taken);
}

TEST_F(HandshakeTest, ConnectWhereNothingListensThrowsAndUsesNoId) {
    auto client = make_client();
    EXPECT_THROW(open_link(*client, "127.0.0.1"), std::exception);
    EXPECT_TRUE(client->list_connections().empty());
}

// A peer that accepts and then says nothing holds connect for 5 s at most.
TEST_F(HandshakeTest, SilentServerIsGivenUpAfterFiveSeconds) {
    const int listener = RawPeer::listen_on("127.0.0.1");
    auto client = make_client();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(open_link(*client, "127.0.0.1"), conn_id_invalid);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_LT(waited, std::chrono::seconds(15));
    close(listener);
}

// A client that connects and says nothing does not keep the listener from others.
TEST_F(HandshakeTest, SilentClientDoesNotBlockTheListener) {
    auto server = make_server();
    auto client = make_client();
    ASSERT_NE(connect_local(*client), conn_id_invalid);  // the listener is up
    RawPeer silent = RawPeer::connect_to("127.0.0.1");
    auto second = make_client();
    EXPECT_NE(open_link(*second, "127.0.0.1"), conn_id_invalid);
    EXPECT_TRUE(silent.closed_within(8000));
}

// One deadline covers the whole handshake: a byte now and then does not restart it.
TEST_F(HandshakeTest, TricklingClientIsDroppedFiveSecondsAfterConnecting) {
    auto server = make_server();
    auto honest = make_client();
    ASSERT_NE(connect_local(*honest), conn_id_invalid);  // the listener is up
    rawpeer::bytes auth(root_user().uid.begin(), root_user().uid.end());
    auth.resize(48, 7);
    const auto connected = clock_type::now();
    RawPeer slow = RawPeer::connect_to("127.0.0.1");
    auto second = make_client();
    quorl::conn_id_t second_id = conn_id_invalid;
    const auto dropped = trickle_until_closed(slow, auth, connected,
                                              [&] { second_id = open_link(*second, "127.0.0.1"); });
    ASSERT_TRUE(dropped.has_value()) << "the trickling client was never dropped";
    EXPECT_GE(ms_of(*dropped), 4500);
    EXPECT_LT(ms_of(*dropped), 6500);
    EXPECT_NE(second_id, conn_id_invalid);
    EXPECT_EQ(second->list_connections().size(), 1u);
}

TEST_F(HandshakeTest, TricklingServerFailsTheConnectWithinSixSeconds) {
    const int listener = RawPeer::listen_on("127.0.0.1");
    std::optional<clock_type::duration> closed;
    const auto start = clock_type::now();
    std::thread slow_server([&] {
        RawPeer peer = RawPeer::accept_from(listener, 5000);
        uint8_t auth[48];
        std::vector<uint8_t> request(40);  // the init request of an unnamed node
        if (!peer.read_exact(auth, sizeof auth, 5000) ||
            !peer.read_exact(request.data(), request.size(), 5000))
            return;
        std::array<uint8_t, 16> iv;
        std::memcpy(iv.data(), auth + 32, iv.size());
        peer.set_key(root_user().key, iv);
        // A well-formed reply, only far too slow.
        closed = trickle_until_closed(peer, peer.seal(quorl::pkt_init_reply, {}), start);
    });
    auto client = make_client();
    EXPECT_EQ(open_link(*client, "127.0.0.1"), conn_id_invalid);
    const auto waited = clock_type::now() - start;
    slow_server.join();
    EXPECT_GE(ms_of(waited), 4500);
    EXPECT_LT(ms_of(waited), 6500);
    EXPECT_TRUE(closed.has_value()) << "the client kept the link open for the whole reply";
    EXPECT_TRUE(client->list_connections().empty());
    close(listener);
}

// Both directions start from the same key and IV: a peer that knows no key and sends
// the client's own frames back must not complete the handshake.
TEST_F(HandshakeTest, ReflectedFramesDoNotCompleteTheHandshake) {
    const int listener = RawPeer::listen_on("127.0.0.1");
    std::thread mirror([&] {
        RawPeer peer = RawPeer::accept_from(listener, 5000);
        uint8_t auth[48];
        if (!peer.read_exact(auth, 48, 5000)) return;
        // The init request frame of an unnamed node is 40 bytes; echo it, then the rest.
        for (int i = 0; i < 2; ++i) {
            std::vector<uint8_t> frame(40);
            if (!peer.read_exact(frame.data(), frame.size(), 2000)) return;
            peer.send_raw(frame);
        }
    });
    auto client = make_client();
    EXPECT_EQ(open_link(*client, "127.0.0.1"), conn_id_invalid);
    mirror.join();
    close(listener);
}

// The accepting side takes an init request and then an init finish, nothing else: it
// neither answers nor finishes a handshake whose packets are of other types.
TEST_F(HandshakeTest, AcceptingSideTakesOnlyTheExpectedTypes) {
    auto server = make_listening_server();
    const std::vector<std::pair<quorl::link_pkt, quorl::link_pkt>> sequences = {
        {quorl::pkt_init_finish, quorl::pkt_init_finish},
        {quorl::pkt_init_reply, quorl::pkt_init_finish},
        {quorl::pkt_data, quorl::pkt_init_finish},
        {quorl::pkt_init_request, quorl::pkt_data},
        {quorl::pkt_init_request, quorl::pkt_init_request},
    };
    for (const auto& [first, second] : sequences) {
        SCOPED_TRACE(std::to_string(first) + ", " + std::to_string(second));
        RawPeer peer = RawPeer::connect_to("127.0.0.1");
        const std::array<uint8_t, 16> iv = {first, second, 1, 2, 3};
        peer.set_key(root_user().key, iv);
        std::vector<uint8_t> auth(root_user().uid.begin(), root_user().uid.end());
        auth.insert(auth.end(), iv.begin(), iv.end());
        peer.send_raw(auth);
        peer.send(first, {});
        std::size_t expected = 0;  // bytes the server may write: its reply to a good first packet
        if (first == quorl::pkt_init_request) {
            auto reply = peer.receive();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->type, quorl::pkt_init_reply);
            peer.send(second, {});
            expected = 40;
        }
        EXPECT_TRUE(peer.closed_within(3000));
        EXPECT_EQ(peer.transcript().size(), expected);
        EXPECT_TRUE(server->list_connections().empty());
    }
}

TEST_F(HandshakeTest, PeerClosingMidHandshakeGivesNoLink) {
    const int listener = RawPeer::listen_on("127.0.0.1");
    std::thread closer([&] {
        RawPeer peer = RawPeer::accept_from(listener, 5000);
        uint8_t auth[48];
        peer.read_exact(auth, 48, 5000);
    });
    auto client = make_client();
    EXPECT_EQ(open_link(*client, "127.0.0.1"), conn_id_invalid);
    closer.join();
    close(listener);
}

// A node names itself with nothing: its reply carries an empty name.
TEST_F(HandshakeTest, NodeSendsAnEmptyNameInTheReply) {
    auto server = make_server();
    auto client = make_client();
    ASSERT_NE(connect_local(*client), conn_id_invalid);
    RawPeer peer = RawPeer::connect_to("127.0.0.1");
    ASSERT_TRUE(peer.open_handshake(root_user().uid, root_user().key));
    EXPECT_TRUE(peer.peer_name().empty());
}

// connect returns once the server's reply has proved the key; the server's finish is then
// the link thread's first packet, and anything else there ends the link before the
// application sees a byte of it.
TEST_F(HandshakeTest, OpeningSideTakesOnlyAFinishAsTheLinksFirstPacket) {
    struct Case {
        const char* what;
        std::optional<quorl::link_pkt> last;  // what the server sends instead of, or as, its finish
        bool link_stays;
    } cases[] = {{"finish", quorl::pkt_init_finish, true},
                 {"data instead of the finish", quorl::pkt_data, false},
                 {"a second reply", quorl::pkt_init_reply, false},
                 {"close", std::nullopt, false}};
    const int listener = RawPeer::listen_on("127.0.0.1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder().reset();
        std::promise<void> done;
        std::thread server([&] {
            RawPeer peer = RawPeer::accept_from(listener, 5000);
            uint8_t auth[48];
            if (peer.read_exact(auth, sizeof auth, 5000)) {
                std::array<uint8_t, 16> iv;
                std::memcpy(iv.data(), auth + 32, iv.size());
                peer.set_key(root_user().key, iv);
                auto request = peer.receive();
                peer.send(quorl::pkt_init_reply, {});
                auto finish = peer.receive();
                if (request && finish && c.last) {
                    peer.send(*c.last, {});
                    peer.send(quorl::pkt_data, {'x'});
                }
            }
            if (!c.last) peer.close();
            done.get_future().wait_for(std::chrono::seconds(5));
        });
        auto client = make_client();
        const quorl::conn_id_t id = open_link(*client, "127.0.0.1");
        ASSERT_NE(id, conn_id_invalid);
        if (c.link_stays) {
            EXPECT_TRUE(wait_until([&] { return recorder().data_count() == 1; }));
            EXPECT_EQ(client->list_connections().size(), 1u);
        } else {
            EXPECT_TRUE(wait_until([&] { return recorder().disconnects_of(id) == 1; }));
            EXPECT_TRUE(client->list_connections().empty());
            EXPECT_EQ(recorder().data_count(), 0u);
        }
        done.set_value();
        server.join();
    }
    close(listener);
}

// A server past its bounds on links refuses the handshake with the bound named, and the
// client's log says so; a place comes back when a link ends.
TEST_F(HandshakeTest, LinkBoundsRefuseWithTheBoundNamed) {
    auto server = make_listening_server();
    server->set_link_bounds(1, 10);
    auto client = make_client();
    const auto first = open_link(*client, "127.0.0.1");
    ASSERT_NE(first, conn_id_invalid);
    {
        LogCapture log;
        EXPECT_EQ(open_link(*client, "127.0.0.1"), conn_id_invalid);
        const auto lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("the server refused the link: this user has 1 links") !=
                   std::string::npos;
        }));
    }
    EXPECT_EQ(server->list_connections().size(), 1u);
    client->disconnect(first);
    ASSERT_TRUE(wait_until([&] { return server->list_connections().empty(); }));
    EXPECT_TRUE(wait_until([&] {
        const auto id = open_link(*client, "127.0.0.1");
        if (id != conn_id_invalid) client->disconnect(id);
        return id != conn_id_invalid;
    }));
}

}  // namespace
