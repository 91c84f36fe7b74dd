#include <gtest/gtest.h>

#include <memory>

#include "parse_outcome.h"

namespace {

// Both packets are stored by value, so all requests of a table are built before the first
// comparison runs.
struct RequestCase {
    const char* name;
    Bytes built;
    Bytes expected;
};

void expect_all(const std::vector<RequestCase>& cases) {
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.built, c.expected);
    }
}

const DevId dev(7, 0x5678, 0x9ABC, 0x1234);
// Version 2 splits these bytes into a 4-byte code and the 2 bytes after it; versions 1 and 3 send
// them whole.
const Bytes device_request = {0x61, 0x62, 0x63, 0x64, 0x01, 0x02};

TEST(ProtocolRequests, Version1) {
    const BridgeProtocol p = protocol_of(1);
    expect_all({
        {"open", p.create_open_request(dev), short_header(1, 1, 7)},
        {"close", p.create_close_request(dev), short_header(1, 2, 7)},
        {"enumerate", p.create_enum_request(), cat({short_header(1, 3, 0), words({0})})},
        {"command", p.create_cmd_request(dev, &device_request, 10),
         cat({short_header(1, 0, 7), device_request})},
        {"command without bytes", p.create_cmd_request(dev, nullptr, 10), short_header(1, 0, 7)},
        {"by number", p.create_request(2, DevId(99, 1, 2, 3)), short_header(1, 2, 99)},
        {"other types carry the number", p.create_request(9, dev, &device_request),
         short_header(1, 9, 7)},
        {"no version request", p.create_version_request(), {}},
    });
}

TEST(ProtocolRequests, Version2) {
    const BridgeProtocol p = protocol_of(2);
    const Bytes code_only = {0x61, 0x62, 0x63, 0x64};
    const Bytes too_short = {1, 2, 3};
    expect_all({
        {"open", p.create_open_request(dev), short_header(2, 1, 7)},
        {"close", p.create_close_request(dev), short_header(2, 2, 7)},
        {"command", p.create_cmd_request(dev, &device_request, 10),
         cat({short_header(2, 3, 7), {0x61, 0x62, 0x63, 0x64}, words({6}), {0x01, 0x02}})},
        {"command code only, length wraps", p.create_cmd_request(dev, &code_only, 2),
         cat({short_header(2, 3, 7), code_only, words({0xFFFFFFFE})})},
        {"request shorter than a code", p.create_cmd_request(dev, &too_short, 10),
         short_header(2, 3, 7)},
        {"no request", p.create_cmd_request(dev, nullptr, 10), short_header(2, 3, 7)},
        {"no enumerate request", p.create_enum_request(), {}},
        {"no version request", p.create_version_request(), {}},
    });
    EXPECT_EQ(p.create_cmd_request(dev, &device_request, 10).size(), 34u);
}

TEST(ProtocolRequests, Version3) {
    const BridgeProtocol p = protocol_of(3);
    const DevId open_dev(0x1234, 0x5678, 0x9ABC, 0);
    const Bytes open_bytes = {0,    0,    0,    3,    0, 0, 0,    1,    0, 0, 0, 0, 0, 0, 0, 0,
                              0x9A, 0xBC, 0x56, 0x78, 0, 0, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0};
    const DevId none;
    expect_all({
        {"open", p.create_open_request(open_dev), open_bytes},
        {"close", p.create_close_request(dev), long_header(2, dev)},
        {"enumerate", p.create_enum_request(), long_header(4, none)},
        {"version", p.create_version_request(), long_header(5, none)},
        {"command", p.create_cmd_request(dev, &device_request, 10),
         cat({long_header(3, dev), words({6}), device_request, words({10})})},
        {"command without bytes", p.create_cmd_request(dev, nullptr, 8),
         cat({long_header(3, dev), words({0, 8})})},
        {"other types carry no identity or data", p.create_request(9, dev, &device_request),
         long_header(9, none)},
    });
}

TEST(ProtocolFactory, ClientObjectPerVersion) {
    for (unsigned int version : {1u, 2u, 3u}) {
        const std::unique_ptr<BridgeProtocol> p = protocol_for_version(version);
        ASSERT_NE(p, nullptr) << version;
        EXPECT_EQ(p->version(), version);
        EXPECT_EQ(p->table().header == HeaderForm::identity, version == 3);
        EXPECT_EQ(packet_version(p->create_open_request(dev)), version);
        Parsed parsed;
        EXPECT_EQ(p->parse_reply({}, parsed), 12u);
    }
    for (unsigned int version : {0u, 4u, 0xFFFFFFFFu}) {
        EXPECT_EQ(protocol_for_version(version), nullptr) << version;
        EXPECT_EQ(version_table(version), nullptr) << version;
    }
}

TEST(ProtocolHelpers, VersionAndTypeOfAPacket) {
    struct Case {
        Bytes packet;
        unsigned int version;
        unsigned int type;
    } cases[] = {
        {{}, 0, 0},
        {{0, 0, 3}, 0, 0},
        {{0, 0, 0, 3}, 3, 0},
        {{0, 0, 1, 2, 0, 0, 0}, 2, 0},
        {words({3, 0xFD}), 3, 0xFD},
        {cat({words({1, 0x01020304}), {9}}), 1, 0x01020304},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(packet_version(c.packet), c.version) << c.packet.size();
        EXPECT_EQ(packet_type(c.packet), c.type) << c.packet.size();
    }
}

}  // namespace
