// Device lists of protocols 1 and 3, byte for byte, the URIs naming their devices again,
// and the server version query.
#include "bridge_limits.h"
#include "link_fixture.h"

using namespace bridgetest;
using fake::Request;
using Kinds = std::vector<std::pair<unsigned int, unsigned int>>;

namespace {

// The 0xDEAD values differ from the results the tests expect, so a count the library never wrote
// cannot pass for a real one.
struct Listing {
    unsigned int code = 0xDEAD;
    unsigned int count = 0xDEAD;
    std::string bytes;  // the whole block, through its final NUL
    bool null = false;
};

Listing enumerate(const char* addr) {
    // Starts as a non-null address that is not a real list, so null below is true only if the
    // library stored a null pointer.
    char* list = reinterpret_cast<char*>(1);
    Listing out;
    out.code = korvex_enumerate_adapter_devices(addr, nullptr, &list, &out.count);
    out.null = list == nullptr;
    if (list) {
        // Each URI ends in a NUL and an empty string ends the list. The loop stops on that last
        // NUL and p + 1 takes it in: one URI of 41 characters makes a block of 43 bytes.
        const char* p = list;
        while (*p) p += std::strlen(p) + 1;
        out.bytes.assign(list, static_cast<std::size_t>(p + 1 - list));
    }
    // Freed only after the copy above. After a failed call list is null, which the function
    // accepts.
    korvex_free_enumerate_devices(list);
    return out;
}

std::string uris(std::initializer_list<const char*> digits, const std::string& host = "127.0.0.1") {
    std::string out;
    // The NUL is added as a string of length 1 because appending the literal "\0" would add
    // nothing.
    for (const char* d : digits) out += "ovra://" + host + "/" + d + std::string(1, '\0');
    return out + std::string(1, '\0');
}

TEST_F(BridgeTest, Version1ListIsExact) {
    fake::FakeServer& server = serve();
    fake::understand(server, 1, {DevId(1, 0, 0, 0), DevId(1234, 0, 0, 0)});
    const Listing l = enumerate("127.0.0.1");
    EXPECT_EQ(l.code, 0u);
    EXPECT_EQ(l.count, 2u);
    EXPECT_EQ(l.bytes, uris({"000000000000000000000001", "0000000000000000000004D2"}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].bytes, words({1, 3, 0, 0, 0, 0, 0}));
}

// Every URI of a list opens the device it was made from, reserve and all.
TEST_F(BridgeTest, Version3ListIsExactAndNamesItsDevicesAgain) {
    fake::FakeServer& server = serve();
    // The constructor takes id first and reserve last, the reverse of the URI's digits: DevId(5,
    // 0, 0, 0x10000) is written 00010000, 0000, 0000, 00000005.
    const std::vector<DevId> devices = {DevId(0x0000FFFF, 0x0102, 0xABCD, 0x12345678),
                                        DevId(5, 0, 0, 0x10000)};
    fake::understand(server, 3, devices);
    ASSERT_EQ(korvex_set_base_protocol_version({3, 0, 0}), 0u);
    const Listing l = enumerate("127.0.0.1");
    EXPECT_EQ(l.code, 0u);
    EXPECT_EQ(l.count, 2u);
    EXPECT_EQ(l.bytes, uris({"12345678ABCD01020000FFFF", "000100000000000000000005"}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].bytes, long_header(4, DevId()));

    // at steps over each URI and its NUL to the start of the next.
    for (std::size_t i = 0, at = 0; i < devices.size(); ++i) {
        const std::string uri = l.bytes.c_str() + at;
        at += uri.size() + 1;
        SCOPED_TRACE(uri);
        korvex_conn_t conn;
        ASSERT_EQ(korvex_open_device_connection(uri.c_str(), &conn), 0u);
        // Read before the close, while the open request is still the last one recorded.
        EXPECT_EQ(fake::device_of(3, server.requests().back().bytes), devices[i]);
        EXPECT_EQ(korvex_close_device_connection(&conn), 0u);
    }
}

TEST_F(BridgeTest, ListsThatComeOutEmptyOrFail) {
    fake::FakeServer& server = serve();
    // A version 1 record takes 4 + 176 = 180 bytes, so a count of 2 with one record falls 180
    // bytes short and gives 12, as does a huge count with no records behind it. A server's error
    // code is passed on as it is, and a reply of the wrong kind gives 13.
    const ReplyCase cases[] = {
        {"version 1, no devices", 1, fake::v1_enum_reply({}), 0},
        {"version 3, no devices", 3, fake::v3_enum_reply({}), 0},
        {"version 3 error reply", 3, fake::v3_error_reply(DevId(), 0xFFFA), 0xFFFA},
        {"count 2, one record", 1, cat({words({1, 253, 0, 2}), fake::le32(1), Bytes(176, 0)}), 12},
        {"count from the wire", 3, cat({long_header(252, DevId()), words({0x7FFFFFFF})}), 12},
        {"a close reply", 1, fake::close_reply(1, DevId()), 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(korvex_set_base_protocol_version({static_cast<uint8_t>(c.version), 0, 0}), 0u);
        reply_always(server, c.version, c.version == 1 ? 3 : 4, c.reply);
        const Listing l = enumerate("127.0.0.1");
        EXPECT_EQ(l.code, c.code);
        EXPECT_EQ(l.count, 0u);
        // An empty list is also null although the call succeeds, so only the code tells it from a
        // failure.
        EXPECT_TRUE(l.null);
        // The link must be gone after success and failure alike.
        EXPECT_EQ(bridge_links(), 0u);
    }
}

// The client's node takes replies up to an enumeration of LARGEST_ENUMERATION devices; a
// server that sends a longer one (a hostile one, or one with more devices than clients can
// take) ends its link and the call fails, without the client holding the reply.
TEST_F(BridgeTest, EnumerationUpToTheLargestCount) {
    fake::FakeServer& server = serve();
    ASSERT_EQ(korvex_set_base_protocol_version({3, 0, 0}), 0u);
    for (const std::size_t n :
         {bridge_limits::LARGEST_ENUMERATION, bridge_limits::LARGEST_ENUMERATION + 1}) {
        SCOPED_TRACE(n);
        std::vector<DevId> devices;
        for (std::size_t i = 0; i < n; ++i)
            devices.emplace_back(static_cast<unsigned int>(i + 1), 0, 0, 0);
        fake::understand(server, 3, devices);
        const Listing l = enumerate("127.0.0.1");
        const bool fits = n == bridge_limits::LARGEST_ENUMERATION;
        EXPECT_EQ(l.code == 0, fits) << l.code;
        EXPECT_EQ(l.count, fits ? n : 0u);
        EXPECT_EQ(l.null, !fits);
        EXPECT_EQ(bridge_links(), 0u);
    }
}

// Version 2 cannot enumerate: nothing is sent in it, and version 1 comes next.
TEST_F(BridgeTest, EnumerateWithBaseVersionTwo) {
    fake::FakeServer& server = serve();
    fake::understand(server, 1, {DevId(9, 0, 0, 0)});
    ASSERT_EQ(korvex_set_base_protocol_version({2, 0, 0}), 0u);
    const Listing l = enumerate("127.0.0.1");
    EXPECT_EQ(l.code, 0u);
    EXPECT_EQ(l.count, 1u);
    EXPECT_EQ(server.kinds(), (Kinds{{1, 3}}));
}

TEST_F(BridgeTest, ServerVersionQuery) {
    fake::FakeServer& server = serve();
    fake::understand(server, 3);
    korvex_version_t ver = {9, 9, 9};
    EXPECT_EQ(korvex_get_server_last_protocol_version("127.0.0.1", &ver), 0u);
    EXPECT_TRUE(same(ver, {3, 0, 0}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].bytes, long_header(5, DevId()));

    server.on(3, 5, [](const Request&) { return fake::v3_error_reply(DevId(), 0xFFFA); });
    EXPECT_EQ(korvex_get_server_last_protocol_version("127.0.0.1", &ver), 0xFFFAu);
    EXPECT_TRUE(same(ver, {0xFA, 0, 0}));

    server.on(3, 5, [](const Request&) { return fake::open_reply(3, DevId(), 1); });
    EXPECT_EQ(korvex_get_server_last_protocol_version("127.0.0.1", &ver), 1u);
    EXPECT_EQ(bridge_links(), 0u);

    // A version word that is no version number, or a reply of another version: no answer.
    const ReplyCase malformed[] = {
        {"word past a byte", 3, cat({long_header(251, DevId()), words({0xFFFFFFFFu})}), 12},
        {"word 256", 3, cat({long_header(251, DevId()), words({256})}), 12},
        {"header of version 9", 3, cat({words({9, 251, 0}), Bytes(20, 0), words({3})}), 12},
    };
    for (const auto& c : malformed) {
        SCOPED_TRACE(c.name);
        reply_always(server, 3, 5, c.reply);
        ver = {9, 9, 9};
        EXPECT_EQ(korvex_get_server_last_protocol_version("127.0.0.1", &ver), c.code);
        EXPECT_EQ(bridge_links(), 0u);
    }
    reply_always(server, 3, 5, cat({long_header(251, DevId()), words({200})}));
    EXPECT_EQ(korvex_get_server_last_protocol_version("127.0.0.1", &ver), 0u);
    EXPECT_TRUE(same(ver, {200, 0, 0})) << "a newer server's version";
}

}  // namespace
