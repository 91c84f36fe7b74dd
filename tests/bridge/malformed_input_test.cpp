// Every parser against every cut of a well-formed packet. Each cut lives in a buffer of
// exactly its own length, so the sanitizer build catches any read past the end.
#include <gtest/gtest.h>

#include <functional>

#include "parse_outcome.h"

namespace {

// The first argument, 7, is also the number in the hand-made short headers below.
const DevId dev(7, 0x5678, 0x9ABC, 0x1234);
const Bytes device_request = {0x61, 0x62, 0x63, 0x64, 0x01, 0x02};

// What the tests keep of a parse, whatever the protocol; the decoded contents are dropped.
struct Result {
    bool ok;
    unsigned int error;
};

using Parser = std::function<Result(const Bytes&)>;

Parser client_reply(unsigned int version) {
    return [version](const Bytes& packet) {
        const Outcome out = parse_reply(version, packet);
        return Result{out.ok, out.ok ? 0u : out.error};
    };
}

// The server role's read of a request.
Parser request(unsigned int version) {
    return [version](const Bytes& packet) {
        const Outcome out = parse_packet(version, packet, true);
        return Result{out.ok, out.error};
    };
}

struct Case {
    const char* name;
    Parser parse;
    Bytes packet;
    // Cuts from this length on are themselves well-formed (a reply or request whose
    // trailing bytes have no length field); every shorter cut must fail with 12.
    size_t first_valid;
    // For a packet that is refused even when whole: its code from first_valid on.
    unsigned int whole_error = 0;
};

Bytes v1_enum_reply() {
    // Version 1, type 253, a zero and the record count, 2, which must agree with the loop below.
    // The packet is 16 + 2 * 180 = 376 bytes.
    Bytes out = words({1, 253, 0, 2});
    for (unsigned char number : {1, 2}) {
        // The first four bytes hold the number, low byte first; the rest is filler.
        Bytes record(180, 0xEE);
        record[0] = number;
        record[1] = record[2] = record[3] = 0;
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

std::vector<Case> all_cases() {
    const BridgeProtocol c1 = protocol_of(1);
    const BridgeProtocol c2 = protocol_of(2), s2 = protocol_of(2);
    const BridgeProtocol c3 = protocol_of(3), s3 = protocol_of(3);
    const Bytes answer = {9, 8, 7, 6, 5};
    const std::vector<DevId> devices = {dev, DevId(1, 2, 3, 4), DevId(0xFFFFFFFF, 0, 0, 0)};
    std::vector<Case> cases = {
        {"v1 open reply", client_reply(1), cat({short_header(1, 255, 7), words({1})}),
         kShortHeader + kWord},
        {"v1 close reply", client_reply(1), cat({short_header(1, 254, 7), words({1})}),
         kShortHeader + kWord},
        {"v1 command reply", client_reply(1), cat({short_header(1, 0, 7), answer}), kShortHeader},
        {"v1 enumerate reply", client_reply(1), v1_enum_reply(), kV1EnumHeader + 2 * kV1EnumRecord},
        {"v2 open reply", client_reply(2), s2.create_server_response(255, 1, &dev, nullptr),
         kShortHeader + kWord},
        {"v2 close reply", client_reply(2), s2.create_server_response(254, 1, &dev, nullptr),
         kShortHeader + kWord},
        {"v2 command reply", client_reply(2), s2.create_server_response(253, 0, &dev, &answer),
         kShortHeader},
        {"v3 open reply", client_reply(3), s3.create_server_response(255, 1, &dev, nullptr),
         kLongHeader + kWord},
        {"v3 close reply", client_reply(3), s3.create_server_response(254, 1, &dev, nullptr),
         kLongHeader + kWord},
        {"v3 command reply", client_reply(3), s3.create_server_response(253, 0, &dev, &answer),
         kLongHeader + kWord + answer.size()},
        {"v3 enumerate reply", client_reply(3), s3.create_enum_response(devices),
         kLongHeader + kWord + 3 * kIdentity},
        {"v3 version reply", client_reply(3), s3.create_server_response(251, 0, nullptr, nullptr),
         kLongHeader + kWord},
        {"v3 error reply", client_reply(3), s3.create_server_response(250, 0xFFFA, &dev, nullptr),
         kLongHeader + kWord},
        {"v1 open request", request(1), c1.create_open_request(dev), kShortHeader},
        {"v1 close request", request(1), c1.create_close_request(dev), kShortHeader},
        {"v1 enumerate request", request(1), c1.create_enum_request(), kShortHeader + kWord},
        {"v1 command request", request(1), c1.create_cmd_request(dev, &device_request, 10),
         kShortHeader},
        {"v2 open request", request(2), c2.create_open_request(dev), kShortHeader},
        {"v2 close request", request(2), c2.create_close_request(dev), kShortHeader},
        {"v2 command request", request(2), c2.create_cmd_request(dev, &device_request, 10),
         kShortHeader + 2 * kWord},
        {"v3 open request", request(3), c3.create_open_request(dev), kLongHeader},
        {"v3 close request", request(3), c3.create_close_request(dev), kLongHeader},
        {"v3 enumerate request", request(3), c3.create_enum_request(), kLongHeader},
        {"v3 version request", request(3), c3.create_version_request(), kLongHeader},
        {"v3 command request", request(3), c3.create_cmd_request(dev, &device_request, 10),
         kLongHeader + kWord + device_request.size() + kWord},
        {"v1 device lost", client_reply(1), short_header(1, 4, 7), kShortHeader - 2 * kWord,
         0xFFFB},
    };
    return cases;
}

TEST(MalformedInput, EveryCutOfEveryPacketFailsWithAFormatError) {
    for (const Case& c : all_cases()) {
        SCOPED_TRACE(c.name);
        // A larger limit would leave no cut that is expected to parse. ASSERT_LE ends the whole
        // test, so the cases after a bad one do not run.
        ASSERT_LE(c.first_valid, c.packet.size());
        // Runs from the empty buffer to the whole packet, both included.
        for (size_t len = 0; len <= c.packet.size(); ++len) {
            const Bytes cut(c.packet.begin(), c.packet.begin() + static_cast<std::ptrdiff_t>(len));
            const Result r = c.parse(cut);
            if (len < c.first_valid || c.whole_error != 0) {
                EXPECT_FALSE(r.ok) << "length " << len;
                // For the device-lost packet, 15 bytes must give 12 and 16 bytes 0xFFFB.
                EXPECT_EQ(r.error, len < c.first_valid ? 12u : c.whole_error) << "length " << len;
            } else {
                EXPECT_TRUE(r.ok) << "length " << len << " error " << r.error;
            }
        }
    }
}

TEST(MalformedInput, EveryByteFlippedStaysInsideTheBuffer) {
    // Not every flip is an error (a payload byte is just another payload), but none may
    // read outside the buffer, and every refusal names its reason.
    for (const Case& c : all_cases()) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.packet.size(); ++i) {
            Bytes flipped = c.packet;
            // Inverts all eight bits, so the byte always changes. In the version 1 enumerate
            // reply, where the count is 2, turning one of its zero bytes into 255 announces at
            // least 65282 records in a packet that holds two, so the parser has to check the count
            // against the size of the buffer.
            flipped[i] ^= 0xFF;
            const Result r = c.parse(flipped);
            if (!r.ok) {
                EXPECT_NE(r.error, 0u) << "byte " << i;
            }
        }
    }
}

TEST(MalformedInput, LargePacketsParseWhole) {
    const BridgeProtocol server = protocol_of(3);
    const Bytes answer(1 << 20, 0x42);
    Bytes reply = server.create_server_response(253, 0, &dev, &answer);
    const Outcome whole = parse_reply(3, reply);
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(whole.body.size(), answer.size());
    reply.push_back(0);
    EXPECT_EQ(parse_reply(3, reply).error, 12u);
}

}  // namespace
