// Malformed, truncated and oversized requests: no crash, a sensible reply or none, and
// the server keeps serving the same link.
#include <gtest/gtest.h>

#include "bridge_limits.h"
#include "bridge_protocol.h"
#include "server_process.h"

using namespace ovra_test;

namespace {

const DevId dev(1, 0, 0, 0);

// The identity in the header is a parameter because some refusals carry the default DevId and
// others the device addressed.
Bytes error_reply(const DevId& to, unsigned int code) {
    return cat({long_header(250, to), words({code})});
}

TEST(OvraServerRobustness, BadRequestsGetAnErrorOrNoReply) {
    ServerProcess server({"--simulate", "1"});
    RawClient client;
    const quorl::conn_id_t link = client.link();
    const BridgeProtocol v3(*version_table(3));
    const Bytes probe = v3.create_version_request();
    const Bytes probe_reply = cat({long_header(251, DevId()), words({3})});
    ASSERT_EQ(client.ask(link, v3.create_open_request(dev)),
              cat({long_header(255, dev), words({1})}));
    ASSERT_EQ(client.ask(link, cat({short_header(1, 1, 1)})),
              cat({short_header(1, 255, 1), words({1})}));

    // Longer than any device takes, within the longest packet a link carries.
    const Bytes huge(bridge_limits::LARGEST_REQUEST - 64, 0x5A);
    // Versions 1 and 2 have no error reply: the client's wait runs out instead.
    struct Silent {
        const char* name;
        Bytes packet;
    } silent[] = {
        {"empty", {}},
        {"three bytes", {0, 0, 0}},
        {"version 0", short_header(0, 1, 1)},
        {"version 4", short_header(4, 1, 1)},
        {"version 1 in the low byte only", cat({words({0x0100'0001, 1, 0, 1, 0, 0})})},
        {"version 1 header cut", words({1, 1, 0, 1, 0})},
        {"version 1 unknown type", short_header(1, 9, 1)},
        {"version 1 reply type", cat({short_header(1, 255, 1), words({1})})},
        {"version 1 enumerate without its word", short_header(1, 3, 0)},
        {"version 1 command shorter than a code", cat({short_header(1, 0, 1), text("gs")})},
        {"version 2 command without its length", cat({short_header(2, 3, 1), text("gsts")})},
        {"version 2 header cut", words({2, 1, 0})},
        {"version 2 unknown type", short_header(2, 7, 1)},
    };
    for (const Silent& c : silent) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client.ask_then_probe(link, c.packet, probe), probe_reply);
    }

    struct Refused {
        const char* name;
        Bytes packet;
        Bytes reply;
    } refused[] = {
        {"header cut", words({3, 1, 0, 0}), error_reply(DevId(), 12)},
        {"type 0", long_header(0, dev), error_reply(DevId(), 13)},
        {"type 9", long_header(9, dev), error_reply(DevId(), 13)},
        {"reply type", cat({long_header(255, dev), words({1})}), error_reply(DevId(), 13)},
        {"length says more than follows",
         cat({long_header(3, dev), words({9}), text("gsts"), words({9})}), error_reply(dev, 12)},
        {"length past the end", cat({long_header(3, dev), words({0xFFFFFFFF, 9})}),
         error_reply(dev, 12)},
        {"no response length", cat({long_header(3, dev), words({4}), text("gsts")}),
         error_reply(dev, 12)},
        {"request shorter than a code",
         cat({long_header(3, dev), words({2}), text("gs"), words({9})}), error_reply(dev, 12)},
        {"response length without room for the code",
         cat({long_header(3, dev), words({4}), text("gsts"), words({3})}), error_reply(dev, 12)},
        // Longer than the runtime can carry: refused without reaching the device.
        {"oversized request",
         cat({long_header(3, dev), words({static_cast<unsigned int>(huge.size())}), huge,
              words({9})}),
         cat({long_header(253, dev), words({4}), le_code(-1)})},
        {"oversized response",
         cat({long_header(3, dev), words({4}), text("gsts"), words({100000})}),
         cat({long_header(253, dev), words({4}), le_code(-1)})},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client.ask(link, c.packet), c.reply);
    }

    // Version 1 takes the response length from the command set; a huge payload cannot go.
    EXPECT_EQ(client.ask(link, cat({short_header(1, 0, 1), text("gsts"), huge})),
              cat({short_header(1, 0, 1), le_code(-1)}));
    // Nor a payload of another length than the command's.
    EXPECT_EQ(client.ask(link, cat({short_header(1, 0, 1), text("gsts"), Bytes{1}})),
              cat({short_header(1, 0, 1), le_code(-1)}));

    // Still serving, the device still open.
    const Bytes gsts = text("gsts");
    EXPECT_EQ(client.ask(link, v3.create_cmd_request(dev, &gsts, 9)),
              cat({long_header(253, dev), words({9}), le_code(0), sim_status_fresh()}));
    EXPECT_FALSE(client.next(link, 0ms)) << "a reply nobody asked for";
    EXPECT_FALSE(server.process().wait(0ms)) << server.process().err();
}

// A packet longer than any request (the link's frames are bounded) ends its link only:
// the server reads no more of it and goes on serving the client's other link.
TEST(OvraServerRobustness, APacketPastTheLargestRequestEndsItsLinkOnly) {
    ServerProcess server({"--simulate", "1"});
    RawClient client;
    const quorl::conn_id_t link = client.link(), other = client.link();
    const BridgeProtocol v3(*version_table(3));
    const Bytes probe = v3.create_version_request();
    const Bytes probe_reply = cat({long_header(251, DevId()), words({3})});
    ASSERT_EQ(client.ask(link, probe), probe_reply);
    client.send(link, Bytes(bridge_limits::LARGEST_REQUEST + 1, 0x5A));
    try {
        client.send(link, probe);  // throws once the client has seen its link end
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(client.next(link, 1s)) << "the link went on after the frame";
    EXPECT_EQ(client.ask(other, probe), probe_reply);
    EXPECT_FALSE(server.process().wait(0ms)) << server.process().err();
}

}  // namespace
