// Replies that are truncated, oversized, of the wrong type or the wrong version: each gives
// its code, nothing is copied, and the connection goes on.
#include "bridge_limits.h"
#include "link_fixture.h"

using namespace bridgetest;
using fake::Request;

namespace {

// Swaps one row of the fake server for a hand-built bad reply, makes one client call, then checks
// the returned code and the caller's memory. Replies to an open get a new open per case. Replies
// to a command share one connection, which must be opened with the good rows from understand()
// before the bad row goes in. Versions 1 and 2 name dev by its number 7 alone, version 3 by the
// whole identity.
const DevId dev(7, 0x5678, 0x1234, 0xABCD);

struct BadReply {
    const char* name;
    Bytes reply;
    unsigned int code;
};

TEST_F(BridgeTest, MalformedOpenReplies) {
    fake::FakeServer& server = serve();
    // A version 1 open reply is six header words and a result word, 28 bytes. Broken framing gives
    // 12, such as five words or one byte too many; whole replies of another type give 13. Version
    // 9 gives 12 although its 28 bytes have the right length.
    const BadReply cases[] = {
        {"empty", {}, 12},
        {"three bytes", {0, 0, 0}, 12},
        {"header cut short", words({1, 255, 0, 7, 0}), 12},
        {"29 bytes", cat({fake::open_reply(1, dev, 1), {0}}), 12},
        {"header without its word", short_header(1, 255, 7), 12},
        {"version 9", cat({words({9, 255, 0, 7, 0, 0}), words({1})}), 12},
        {"close reply", fake::close_reply(1, dev), 13},
        {"command reply", fake::command_reply(1, dev, 0, {}), 13},
        {"enumerate reply", fake::v1_enum_reply({7}), 13},
        {"unknown type", cat({short_header(1, 77, 7), words({1})}), 13},
    };
    for (const BadReply& c : cases) {
        SCOPED_TRACE(c.name);
        reply_always(server, 1, 1, c.reply);
        korvex_conn_t conn;
        EXPECT_EQ(korvex_open_device_connection(uri_of(dev).c_str(), &conn), c.code);
        EXPECT_TRUE(is_zero(conn));
        // conn is zeroed by now, so a link left behind could no longer be closed through it.
        EXPECT_EQ(bridge_links(), 0u);
    }
}

// Runs a whole table over a single connection, so a reply that broke the link would also fail the
// cases after it.
class MalformedCommandReplies : public BridgeTest {
protected:
    // Opens in version, then answers every command with reply.
    void check(unsigned int version, const std::vector<BadReply>& cases) {
        fake::FakeServer& server = serve();
        fake::understand(server, version);
        // Must precede the open, which tries the base version first; version 1 would go unanswered
        // here when only version 3 has rows.
        ASSERT_EQ(korvex_set_base_protocol_version({static_cast<uint8_t>(version), 0, 0}), 0u);
        korvex_conn_t conn;
        ASSERT_EQ(korvex_open_device_connection(uri_of(dev).c_str(), &conn), 0u);
        for (const BadReply& c : cases) {
            SCOPED_TRACE(c.name);
            // Commands are request type 0 in version 1 and type 3 in versions 2 and 3. With the
            // wrong type the good row would still answer.
            reply_always(server, version, version == 1 ? 0 : 3, c.reply);
            unsigned char resp[8];
            // A fill other than zero tells an untouched buffer from a cleared one.
            std::memset(resp, 0xEE, sizeof resp);
            const unsigned char req[4] = {'g', 'i', 'n', 'f'};
            EXPECT_EQ(korvex_device_request_response(&conn, req, 4, resp, sizeof resp), c.code);
            EXPECT_EQ(Bytes(resp, resp + 8), Bytes(8, 0xEE));
        }
        // Still usable afterwards.
        fake::understand(server, version);
        unsigned char resp[8] = {};
        const unsigned char req[4] = {'g', 'i', 'n', 'f'};
        EXPECT_EQ(korvex_device_request_response(&conn, req, 4, resp, sizeof resp), 0u);
        EXPECT_EQ(Bytes(resp, resp + 8), cat({fake::le32(0), text("ginf")}));
        EXPECT_EQ(korvex_close_device_connection(&conn), 0u);
    }
};

TEST_F(MalformedCommandReplies, Version1) {
    check(1, {
                 {"empty", {}, 12},
                 {"header cut short", words({1, 0, 0, 7, 0}), 12},
                 {"open reply", fake::open_reply(1, dev, 1), 13},
                 {"device lost", short_header(1, 4, 7), 65531},
                 {"unknown type", short_header(1, 9, 7), 13},
             });
}

// Type 0 is a command reply in version 1 only; under a version 2 header it is a wrong type, 13.
TEST_F(MalformedCommandReplies, Version2) {
    check(2, {
                 {"header cut short", words({2, 253, 0}), 12},
                 {"version 1 command reply", short_header(2, 0, 7), 13},
                 {"open reply", fake::open_reply(2, dev, 1), 13},
                 {"unknown type", short_header(2, 7, 7), 13},
             });
}

// The length word must equal the bytes that follow: 5 before six bytes gives 12. An unknown type
// gives 12 here, not 13 as in versions 1 and 2.
TEST_F(MalformedCommandReplies, Version3) {
    const Bytes six = {1, 2, 3, 4, 5, 6};
    check(3, {
                 {"empty", {}, 12},
                 {"length says 5, 6 follow", cat({long_header(253, dev), words({5}), six}), 12},
                 {"length says 4 GiB", cat({long_header(253, dev), words({0xFFFFFFFF}), six}), 12},
                 {"length word cut", cat({long_header(253, dev), {0, 0}}), 12},
                 {"unknown type", cat({long_header(7, dev), words({1})}), 12},
                 {"open reply", fake::open_reply(3, dev, 1), 13},
                 {"enumerate reply", fake::v3_enum_reply({dev}), 13},
                 // An error reply must carry an error; 0 would pass for an empty success.
                 {"error reply carrying 0", fake::v3_error_reply(dev, 0), 13},
                 {"error reply", fake::v3_error_reply(dev, 0xFFFA), 0xFFFA},
                 {"device lost", fake::v3_error_reply(dev, 0xFFFB), 0xFFFB},
             });
}

// A reply far longer than asked for is fine: resp takes what fits.
TEST_F(BridgeTest, OversizedCommandReply) {
    fake::FakeServer& server = serve();
    fake::understand(server, 3);
    ASSERT_EQ(korvex_set_base_protocol_version({3, 0, 0}), 0u);
    // Far longer than the caller asked for, within the longest reply a link carries.
    const Bytes big(bridge_limits::LARGEST_REPLY - 64, 0x42);
    server.on(3, 3, [&big](const Request& r) {
        return fake::command_reply(3, fake::device_of(3, r.bytes), 0, big);
    });
    korvex_conn_t conn;
    ASSERT_EQ(korvex_open_device_connection(uri_of(dev).c_str(), &conn), 0u);
    unsigned char resp[8] = {};
    const unsigned char req[4] = {'g', 'i', 'n', 'f'};
    EXPECT_EQ(korvex_device_request_response(&conn, req, 4, resp, sizeof resp), 0u);
    EXPECT_EQ(Bytes(resp, resp + 8), cat({fake::le32(0), Bytes(4, 0x42)}));
    EXPECT_EQ(korvex_close_device_connection(&conn), 0u);
}

}  // namespace
