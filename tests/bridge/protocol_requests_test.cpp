/*
 * Checks the packets that client-role protocol objects build, and the helpers that create such an
 * object or read the leading words of a packet. Each table row sets a built packet beside its
 * expected bytes, and expect_all compares the two. The factory test then ties the pieces together:
 * it creates an object per version, reads the version back from an open request and makes a parse
 * fail to see that the error lands in the caller's variable.
 */
#include <gtest/gtest.h>

#include <memory>

#include "packet_bytes.h"
#include "protocol1.h"
#include "protocol2.h"
#include "protocol3.h"
#include "protocol_factory.h"

namespace {

// Passed to the builders, yet no expected packet contains it, so a builder that wrote the timeout
// to the wire would fail the comparison.
constexpr unsigned int timeout = 3000;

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
    unsigned int error = 0;
    Protocol1 p(&error, false);
    // Only the number 7 of the device reaches a version 1 header, and the response length 10 is
    // not sent. An enumerate request has one zero word after its header, 28 bytes in all. A
    // request this version lacks comes back as an empty packet and leaves the error word at 0.
    expect_all({
        {"open", p.create_open_request(dev, timeout), short_header(1, 1, 7)},
        {"close", p.create_close_request(dev, timeout), short_header(1, 2, 7)},
        {"enumerate", p.create_enum_request(timeout), cat({short_header(1, 3, 0), words({0})})},
        {"command", p.create_cmd_request(dev, timeout, &device_request, 10),
         cat({short_header(1, 0, 7), device_request})},
        {"command without bytes", p.create_cmd_request(dev, timeout, nullptr, 10),
         short_header(1, 0, 7)},
        {"word3 is not carried", p.create_client_request(1, dev, 0xA5A5A5A5, nullptr),
         short_header(1, 1, 7)},
        {"by number", p.create_client_request(2, 99u, 0, nullptr), short_header(1, 2, 99)},
        {"no version request", p.create_version_request(timeout), {}},
    });
    EXPECT_EQ(error, 0u);
}

TEST(ProtocolRequests, Version2) {
    unsigned int error = 0;
    Protocol2 p(&error, false);
    const Bytes code_only = {0x61, 0x62, 0x63, 0x64};
    const Bytes too_short = {1, 2, 3};
    // The length word is the response length less the 4 code bytes: 10 gives 6, and 2 wraps to
    // 0xFFFFFFFE. A request that is null or shorter than 4 bytes leaves the header alone.
    expect_all({
        {"open", p.create_open_request(dev, timeout), short_header(2, 1, 7)},
        {"close", p.create_close_request(dev, timeout), short_header(2, 2, 7)},
        {"command", p.create_cmd_request(dev, timeout, &device_request, 10),
         cat({short_header(2, 3, 7), {0x61, 0x62, 0x63, 0x64}, words({6}), {0x01, 0x02}})},
        {"command code only, length wraps", p.create_cmd_request(dev, timeout, &code_only, 2),
         cat({short_header(2, 3, 7), code_only, words({0xFFFFFFFE})})},
        {"request shorter than a code", p.create_cmd_request(dev, timeout, &too_short, 10),
         short_header(2, 3, 7)},
        {"no request", p.create_cmd_request(dev, timeout, nullptr, 10), short_header(2, 3, 7)},
        {"no enumerate request", p.create_enum_request(timeout), {}},
        {"no version request", p.create_version_request(timeout), {}},
    });
    // 24 header bytes, 4 of code, 4 of length and 2 of payload.
    EXPECT_EQ(p.create_cmd_request(dev, timeout, &device_request, 10).size(), 34u);
}

TEST(ProtocolRequests, Version3) {
    unsigned int error = 0;
    Protocol3 p(&error, false);
    const DevId open_dev(0x1234, 0x5678, 0x9ABC, 0);
    // Written out by hand, so this row does not depend on long_header. After version, type and a
    // zero word come reserve 0, VID 0x9ABC, PID 0x5678 and id 0x1234, then two zero words.
    const Bytes open_bytes = {0,    0,    0,    3,    0, 0, 0,    1,    0, 0, 0, 0, 0, 0, 0, 0,
                              0x9A, 0xBC, 0x56, 0x78, 0, 0, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0};
    const DevId none;
    // A version 3 command puts the data length before the data and the full response length after
    // it, with nothing subtracted. Without data both words remain, as 0 and 8.
    expect_all({
        {"open", p.create_open_request(open_dev, timeout), open_bytes},
        {"close", p.create_close_request(dev, timeout), long_header(2, dev)},
        {"enumerate", p.create_enum_request(timeout), long_header(4, none)},
        {"version", p.create_version_request(timeout), long_header(5, none)},
        {"command", p.create_cmd_request(dev, timeout, &device_request, 10),
         cat({long_header(3, dev), words({6}), device_request, words({10})})},
        {"command without bytes", p.create_cmd_request(dev, timeout, nullptr, 8),
         cat({long_header(3, dev), words({0, 8})})},
        {"word3 at offset 8", p.create_client_request(1, dev, 0xA5A5A5A5, nullptr),
         long_header(1, dev, 0xA5A5A5A5)},
        {"other types carry no identity or data",
         p.create_client_request(9, dev, 0, &device_request), long_header(9, none)},
    });
}

TEST(ProtocolFactory, ClientObjectPerVersion) {
    unsigned int error = 0;
    for (unsigned int version : {1u, 2u, 3u}) {
        // The caller owns the returned object. It keeps the address of the error variable, which
        // therefore has to outlive it.
        std::unique_ptr<AProtocol> p(create_appropriate_protocol(version, &error));
        ASSERT_NE(p, nullptr) << version;
        EXPECT_EQ(p->version(), version);
        EXPECT_FALSE(p->is_server());
        EXPECT_EQ(p->is_device_id_extended(), version == 3);
        EXPECT_EQ(AProtocol::get_version_of_cmd(p->create_open_request(dev, timeout)), version);
        // The object writes into the word it was bound to.
        MBuf junk(nullptr, 0, true);
        Bytes extra, body;
        unsigned int type = 0;
        // Cleared on each turn, so the 12 below must come from this object's parse and not from
        // the previous version's.
        error = 0;
        EXPECT_FALSE(p->get_data_from_quorl_callback(junk, extra, body, type));
        EXPECT_EQ(error, 12u);
    }
    for (unsigned int version : {0u, 4u, 0xFFFFFFFFu})
        EXPECT_EQ(create_appropriate_protocol(version, &error), nullptr) << version;
}

TEST(ProtocolHelpers, VersionAndTypeOfAPacket) {
    // The version is the last byte of the first word, so 0, 0, 1, 2 gives 2, while the type is the
    // whole second word in big-endian order. A word that is not complete counts as 0: 7 bytes
    // yield a version but no type.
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
        EXPECT_EQ(AProtocol::get_version_of_cmd(c.packet), c.version) << c.packet.size();
        EXPECT_EQ(AProtocol::get_pckt_of_cmd(c.packet), c.type) << c.packet.size();
    }
}

}  // namespace
