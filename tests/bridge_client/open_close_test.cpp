// Open, command and close in each protocol version, the bytes the server sees, what a
// command copies back, and a link that the server ends.
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "link_fixture.h"

using namespace bridgetest;
using fake::Request;

namespace {

// Takes connections through open, command and close against a server that answers properly, and
// compares the recorded requests byte for byte with packets built by hand, once per protocol
// version. Two further tests replace or cut what the server does: one varies the answer's length
// against the room in resp, the other ends the link between open and command. All four fields of
// dev differ, so a version 3 header with fields swapped would not match.
const DevId dev(7, 0x5678, 0x1234, 0xABCD);

// The three packets expected from the client, in the order they should arrive.
struct VersionCase {
    unsigned int version;
    Bytes open, command, close;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VersionCase.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << "version " << c.version;
}

class OpenCloseTest : public BridgeTest, public ::testing::WithParamInterface<VersionCase> {};

// Four code bytes and two payload bytes; version 2 puts its length word between the two parts.
const Bytes gsts_request = {'g', 's', 't', 's', 1, 2};

TEST_P(OpenCloseTest, OpenCommandCloseAndTheBytesTheServerSees) {
    const VersionCase& c = GetParam();
    fake::FakeServer& server = serve();
    fake::understand(server, c.version);
    ASSERT_EQ(korvex_set_base_protocol_version({static_cast<uint8_t>(c.version), 0, 0}), 0u);

    korvex_conn_t conn;
    ASSERT_EQ(korvex_open_device_connection(uri_of(dev).c_str(), &conn), 0u);
    // 0 is the id in the zeroed conn that a failed open leaves.
    EXPECT_NE(conn.conn_id, 0u);
    EXPECT_TRUE(same(conn.proto_ver, {static_cast<uint8_t>(c.version), 0, 0}));
    EXPECT_TRUE(same(korvex_get_connection_protocol_version(&conn), conn.proto_ver));

    unsigned char resp[10] = {};
    ASSERT_EQ(korvex_device_request_response(&conn, gsts_request.data(), 6, resp, sizeof resp), 0u);
    // 10 bytes: the 4-byte result code and the 6 request bytes echoed by understand()'s row.
    EXPECT_EQ(Bytes(resp, resp + 10), cat({fake::le32(0), gsts_request}));

    EXPECT_EQ(korvex_close_device_connection(&conn), 0u);
    // Refused without reaching the server: the count of three requests below would otherwise be
    // four.
    EXPECT_EQ(korvex_device_request_response(&conn, gsts_request.data(), 6, resp, sizeof resp), 2u);
    // The server notices the close in its own time, so its side is polled; the client's node must
    // have dropped the link when close returns.
    EXPECT_TRUE(wait_until([&] { return server_links() == 0; }));
    EXPECT_EQ(bridge_links(), 0u);

    const std::vector<Request> seen = server.requests();
    // Fatal, because the lines below index three entries.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].bytes, c.open);
    EXPECT_EQ(seen[1].bytes, c.command);
    EXPECT_EQ(seen[2].bytes, c.close);
    EXPECT_EQ(seen[1].link, seen[0].link);
    EXPECT_EQ(seen[2].link, seen[0].link);
}

// The length word 6 counts code and payload together, even in version 2, where it follows the
// code. Version 3 ends with a second word, 10, equal to the resp length passed in.
INSTANTIATE_TEST_SUITE_P(
    Versions, OpenCloseTest,
    ::testing::Values(VersionCase{1, short_header(1, 1, 7),
                                  cat({short_header(1, 0, 7), gsts_request}),
                                  short_header(1, 2, 7)},
                      VersionCase{2, short_header(2, 1, 7),
                                  cat({short_header(2, 3, 7), text("gsts"), words({6}), {1, 2}}),
                                  short_header(2, 2, 7)},
                      VersionCase{3, long_header(1, dev),
                                  cat({long_header(3, dev), words({6}), gsts_request, words({10})}),
                                  long_header(2, dev)}),
    [](const ::testing::TestParamInfo<VersionCase>& info) {
        // Test names allow no spaces, so the text from PrintTo would not do.
        return "V" + std::to_string(info.param.version);
    });

// The device's result code and payload come back as sent; resp takes what fits and keeps
// the rest of its bytes.
TEST_F(BridgeTest, CommandCopiesTheSmallerOfBothLengths) {
    fake::FakeServer& server = serve();
    fake::understand(server, 3);
    ASSERT_EQ(korvex_set_base_protocol_version({3, 0, 0}), 0u);
    // The request's first byte picks the payload of the answer.
    server.on(3, 3, [](const Request& r) -> std::optional<Bytes> {
        const Bytes req = fake::device_request(3, r.bytes);
        // A first byte of 'e' gives code -3 without payload, 'l' gives 0 with eight bytes, and
        // anything else 0 alone. at() needs a non-empty request; those sent below have 4 bytes.
        const int code = req.at(0) == 'e' ? -3 : 0;
        const Bytes payload = req.at(0) == 'l' ? Bytes{1, 2, 3, 4, 5, 6, 7, 8} : Bytes{};
        return fake::command_reply(3, fake::device_of(3, r.bytes), code, payload);
    });
    korvex_conn_t conn;
    ASSERT_EQ(korvex_open_device_connection(uri_of(dev).c_str(), &conn), 0u);

    // The copy is min(answer, resp_len): with 'l' and 8, four code bytes and payload 1 to 4 are
    // written, and the last four bytes stay 0xEE.
    const struct {
        const char* name;
        char first;
        unsigned int resp_len;
        Bytes expected;  // all 12 bytes of resp afterwards, from 0xEE
    } cases[] = {
        {"12-byte answer, 8 asked", 'l', 8, cat({fake::le32(0), {1, 2, 3, 4}, Bytes(4, 0xEE)})},
        {"12-byte answer, 12 asked", 'l', 12, cat({fake::le32(0), {1, 2, 3, 4, 5, 6, 7, 8}})},
        {"4-byte answer, 8 asked", 's', 8, cat({fake::le32(0), Bytes(8, 0xEE)})},
        {"device error passes through", 'e', 12, cat({fake::le32(-3), Bytes(8, 0xEE)})},
        {"nothing asked", 'l', 0, Bytes(12, 0xEE)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char resp[12];
        std::memset(resp, 0xEE, sizeof resp);
        const unsigned char req[4] = {static_cast<unsigned char>(c.first), 'x', 'y', 'z'};
        // 0 even for the 'e' case: the return value reports the exchange, while the device's -3
        // arrives in resp.
        EXPECT_EQ(korvex_device_request_response(&conn, req, 4, resp, c.resp_len), 0u);
        EXPECT_EQ(Bytes(resp, resp + 12), c.expected);
    }
    // No response buffer at all.
    const unsigned char req[4] = {'l', 0, 0, 0};
    EXPECT_EQ(korvex_device_request_response(&conn, req, 4, nullptr, 0), 0u);
    EXPECT_EQ(korvex_close_device_connection(&conn), 0u);
}

// The registry keeps a link that the far end closed; the next exchange finds it gone.
// The link's end is noticed at once (no wait for a reply that cannot come), and the next
// exchange opens a link and the device again under the same handle.
TEST_F(BridgeTest, LinkEndedByTheServerIsOpenedAgainByTheNextExchange) {
    fake::FakeServer& server = serve();
    fake::understand(server, 1);
    korvex_conn_t conn;
    ASSERT_EQ(korvex_open_device_connection(uri_of(dev).c_str(), &conn), 0u);
    const korvex_conn_t opened = conn;
    ASSERT_TRUE(wait_until([&] { return server_links() == 1; }));
    const quorl::conn_id_t first = server.node().list_connections().front();
    server.node().disconnect(first);
    // The node drops the link first, then tells the registry: a call between the two would
    // have its send refused (5). The handle is the first link's id.
    ASSERT_TRUE(wait_until([&] {
        return bridge_links() == 0 && !Quorl_helper::instance().is_connected(opened.conn_id);
    }));

    unsigned char resp[10] = {0xEE};
    ASSERT_EQ(korvex_device_request_response(&conn, gsts_request.data(), 6, resp, sizeof resp), 0u);
    EXPECT_EQ(Bytes(resp, resp + 10), cat({fake::le32(0), gsts_request}));
    EXPECT_EQ(bridge_links(), 1u);
    ASSERT_EQ(server_links(), 1u);
    EXPECT_NE(server.node().list_connections().front(), first);
    EXPECT_EQ(conn.conn_id, opened.conn_id);
    EXPECT_EQ(korvex_close_device_connection(&conn), 0u);
    EXPECT_EQ(bridge_links(), 0u);
    EXPECT_TRUE(same(korvex_get_connection_protocol_version(&conn), {1, 0, 0}));
}

// A process that ends with its connections open: unloading the library ends its node with
// the links still live, and the process exits cleanly (under the sanitizers too: their
// options pass to the child) instead of crashing or waiting for link threads; the server
// sees every link end. The connections the process never closed are its own leak.
TEST_F(BridgeTest, AProcessThatEndsWithOpenConnectionsEndsTheirLinksAtUnload) {
    fake::FakeServer& server = serve();
    fake::understand(server, 1);
    constexpr int LINKS = 3;
    const std::string command =
        std::string("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" timeout 60 '") +
        EXITS_WITH_OPEN_LINKS + "' '" + uri_of(dev) + "' " + std::to_string(LINKS) + " >/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(wait_until([&] { return server_links() == 0; }));
    const std::vector<Request> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u * LINKS);
    std::set<quorl::conn_id_t> links;
    for (const Request& r : seen) links.insert(r.link);
    EXPECT_EQ(links.size(), static_cast<std::size_t>(LINKS));
}

// A reply that comes after its call gave up waiting is never taken for the next call's.
TEST_F(BridgeTest, AReplyPastItsTimeIsNeverTakenForTheNextCall) {
    fake::FakeServer& server = serve();
    fake::understand(server, 1);
    std::atomic<int> commands{0};
    // The first command is answered late, on its link's thread, so the link's next request
    // would be answered behind it; the others at once. Each answer carries its number.
    server.on(1, 0, [&](const Request&) -> std::optional<Bytes> {
        const int n = ++commands;
        if (n == 1) std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        return cat({short_header(1, 0, 7), fake::le32(0), {static_cast<unsigned char>(n)}});
    });
    korvex_conn_t conn;
    ASSERT_EQ(korvex_open_device_connection(uri_of(dev).c_str(), &conn), 0u);
    unsigned char resp[5] = {};
    EXPECT_EQ(korvex_device_request_response(&conn, gsts_request.data(), 6, resp, sizeof resp),
              KORVEX_ERR_RECEIVE_TIMEOUT);
    std::memset(resp, 0xEE, sizeof resp);
    ASSERT_EQ(korvex_device_request_response(&conn, gsts_request.data(), 6, resp, sizeof resp), 0u);
    EXPECT_EQ(resp[4], 2) << "the second call took the first call's late reply";
    EXPECT_EQ(korvex_close_device_connection(&conn), 0u);
    EXPECT_TRUE(wait_until([] { return bridge_links() == 0; }));
    // The late answer's link ends once its answer is out: the server may go then.
    EXPECT_TRUE(wait_until([&] { return server_links() == 0; }, 5000));
}

}  // namespace
