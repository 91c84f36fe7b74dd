// Frames as they cross the wire: a hand-made peer sends good, broken, replayed, dropped
// and slowly written frames to a server node and reads what a client node writes.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <list>
#include <thread>

#include "fixture.h"
#include "raw_peer.h"

using namespace nodetest;
using quorl::conn_id_invalid;
using rawpeer::bytes;
using rawpeer::RawPeer;

namespace {

class FramesTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        server_ = make_listening_server();
        recorder().reset();
    }

    // A raw peer logged in as the built-in master, and the server's id for its link.
    RawPeer login(quorl::conn_id_t& id) {
        RawPeer peer = RawPeer::connect_to("127.0.0.1");
        EXPECT_TRUE(peer.open_handshake(root_user().uid, root_user().key));
        EXPECT_TRUE(wait_until([&] { return server_->list_connections().size() == 1; }));
        id = server_->list_connections().empty() ? 0 : server_->list_connections().front();
        return peer;
    }

    bool link_ended(RawPeer& peer, quorl::conn_id_t id) {
        return peer.closed_within(3000) &&
               wait_until([&] { return recorder().disconnects_of(id) == 1; }) &&
               server_->list_connections().empty();
    }

    std::unique_ptr<quorl::Quorl> server_;
};

TEST_F(FramesTest, BodiesArriveWholeWhateverTheirSizeOrSegmentation) {
    quorl::conn_id_t id;
    RawPeer peer = login(id);
    const std::vector<bytes> bodies = {{}, {42}, bytes(5000, 7), bytes(70000, 1)};
    for (const bytes& body : bodies) peer.send(quorl::pkt_data, body);
    peer.send_raw(peer.seal(quorl::pkt_data, bytes(300, 3)), 7);  // many small segments
    ASSERT_TRUE(wait_until([&] { return recorder().data_count() == bodies.size() + 1; }));
    std::lock_guard<std::mutex> lock(recorder().mutex);
    for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(recorder().data[i].second, bodies[i]);
    EXPECT_EQ(recorder().data.back().second, bytes(300, 3));
    EXPECT_EQ(recorder().data.front().first, id);
}

// Each broken frame ends the link; the server forgets it and notifies once.
TEST_F(FramesTest, BrokenFramesEndTheLink) {
    struct Case {
        const char* name;
        std::function<void(RawPeer&)> send;
    };
    const std::vector<Case> cases = {
        {"bit flipped in header",
         [](RawPeer& p) {
             bytes f = p.seal(quorl::pkt_data, {1, 2});
             f[3] ^= 0x10;
             p.send_raw(f);
         }},
        {"bit flipped in header tag",
         [](RawPeer& p) {
             bytes f = p.seal(quorl::pkt_data, {1, 2});
             f[20] ^= 1;
             p.send_raw(f);
         }},
        {"bit flipped in body",
         [](RawPeer& p) {
             bytes f = p.seal(quorl::pkt_data, {1, 2});
             f[24] ^= 0x80;
             p.send_raw(f);
         }},
        {"bit flipped in body tag",
         [](RawPeer& p) {
             bytes f = p.seal(quorl::pkt_data, {1, 2});
             f.back() ^= 4;
             p.send_raw(f);
         }},
        {"replayed",
         [](RawPeer& p) {
             bytes f = p.seal(quorl::pkt_data, {5});
             p.send_raw(f);
             p.send_raw(f);
         }},
        {"dropped",
         [](RawPeer& p) {
             p.seal(quorl::pkt_data, {5});
             p.send(quorl::pkt_data, {6});
         }},
        {"close request", [](RawPeer& p) { p.send(quorl::pkt_close, {}); }},
        {"request shorter than its id",
         [](RawPeer& p) { p.send(quorl::pkt_del_user, bytes(15, 0)); }},
        {"reply to no request", [](RawPeer& p) { p.send(quorl::pkt_ack_success, bytes(16, 9)); }},
        {"closed mid-frame",
         [](RawPeer& p) {
             bytes f = p.seal(quorl::pkt_data, bytes(100, 1));
             f.resize(60);
             p.send_raw(f);
             p.close();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder().reset();
        quorl::conn_id_t id;
        RawPeer peer = login(id);
        c.send(peer);
        if (peer.connected()) {
            EXPECT_TRUE(link_ended(peer, id));
        } else {
            EXPECT_TRUE(wait_until([&] { return server_->list_connections().empty(); }));
        }
        // A frame that failed is never delivered (a replay may deliver its first copy).
        std::lock_guard<std::mutex> lock(recorder().mutex);
        for (const auto& d : recorder().data) EXPECT_NE(d.second, (bytes{1, 2}));
    }
}

// Resident memory of this process, in bytes.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A header may announce a body of up to 4 GiB; memory goes to the bytes that arrive, not
// to the announcement.
TEST_F(FramesTest, AnnouncedBodyLengthCommitsNoMemory) {
    quorl::conn_id_t id;
    RawPeer peer = login(id);
    const std::size_t before = resident_bytes();
    bytes frame = peer.seal_header(quorl::pkt_data, 0xFFFFFF00u);
    frame.resize(24 + 1000, 0x55);
    peer.send_raw(frame);
    // Memory committed to the announcement is the fault: watch for it while the server reads.
    EXPECT_FALSE(wait_until([&] { return resident_bytes() >= before + (256u << 20); }, 500));
    const std::size_t after = resident_bytes();
    EXPECT_LT(after, before + (256u << 20)) << (after - before) / (1 << 20) << " MiB more";
    peer.close();
    EXPECT_TRUE(wait_until([&] { return server_->list_connections().empty(); }));
}

// A node told the longest packet it takes reads no frame past it: the header alone ends
// that link at once, in either role, and the node's other links go on.
TEST_F(FramesTest, AFramePastTheLargestPacketEndsItsLinkOnly) {
    constexpr std::size_t LARGEST = 1000;
    server_->set_largest_packet(LARGEST);
    EXPECT_EQ(server_->largest_packet(), LARGEST);
    const std::vector<uint32_t> announced = {LARGEST + 1, 0xFFFFFFFFu};
    for (const uint32_t n : announced) {
        SCOPED_TRACE(n);
        recorder().reset();
        quorl::conn_id_t id = conn_id_invalid, other_id = conn_id_invalid;
        RawPeer peer = login(id);
        RawPeer other = RawPeer::connect_to("127.0.0.1");
        ASSERT_TRUE(other.open_handshake(root_user().uid, root_user().key));
        ASSERT_TRUE(wait_until([&] { return server_->list_connections().size() == 2; }));
        for (quorl::conn_id_t c : server_->list_connections())
            if (c != id) other_id = c;
        peer.send(quorl::pkt_data, bytes(LARGEST, 9));
        ASSERT_TRUE(wait_until([&] { return recorder().data_count() == 1; }));
        peer.send_raw(peer.seal_header(quorl::pkt_data, n));  // and no body
        EXPECT_TRUE(peer.closed_within(2000));
        EXPECT_TRUE(wait_until([&] { return recorder().disconnects_of(id) == 1; }));
        other.send(quorl::pkt_data, {1, 2});
        EXPECT_TRUE(wait_until([&] { return recorder().data_count() == 2; }));
        EXPECT_EQ(server_->list_connections(), std::list<quorl::conn_id_t>{other_id});
        other.close();
        ASSERT_TRUE(wait_until([&] { return server_->list_connections().empty(); }));
    }

    // The opening side, under a server that holds the key and sends too much.
    server_.reset();
    recorder().reset();
    const int listener = RawPeer::listen_on("127.0.0.1");
    std::thread hostile([&] {
        for (int link = 0; link < 2; ++link) {
            RawPeer peer = RawPeer::accept_from(listener, 5000);
            if (!peer.accept_handshake(root_user().key)) return;
            peer.send(quorl::pkt_data, bytes(LARGEST, 9));
            peer.send_raw(peer.seal_header(quorl::pkt_data, 64u << 20));
            peer.closed_within(3000);
        }
    });
    auto client = make_client();
    client->set_largest_packet(LARGEST);
    for (int link = 0; link < 2; ++link) {
        const auto id = open_link(*client, "127.0.0.1");
        ASSERT_NE(id, conn_id_invalid);
        EXPECT_TRUE(wait_until([&] { return recorder().disconnects_of(id) == 1; }));
        EXPECT_TRUE(client->list_connections().empty());
    }
    hostile.join();
    close(listener);
    EXPECT_EQ(recorder().data_count(), 2u);
}

// A type with no meaning after the handshake is answered (failure, request id only)
// and the link goes on.
TEST_F(FramesTest, RequestOfUnknownTypeIsAnsweredAndTheLinkStays) {
    quorl::conn_id_t id;
    RawPeer peer = login(id);
    const bytes rid(16, 0xAB);
    peer.send(static_cast<quorl::link_pkt>(77), rid);
    auto reply = peer.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, quorl::pkt_ack_failure);
    EXPECT_EQ(reply->data, rid);
    peer.send(quorl::pkt_data, {1});
    EXPECT_TRUE(wait_until([&] { return recorder().data_count() == 1; }));
}

// What a reader of the wire sees of a client's link: the user id and IV in the clear,
// then only frames, none of which shows the application's bytes.
TEST_F(FramesTest, CaptureShowsFortyEightClearBytesThenFrames) {
    server_.reset();
    const int listener = RawPeer::listen_on("127.0.0.1");
    const bytes secret = {'s', 'e', 'c', 'r', 'e', 't', '-', 'p', 'a', 'y', 'l', 'o', 'a', 'd'};
    bytes transcript;
    bytes received;
    std::thread server([&] {
        RawPeer peer = RawPeer::accept_from(listener, 5000);
        if (!peer.accept_handshake(root_user().key)) return;
        if (auto m = peer.receive()) received = m->data;
        transcript = peer.transcript();
    });
    auto client = make_client();
    const auto id = open_link(*client, "127.0.0.1");
    ASSERT_NE(id, conn_id_invalid);
    client->send_data(id, secret);
    server.join();
    close(listener);
    EXPECT_EQ(received, secret);

    ASSERT_GE(transcript.size(), 48u);
    EXPECT_TRUE(std::equal(root_user().uid.begin(), root_user().uid.end(), transcript.begin()));
    // Unnamed nodes: two 40-byte handshake frames, then the data frame of 14 + 40 bytes.
    EXPECT_EQ(transcript.size(), 48u + 40 + 40 + 54);
    EXPECT_EQ(std::search(transcript.begin(), transcript.end(), secret.begin(), secret.end()),
              transcript.end());
    EXPECT_EQ(std::search(transcript.begin(), transcript.end(), root_user().key.begin(),
                          root_user().key.end()),
              transcript.end());
}

}  // namespace
