// Bridge packets from field codec scripts. The input is a script: operations that build a
// packet (checked against a model as they run), then the packet through every version's
// read in both roles, then more operations reading it back (checked the same way), and
// last the builders' own packets read back by the other role.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bridge_protocol.h"
#include "expect.h"
#include "field_script.h"

namespace {

using fuzz::ByteReader;

constexpr int MAX_STEPS = 512;

BridgeProtocol protocol_of(unsigned int version) {
    return BridgeProtocol(*version_table(version));
}

// The packet through one version's reads in both roles.
void parse_both_roles(unsigned int version, const Bytes& packet) {
    for (Sender sender : {Sender::client, Sender::server}) {
        BridgeProtocol p = protocol_of(version);
        Parsed parsed;
        const unsigned int code = sender == Sender::server ? p.parse_reply(packet, parsed)
                                                           : p.parse_request(packet, parsed);
        if (code == KORVEX_OK) {
            // A read hands on only bytes the packet had.
            FUZZ_EXPECT(parsed.body.size() <= packet.size() && parsed.code.size() <= packet.size());
            FUZZ_EXPECT(find_row(p.table(), parsed.type, sender) != nullptr);
            p.reports_success(parsed);
        } else {
            // A refusal always names its reason, one of the three a packet can have.
            FUZZ_EXPECT(code == KORVEX_ERR_INVALID_FORMAT || code == KORVEX_ERR_INVALID_PACKET ||
                        code == KORVEX_ERR_DEVICE_LOST);
        }
    }
}

struct Reply {
    unsigned int code = 0;
    Parsed parsed;
    unsigned int result = 0;
};

Reply parse_reply(unsigned int version, const Bytes& packet) {
    Reply out;
    BridgeProtocol p = protocol_of(version);
    out.code = p.parse_reply(packet, out.parsed);
    out.result = out.parsed.value;
    return out;
}

Parsed parse_request(unsigned int version, const Bytes& packet, unsigned int& code) {
    Parsed parsed;
    code = protocol_of(version).parse_request(packet, parsed);
    return parsed;
}

// What one role builds, the other role reads back unchanged.
void round_trips(ByteReader& in) {
    const uint32_t id = in.u32(), reserve = in.u32();
    const uint16_t pid = in.u16(), vid = in.u16();
    const DevId dev(id, pid, vid, reserve);
    const uint32_t value = in.u32(), resp_len = in.u32();
    const Bytes data = in.bytes(in.u16() % 600);
    unsigned int code = 0;

    // Version 3: command request, command, open and error replies, enumeration.
    {
        const BridgeProtocol v3 = protocol_of(3);
        const Parsed request = parse_request(3, v3.create_cmd_request(dev, &data, resp_len), code);
        FUZZ_EXPECT(code == KORVEX_OK);
        FUZZ_EXPECT(request.body == data && request.dev == dev &&
                    request.response_length == resp_len);

        Reply reply = parse_reply(3, v3.create_server_response(253, value, &dev, &data));
        FUZZ_EXPECT(reply.code == KORVEX_OK && reply.parsed.type == 253 &&
                    reply.parsed.body == data);
        reply = parse_reply(3, v3.create_server_response(255, value, &dev, nullptr));
        FUZZ_EXPECT(reply.code == KORVEX_OK && reply.parsed.type == 255 && reply.result == value);
        reply = parse_reply(3, v3.create_server_response(250, value, nullptr, nullptr));
        if (value == 0)  // an error reply that names no error is refused, not taken for success
            FUZZ_EXPECT(reply.code == KORVEX_ERR_INVALID_PACKET);
        else
            FUZZ_EXPECT(reply.code == KORVEX_OK && reply.result == value &&
                        v3.error_of(PT_V3_COMMAND, reply.parsed) == value);

        std::vector<DevId> devices;
        Bytes identities;
        for (size_t i = 0; i + 4 <= data.size() && devices.size() < 40; i += 4) {
            const DevId d(data[i], data[i + 1], data[i + 2], data[i + 3] * value);
            devices.push_back(d);
            FieldWriter(identities).identity(d);
        }
        reply = parse_reply(3, v3.create_enum_response(devices));
        FUZZ_EXPECT(reply.code == KORVEX_OK && reply.parsed.type == 252 &&
                    reply.result == devices.size() && reply.parsed.body == identities);
    }

    // Version 2: the command request splits off the code; the reply leads with the value.
    {
        const BridgeProtocol v2 = protocol_of(2);
        const Parsed request = parse_request(2, v2.create_cmd_request(dev, &data, resp_len), code);
        if (data.size() < WORD_SIZE) {
            FUZZ_EXPECT(code == KORVEX_ERR_INVALID_FORMAT);
        } else {
            FUZZ_EXPECT(code == KORVEX_OK && request.dev == DevId(dev.id(), 0, 0, 0) &&
                        request.response_length == resp_len - 4);
            FUZZ_EXPECT(request.code == Bytes(data.begin(), data.begin() + 4) &&
                        request.body == Bytes(data.begin() + 4, data.end()));
        }

        Bytes expected;
        FieldWriter(expected).word(value).bytes(data);
        Reply reply = parse_reply(2, v2.create_server_response(253, value, &dev, &data));
        FUZZ_EXPECT(reply.code == KORVEX_OK && reply.parsed.type == 253 &&
                    reply.parsed.body == expected);
        reply = parse_reply(2, v2.create_server_response(254, value, &dev, nullptr));
        FUZZ_EXPECT(reply.code == KORVEX_OK && reply.parsed.type == 254 && reply.result == value);
    }

    // Version 1: request and reply of a command share one layout.
    {
        const Bytes request = protocol_of(1).create_cmd_request(dev, &data, resp_len);
        const Parsed as_request = parse_request(1, request, code);
        FUZZ_EXPECT(code == KORVEX_OK && as_request.type == 0 && as_request.body == data);
        const Reply as_reply = parse_reply(1, request);
        FUZZ_EXPECT(as_reply.code == KORVEX_OK && as_reply.parsed.type == 0 &&
                    as_reply.parsed.body == data);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);

    fuzz::CheckedWriter built;
    for (int i = 0; i < MAX_STEPS && !in.empty() && built.step(in); ++i) {
    }
    const Bytes packet = built.packet();
    for (unsigned int version : {1u, 2u, 3u}) parse_both_roles(version, packet);

    fuzz::CheckedReader reader(packet);
    for (int i = 0; i < MAX_STEPS && !in.empty() && reader.step(in); ++i) {
    }

    round_trips(in);
    return 0;
}
