// Client role: every reply a server sends, accepted or refused with its code.
#include <gtest/gtest.h>

#include "parse_outcome.h"

namespace {

// The constructor takes id, PID, VID and reserve, while the version 3 wire order is reserve, VID,
// PID, id. All four values differ, so a swapped field shows up in a comparison.
const DevId dev(7, 0x5678, 0x9ABC, 0x1234);

// A reply the client has to parse. The result is what get_result_error() gives afterwards: the
// open or close word, the device count, the version or the error code. The translated flag is the
// return value of translate_response, true in these tables just for an open or close that carried
// 1.
struct Accepted {
    const char* name;
    Bytes packet;
    unsigned int type;
    unsigned int result;
    Bytes body;
    bool translated;
    unsigned int error_after_translate;
};

// A reply the client has to reject, with the code expected in the error word bound to the protocol
// object.
struct Refused {
    const char* name;
    Bytes packet;
    unsigned int error;
};

template <unsigned int version>
void expect_accepted(const std::vector<Accepted>& cases) {
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = parse_reply(version, c.packet);
        ASSERT_TRUE(out.ok) << "error " << out.error;
        EXPECT_EQ(out.type, c.type);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.body, c.body);
        EXPECT_TRUE(out.code.empty());
        EXPECT_EQ(out.translated, c.translated);
        EXPECT_EQ(out.error_after_translate, c.error_after_translate);
    }
}

template <unsigned int version>
void expect_refused(const std::vector<Refused>& cases) {
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = parse_reply(version, c.packet);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.type, 0xDEADu);
    }
}

// Builds the body expected from an enumerate reply: 12 bytes per device back to back, with neither
// a count nor a closing word.
Bytes identities(std::initializer_list<DevId> devices) {
    Bytes out;
    for (const DevId& d : devices) {
        const Bytes one = identity(d);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// A version 1 enumerate record: the number little-endian, then 176 bytes nobody reads.
Bytes v1_record(unsigned int number) {
    Bytes out = {static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
                 static_cast<unsigned char>(number >> 16),
                 static_cast<unsigned char>(number >> 24)};
    // The filler is not zero, so a parser that took VID, PID or reserve from these bytes would
    // produce an identity that differs from the expected zeros.
    out.resize(180, 0xEE);
    return out;
}

TEST(ProtocolReplies, Version1) {
    const Bytes response = {0x10, 0x20, 0x30};
    expect_accepted<1>({
        {"open", cat({short_header(1, 255, 7), words({1})}), 255, 1, {}, true, 0},
        {"open refused", cat({short_header(1, 255, 7), words({0})}), 255, 0, {}, false, 0},
        {"close", cat({short_header(1, 254, 7), words({1})}), 254, 1, {}, true, 0},
        {"command", cat({short_header(1, 0, 7), response}), 0, 0, response, false, 0},
        {"command without bytes", short_header(1, 0, 7), 0, 0, {}, false, 0},
        {"enumerate", cat({words({1, 253, 0, 2}), v1_record(1), v1_record(1234)}), 253, 2,
         identities({DevId(1, 0, 0, 0), DevId(1234, 0, 0, 0)}), false, 0},
        {"enumerate nothing", words({1, 253, 0, 0}), 253, 0, {}, false, 0},
    });
    expect_refused<1>({
        {"open reply of 29 bytes", cat({short_header(1, 255, 7), words({1}), {0}}), 12},
        {"open reply without its word", short_header(1, 255, 7), 12},
        {"enumerate count 2, one record", cat({words({1, 253, 0, 2}), v1_record(1)}), 12},
        {"enumerate record cut short", cat({words({1, 253, 0, 1}), Bytes(179, 0)}), 12},
        {"enumerate count from the wire", words({1, 253, 0, 0xFFFFFFFF}), 12},
        {"device lost", short_header(1, 4, 7), 0xFFFB},
        {"device lost, short", words({1, 4, 0, 7}), 0xFFFB},
        {"unknown type", cat({short_header(1, 7, 7), words({1})}), 13},
        {"version 3 type", cat({short_header(1, 252, 7), words({1})}), 13},
        {"shorter than the device part", words({1, 255, 0}), 12},
    });
}

TEST(ProtocolReplies, Version2) {
    BridgeProtocol server = protocol_of(2);
    const Bytes response = {0x10, 0x20, 0x30};
    const Bytes open_reply = server.create_server_response(255, 1, &dev, nullptr);
    EXPECT_EQ(open_reply, cat({short_header(2, 255, 7), words({1})}));
    const Bytes command_reply = server.create_server_response(253, 0, &dev, &response);
    EXPECT_EQ(command_reply, cat({short_header(2, 253, 7), words({0}), response}));
    // Only the command reply carries data.
    EXPECT_EQ(server.create_server_response(254, 1, &dev, &response),
              cat({short_header(2, 254, 7), words({1})}));
    EXPECT_TRUE(server.create_server_response(255, 1, nullptr, nullptr).empty());

    expect_accepted<2>({
        {"open", open_reply, 255, 1, {}, true, 0},
        {"open refused",
         server.create_server_response(255, 0, &dev, nullptr),
         255,
         0,
         {},
         false,
         0},
        {"close", server.create_server_response(254, 1, &dev, nullptr), 254, 1, {}, true, 0},
        // The value word reaches the caller as the first four bytes of the answer.
        {"command", command_reply, 253, 0, cat({words({0}), response}), false, 0},
        {"command without data", server.create_server_response(253, 5, &dev, nullptr), 253, 0,
         words({5}), false, 0},
        {"command reply of the header alone", short_header(2, 253, 7), 253, 0, {}, false, 0},
    });
    expect_refused<2>({
        {"open reply of 29 bytes", cat({open_reply, {0}}), 12},
        {"close reply without its word", short_header(2, 254, 7), 12},
        {"unknown type", server.create_server_response(7, 1, &dev, nullptr), 13},
        {"version 1 command reply", short_header(2, 0, 7), 13},
        {"device lost has no meaning here", short_header(2, 4, 7), 13},
        {"short header", words({2, 253, 0, 7, 0}), 12},
    });
}

TEST(ProtocolReplies, Version3) {
    BridgeProtocol server = protocol_of(3);
    const Bytes response = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    const DevId second(0x0000FFFF, 0x0102, 0xABCD, 0x12345678);
    const DevId none;

    const Bytes command_reply = server.create_server_response(253, 0, &dev, &response);
    EXPECT_EQ(command_reply, cat({long_header(253, dev), words({6}), response}));
    const Bytes enum_reply = server.create_enum_response({dev, second});
    EXPECT_EQ(enum_reply,
              cat({long_header(252, none), words({2}), identities({dev, second}), words({0})}));
    EXPECT_EQ(server.create_enum_response({}), cat({long_header(252, none), words({0, 0})}));
    EXPECT_EQ(server.create_server_response(251, 77, nullptr, nullptr),
              cat({long_header(251, none), words({3})}));
    EXPECT_EQ(server.create_server_response(250, 0xFFFA, &dev, nullptr),
              cat({long_header(250, dev), words({0xFFFA})}));
    EXPECT_EQ(server.create_server_response(255, 1, &dev, nullptr),
              cat({long_header(255, dev), words({1})}));
    EXPECT_EQ(server.create_server_response(9, 1, &dev, &response), long_header(9, dev));

    expect_accepted<3>({
        {"open", server.create_server_response(255, 1, &dev, nullptr), 255, 1, {}, true, 0},
        {"open refused",
         server.create_server_response(255, 0, &dev, nullptr),
         255,
         0,
         {},
         false,
         0},
        {"close", server.create_server_response(254, 1, &dev, nullptr), 254, 1, {}, true, 0},
        {"command", command_reply, 253, 0, response, false, 0},
        {"command without data",
         server.create_server_response(253, 0, &dev, nullptr),
         253,
         0,
         {},
         false,
         0},
        {"enumerate", enum_reply, 252, 2, identities({dev, second}), false, 0},
        {"enumerate nothing", server.create_enum_response({}), 252, 0, {}, false, 0},
        {"enumerate without the trailing word",
         cat({long_header(252, none), words({2}), identities({dev, dev})}), 252, 2,
         identities({dev, dev}), false, 0},
        {"version", server.create_server_response(251, 0, nullptr, nullptr), 251, 3, {}, false, 0},
        // An error reply parses, records its code, and a translation turns it into "device
        // lost".
        {"error",
         server.create_server_response(250, 0xFFFA, &dev, nullptr),
         250,
         0xFFFA,
         {},
         false,
         0xFFFB},
    });
    const Outcome error = parse_reply(3, server.create_server_response(250, 0xFFFA, &dev, nullptr));
    EXPECT_EQ(error.error, 0xFFFAu);

    expect_refused<3>({
        {"command length says 5, 6 follow", cat({long_header(253, dev), words({5}), response}), 12},
        {"command length says 7, 6 follow", cat({long_header(253, dev), words({7}), response}), 12},
        {"command reply without length", long_header(253, dev), 12},
        {"enumerate count 2, one identity",
         cat({long_header(252, none), words({2}), identity(dev)}), 12},
        {"enumerate count from the wire", cat({long_header(252, none), words({0xFFFFFFFF})}), 12},
        {"open reply of 37 bytes", cat({long_header(255, dev), words({1}), {0}}), 12},
        {"error reply without its word", long_header(250, dev), 12},
        {"error reply carrying no error", server.create_server_response(250, 0, &dev, nullptr), 13},
        {"unknown type 7", cat({long_header(7, dev), words({1})}), 12},
        {"unknown type 249", cat({long_header(249, dev), words({1})}), 12},
        {"unknown type 256", cat({long_header(256, dev), words({1})}), 12},
        {"version 1 command reply", long_header(0, dev), 12},
        {"short header", cat({words({3, 255, 0}), Bytes(11, 0)}), 12},
    });
}

TEST(ProtocolReplies, ParseResetsWhatThePreviousParseLeft) {
    BridgeProtocol p = protocol_of(3);
    BridgeProtocol server = protocol_of(3);
    const Bytes response = {1, 2};
    Parsed parsed;
    parsed.code = {9};
    parsed.body = {9, 9};
    ASSERT_EQ(p.parse_reply(server.create_enum_response({dev}), parsed), 0u);
    EXPECT_EQ(parsed.value, 1u);
    ASSERT_EQ(p.parse_reply(server.create_server_response(253, 0, &dev, &response), parsed), 0u);
    EXPECT_EQ(parsed.value, 0u);
    EXPECT_EQ(parsed.body, response);
    EXPECT_TRUE(parsed.code.empty());
    EXPECT_EQ(parsed.type, 253u);
}

}  // namespace
