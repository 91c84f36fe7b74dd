// Which versions an open tries, in what order and on which links; adoption of a reply's
// version; refusal, silence, a device gone and a host where nothing listens.
#include <chrono>
#include <set>

#include "link_fixture.h"

using namespace bridgetest;
using fake::Request;
using Kinds = std::vector<std::pair<unsigned int, unsigned int>>;

namespace {

const DevId dev(0x4D2, 0, 0, 0);

std::set<quorl::conn_id_t> links_of(const std::vector<Request>& requests) {
    std::set<quorl::conn_id_t> links;
    for (const Request& r : requests) links.insert(r.link);
    return links;
}

TEST_F(BridgeTest, VersionThreeAfterVersionOneTimesOut) {
    fake::FakeServer& server = serve();
    fake::understand(server, 3);
    korvex_conn_t conn;
    ASSERT_EQ(korvex_open_device_connection(uri_of(dev).c_str(), &conn), 0u);
    EXPECT_TRUE(same(conn.proto_ver, {3, 0, 0}));
    EXPECT_EQ(server.kinds(), (Kinds{{1, 1}, {3, 1}}));
    EXPECT_EQ(links_of(server.requests()).size(), 2u);
    EXPECT_EQ(korvex_close_device_connection(&conn), 0u);
}

// A server that answers a version 1 open in version 3: the open adopts 3, reconnects once.
TEST_F(BridgeTest, ReplyInAnotherVersionIsAdopted) {
    fake::FakeServer& server = serve();
    fake::understand(server, 3);
    server.on(1, 1,
              [](const Request& r) { return fake::open_reply(3, fake::device_of(1, r.bytes), 1); });
    korvex_conn_t conn;
    ASSERT_EQ(korvex_open_device_connection(uri_of(dev).c_str(), &conn), 0u);
    EXPECT_TRUE(same(conn.proto_ver, {3, 0, 0}));
    EXPECT_TRUE(same(korvex_get_connection_protocol_version(&conn), {3, 0, 0}));
    EXPECT_EQ(server.kinds(), (Kinds{{1, 1}, {3, 1}}));
    EXPECT_EQ(links_of(server.requests()).size(), 2u);
    EXPECT_EQ(bridge_links(), 1u);
    EXPECT_EQ(korvex_close_device_connection(&conn), 0u);
    // Closed: the base version again.
    EXPECT_TRUE(same(korvex_get_connection_protocol_version(&conn), {1, 0, 0}));
}

TEST_F(BridgeTest, BaseVersionTwoIsTriedFirst) {
    fake::FakeServer& server = serve();
    fake::understand(server, 2);
    ASSERT_EQ(korvex_set_base_protocol_version({2, 0, 0}), 0u);
    korvex_conn_t conn;
    ASSERT_EQ(korvex_open_device_connection(uri_of(dev).c_str(), &conn), 0u);
    EXPECT_TRUE(same(conn.proto_ver, {2, 0, 0}));
    EXPECT_EQ(server.kinds(), (Kinds{{2, 1}}));
    EXPECT_EQ(korvex_close_device_connection(&conn), 0u);
}

// Answers that end an open at once: nothing stays open on either side.
TEST_F(BridgeTest, OpenRefusedOrDeviceGone) {
    fake::FakeServer& server = serve();
    const ReplyCase cases[] = {
        {"result word 0", 1, fake::open_reply(1, dev, 0), 65468},
        {"result word 2", 1, fake::open_reply(1, dev, 2), 65468},
        {"version 1 device lost", 1, short_header(1, 4, 0x4D2), 65531},
        {"version 3 error reply", 3, fake::v3_error_reply(dev, 0xFFFA), 65468},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(korvex_set_base_protocol_version({static_cast<uint8_t>(c.version), 0, 0}), 0u);
        reply_always(server, c.version, 1, c.reply);
        korvex_conn_t conn;
        std::memset(&conn, 0x33, sizeof conn);
        EXPECT_EQ(korvex_open_device_connection(uri_of(dev).c_str(), &conn), c.code);
        EXPECT_TRUE(is_zero(conn));
        EXPECT_EQ(bridge_links(), 0u);
        EXPECT_TRUE(wait_until([&] { return server_links() == 0; }));
    }
}

// The one case that waits out every attempt: 3 x 3000 ms.
TEST_F(BridgeTest, SilentServerTimesOutInVersionsOneThreeTwo) {
    fake::FakeServer& server = serve();
    korvex_conn_t conn;
    std::memset(&conn, 0x33, sizeof conn);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(korvex_open_device_connection(uri_of(dev).c_str(), &conn), 7u);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(8900));
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_TRUE(is_zero(conn));
    EXPECT_EQ(server.kinds(), (Kinds{{1, 1}, {3, 1}, {2, 1}}));
    EXPECT_EQ(links_of(server.requests()).size(), 3u);
    EXPECT_EQ(bridge_links(), 0u);
}

// Enumeration against a silent server: no reply in time (7), whatever the base version,
// though the last version tried, 2, cannot enumerate at all. Base 1 tries 1, 3 and 2.
TEST_F(BridgeTest, SilentServerEnumerationTimesOutWhateverTheBaseVersion) {
    fake::FakeServer& server = serve();
    ASSERT_EQ(korvex_set_base_protocol_version({1, 0, 0}), 0u);
    char* list = reinterpret_cast<char*>(1);
    unsigned int count = 99;
    EXPECT_EQ(korvex_enumerate_adapter_devices("127.0.0.1", nullptr, &list, &count), 7u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(server.kinds(), (Kinds{{1, 3}, {3, 4}}));
    EXPECT_EQ(bridge_links(), 0u);
}

// An enumeration answered in another version adopts it and asks again on a new link.
TEST_F(BridgeTest, EnumerationReplyInAnotherVersionIsAdopted) {
    fake::FakeServer& server = serve();
    const std::vector<DevId> devices = {DevId(7, 0, 0, 0)};
    fake::understand(server, 3, devices);
    server.on(1, 3, [devices](const Request&) { return fake::v3_enum_reply(devices); });
    char* list = nullptr;
    unsigned int count = 0;
    ASSERT_EQ(korvex_enumerate_adapter_devices("127.0.0.1", nullptr, &list, &count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(list, "ovra://127.0.0.1/000000000000000000000007");
    korvex_free_enumerate_devices(list);
    EXPECT_EQ(server.kinds(), (Kinds{{1, 3}, {3, 4}}));
    EXPECT_EQ(links_of(server.requests()).size(), 2u);
    EXPECT_EQ(bridge_links(), 0u);
}

// After a version that timed out, an answer whose code sends nobody on to the next version
// is the result: the server did answer.
TEST_F(BridgeTest, EnumerationErrorReplyAfterATimeoutIsTheResult) {
    fake::FakeServer& server = serve();
    server.on(3, 4, [](const Request&) { return fake::v3_error_reply(DevId(), 0xFFFA); });
    char* list = reinterpret_cast<char*>(1);
    unsigned int count = 99;
    EXPECT_EQ(korvex_enumerate_adapter_devices("127.0.0.1", nullptr, &list, &count), 0xFFFAu);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(server.kinds(), (Kinds{{1, 3}, {3, 4}}));
    EXPECT_EQ(bridge_links(), 0u);
}

TEST_F(BridgeTest, NothingListensAtTheHost) {
    nodetest::LogCapture log;
    korvex_conn_t conn;
    EXPECT_EQ(korvex_open_device_connection("ovra://127.0.0.1/1", &conn), 10u);
    EXPECT_TRUE(is_zero(conn));
    const std::string prefix = "Catch exception at quorl connect, addr: 127.0.0.1, text: ";
    bool logged = false;
    for (const std::string& line : log.lines()) logged = logged || line.rfind(prefix, 0) == 0;
    EXPECT_TRUE(logged);
    char* list = nullptr;
    unsigned int count = 0;
    EXPECT_EQ(korvex_enumerate_adapter_devices("127.0.0.1", nullptr, &list, &count), 10u);
    korvex_version_t ver{};
    EXPECT_EQ(korvex_get_server_last_protocol_version("127.0.0.1", &ver), 10u);
}

// A URI that does not parse opens nothing: no link, no broadcast for device 0. One that
// parses with an empty host does broadcast (see broadcast_test.cpp).
TEST_F(BridgeTest, UriThatDoesNotParseOpensNothing) {
    fake::FakeServer& server = serve();
    fake::understand(server, 1);
    for (const char* uri : {static_cast<const char*>(nullptr), "", "OVRA://127.0.0.1/1",
                            "ovra://127.0.0.1", "ovra://127.0.0.1/12G4", "ovra:/127.0.0.1/1"}) {
        SCOPED_TRACE(uri ? uri : "null");
        korvex_conn_t conn;
        std::memset(&conn, 0x77, sizeof conn);
        EXPECT_EQ(korvex_open_device_connection(uri, &conn), 12u);
        EXPECT_TRUE(is_zero(conn));
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(bridge_links(), 0u);
}

// A server that knows none of the client's users ends the handshake: no link, code 2.
TEST_F(BridgeTest, ServerThatRefusesTheUser) {
    fake::FakeServer& server = serve();
    for (const quorl::user_t& user : server.node().list_users_local())
        server.node().del_user_local(user.uid);
    korvex_conn_t conn;
    EXPECT_EQ(korvex_open_device_connection(uri_of(dev).c_str(), &conn), 2u);
    EXPECT_TRUE(is_zero(conn));
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
