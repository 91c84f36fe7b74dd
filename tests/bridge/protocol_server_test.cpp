// Server role: every request a client builds, parsed back.
#include <gtest/gtest.h>

#include "parse_outcome.h"

namespace {

const DevId dev(7, 0x5678, 0x9ABC, 0x1234);
const Bytes device_request = {0x61, 0x62, 0x63, 0x64, 0x01, 0x02};

// A request the server has to reject, with the code expected in its error word.
struct Bad {
    const char* name;
    Bytes packet;
    unsigned int error;
};

// Accepts any callable whose result has ok and error members, so one helper serves the parses that
// return an Outcome and those that return a Request.
template <class Parse>
void expect_refused(std::initializer_list<Bad> cases, Parse parse) {
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = parse(c.packet);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.error, c.error);
    }
}

// What a server-role request parse of version 2 or 3 reported.
struct Request {
    bool ok = false;
    unsigned int error = 0;
    // Only the version 2 parse fills the code. Version 3 leaves it empty and keeps those bytes at
    // the front of the payload.
    Bytes code, payload;
    // This device and the length below start with values that no accepted request here should
    // yield, so a parse that forgets to write them fails the comparisons.
    DevId dev = DevId(1, 1, 1, 1);
    unsigned int resp_len = 0xDEAD;
};

TEST(ProtocolServer, Version1Requests) {
    BridgeProtocol client = protocol_of(1);
    struct Case {
        const char* name;
        Bytes packet;
        unsigned int type;
        Bytes body;
    } cases[] = {
        {"open", client.create_open_request(dev), 1, {}},
        {"close", client.create_close_request(dev), 2, {}},
        {"enumerate", client.create_enum_request(), 3, {}},
        {"command", client.create_cmd_request(dev, &device_request, 10), 0, device_request},
        {"command without bytes", client.create_cmd_request(dev, nullptr, 10), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = parse_packet(1, c.packet, true);
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_EQ(out.type, c.type);
        EXPECT_EQ(out.body, c.body);
    }
    expect_refused(
        {
            {"reply type", cat({short_header(1, 255, 7), words({1})}), 13},
            {"unknown type", short_header(1, 9, 7), 13},
            {"open without the zero words", words({1, 1, 0, 7}), 12},
            {"enumerate without its word", short_header(1, 3, 0), 12},
        },
        [](const Bytes& packet) { return parse_packet(1, packet, true); });
}

TEST(ProtocolServer, Version1RequestsWithTheirDevice) {
    BridgeProtocol client = protocol_of(1);
    struct Case {
        const char* name;
        Bytes packet;
        Bytes payload;
        unsigned int number;
    } cases[] = {
        {"open", client.create_open_request(dev), {}, 7},
        {"command", client.create_cmd_request(dev, &device_request, 10), device_request, 7},
        {"enumerate", client.create_enum_request(), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = parse_packet(1, c.packet, true);
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_EQ(out.body, c.payload);
        EXPECT_EQ(out.dev, DevId(c.number, 0, 0, 0));
    }
    for (const Bytes& packet : {words({1, 1, 0}), short_header(1, 9, 7), short_header(1, 3, 0)}) {
        const Outcome out = parse_packet(1, packet, true);
        EXPECT_FALSE(out.ok);
        EXPECT_NE(out.error, 0u);
    }
}

// Every reply a version 1 server sends, byte for byte, and what the client makes of it.
TEST(ProtocolServer, Version1Replies) {
    BridgeProtocol server = protocol_of(1);
    const Bytes answer = {0xFD, 0xFF, 0xFF, 0xFF, 0x01, 0x02};
    Bytes records = {1, 0, 0, 0};
    records.resize(180, 0);
    records.insert(records.end(), {0xD2, 0x04, 0, 0});
    records.resize(360, 0);
    struct Case {
        const char* name;
        Bytes reply;
        Bytes expected;
    } cases[] = {
        {"command", server.create_server_response(0, 99, &dev, &answer),
         cat({short_header(1, 0, 7), answer})},
        {"command without bytes", server.create_server_response(0, 99, &dev, nullptr),
         short_header(1, 0, 7)},
        {"open", server.create_server_response(255, 1, &dev, nullptr),
         cat({short_header(1, 255, 7), words({1})})},
        {"open refused", server.create_server_response(255, 0, &dev, nullptr),
         cat({short_header(1, 255, 7), words({0})})},
        {"close", server.create_server_response(254, 1, &dev, &answer),
         cat({short_header(1, 254, 7), words({1})})},
        {"device lost", server.create_server_response(4, 1, &dev, &answer), short_header(1, 4, 7)},
        {"enumerate", server.create_enum_response({DevId(1, 5, 6, 7), DevId(1234, 0, 0, 0)}),
         cat({words({1, 253, 0, 2}), records})},
        {"enumerate nothing", server.create_enum_response({}), words({1, 253, 0, 0})},
        {"without a device", server.create_server_response(255, 1, nullptr, nullptr),
         cat({short_header(1, 255, 0), words({1})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.reply, c.expected);
    }

    const Outcome command = parse_reply(1, cases[0].reply);
    ASSERT_TRUE(command.ok);
    EXPECT_EQ(command.body, answer);
    const Outcome listed = parse_reply(1, cases[6].reply);
    ASSERT_TRUE(listed.ok) << listed.error;
    EXPECT_EQ(listed.result, 2u);
    EXPECT_EQ(listed.body, cat({identity(DevId(1, 0, 0, 0)), identity(DevId(1234, 0, 0, 0))}));
    EXPECT_EQ(parse_reply(1, cases[5].reply).error, 0xFFFBu);
    EXPECT_TRUE(parse_reply(1, cases[2].reply).translated);
    EXPECT_FALSE(parse_reply(1, cases[3].reply).translated);
}

Request parse_request(unsigned int version, const Bytes& packet) {
    Request out;
    const Outcome read = parse_packet(version, packet, true);
    out.ok = read.ok;
    out.error = read.error;
    if (!read.ok) return out;
    out.code = read.code;
    out.payload = read.body;
    out.dev = read.dev;
    out.resp_len = read.response_length;
    return out;
}

Request parse_v2(const Bytes& packet) {
    return parse_request(2, packet);
}

TEST(ProtocolServer, Version2Requests) {
    BridgeProtocol client = protocol_of(2);

    const Request command = parse_v2(client.create_cmd_request(dev, &device_request, 10));
    ASSERT_TRUE(command.ok) << command.error;
    EXPECT_EQ(command.code, text("abcd"));
    EXPECT_EQ(command.payload, (Bytes{0x01, 0x02}));
    EXPECT_EQ(command.dev, DevId(7, 0, 0, 0));
    EXPECT_EQ(command.resp_len, 6u);

    const Bytes code_only = text("ginf");
    const Request bare = parse_v2(client.create_cmd_request(dev, &code_only, 4));
    ASSERT_TRUE(bare.ok);
    EXPECT_EQ(bare.code, code_only);
    EXPECT_TRUE(bare.payload.empty());
    EXPECT_EQ(bare.resp_len, 0u);

    for (const Bytes& packet :
         {client.create_open_request(dev), client.create_close_request(dev)}) {
        const Request out = parse_v2(packet);
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.dev, DevId(7, 0, 0, 0));
        EXPECT_EQ(out.resp_len, 0u);
        EXPECT_TRUE(out.payload.empty());
    }

    expect_refused(
        {
            {"command from a request shorter than a code",
             client.create_cmd_request(dev, nullptr, 4), 12},
            {"command without its length", cat({short_header(2, 3, 7), text("abcd"), {0, 0}}), 12},
            {"reply type", cat({short_header(2, 253, 7), words({0})}), 13},
            {"version 1 command", cat({short_header(2, 0, 7), device_request}), 13},
            {"short header", words({2, 9}), 12},
        },
        parse_v2);
}

Request parse_v3(const Bytes& packet) {
    return parse_request(3, packet);
}

TEST(ProtocolServer, Version3Requests) {
    BridgeProtocol client = protocol_of(3);

    const Request command = parse_v3(client.create_cmd_request(dev, &device_request, 10));
    ASSERT_TRUE(command.ok) << command.error;
    EXPECT_EQ(command.payload, device_request);
    EXPECT_EQ(command.dev, dev);
    EXPECT_EQ(command.resp_len, 10u);

    const Request empty = parse_v3(client.create_cmd_request(dev, nullptr, 8));
    ASSERT_TRUE(empty.ok);
    EXPECT_TRUE(empty.payload.empty());
    EXPECT_EQ(empty.resp_len, 8u);

    struct Plain {
        const char* name;
        Bytes packet;
        DevId dev;
    } plain[] = {
        {"open", client.create_open_request(dev), dev},
        {"close", client.create_close_request(dev), dev},
        {"enumerate", client.create_enum_request(), DevId()},
        {"version", client.create_version_request(), DevId()},
    };
    for (const Plain& c : plain) {
        SCOPED_TRACE(c.name);
        const Request out = parse_v3(c.packet);
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_EQ(out.dev, c.dev);
        EXPECT_EQ(out.resp_len, 0u);
        EXPECT_TRUE(out.payload.empty());
    }

    expect_refused(
        {
            {"request length says 7, 6 follow",
             cat({long_header(3, dev), words({7}), device_request, words({10})}), 12},
            {"request length says 5, 6 follow",
             cat({long_header(3, dev), words({5}), device_request, words({10})}), 12},
            {"command without response length",
             cat({long_header(3, dev), words({6}), device_request}), 12},
            {"length past the end", cat({long_header(3, dev), words({0xFFFFFFFF, 0})}), 12},
            {"type 0", long_header(0, dev), 13},
            {"type 6", long_header(6, dev), 13},
            {"reply type", cat({long_header(255, dev), words({1})}), 13},
            {"short header", words({3, 1, 0}), 12},
        },
        parse_v3);
}

// One exchange of each kind end to end: client request, server parse, server reply,
// client parse.
TEST(ProtocolServer, Version3ExchangeCarriesTheDeviceAnswerBack) {
    BridgeProtocol client = protocol_of(3);
    const Request request = parse_v3(client.create_cmd_request(dev, &device_request, 5));
    ASSERT_TRUE(request.ok) << request.error;
    const Bytes answer(request.resp_len, 0x5A);
    const Bytes reply = protocol_of(3).create_server_response(253, 0, &request.dev, &answer);
    Parsed parsed;
    ASSERT_EQ(client.parse_reply(reply, parsed), 0u);
    EXPECT_EQ(parsed.body, answer);
}

}  // namespace
