// Bridge packets from MBuf operation sequences. The input is a script: operations that
// build a packet in a writable buffer (checked against a model as they run), then the
// packet through every parser of both roles, then more operations reading it back from a
// read-only buffer, and last the builders' own packets parsed back by the other role.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "expect.h"
#include "bvector.h"
#include "mbuf_script.h"
#include "protocol1.h"
#include "protocol2.h"
#include "protocol3.h"

namespace {

using Bytes = std::vector<unsigned char>;
using fuzz::ByteReader;

constexpr int MAX_STEPS = 512;

// The received packet through one version's reply parser in both roles.
template <class Protocol>
void parse_both_roles(const Bytes& packet) {
    for (bool server : {false, true}) {
        unsigned int error = 0;
        Protocol p(&error, server);
        MBuf buffer(packet.data(), packet.size(), true);
        Bytes extra, body;
        unsigned int type = 0;
        if (p.get_data_from_quorl_callback(buffer, extra, body, type)) {
            // A parse hands on only bytes the packet had.
            FUZZ_EXPECT(body.size() <= packet.size() && extra.size() <= packet.size());
            p.translate_response(type, body);
        } else {
            FUZZ_EXPECT(error != 0);  // a refusal always names its reason
        }
    }
}

void match_all(const _sm_t* table, unsigned int version, const Bytes& packet) {
    const DevId dev(7, 0, 0, 0);
    for (; table->schema; ++table)
        table->is_match(packet.data(), static_cast<int>(packet.size()), version, dev);
}

void parse_everywhere(const Bytes& packet) {
    parse_both_roles<Protocol1>(packet);
    parse_both_roles<Protocol2>(packet);
    parse_both_roles<Protocol3>(packet);

    unsigned int error = 0;
    Bytes code, payload;
    DevId dev;
    unsigned int resp_len = 0;
    MBuf v2(packet.data(), packet.size(), true);
    if (!Protocol2(&error, true).get_data_from_request(v2, code, payload, dev, resp_len))
        FUZZ_EXPECT(error != 0);
    error = 0;
    MBuf v3(packet.data(), packet.size(), true);
    if (!Protocol3(&error, true).get_data_from_request(v3, payload, dev, resp_len))
        FUZZ_EXPECT(error != 0);

    match_all(Protocol1::_cmd_schemas, 1, packet);
    match_all(Protocol2::_cmd_schemas, 2, packet);
    match_all(Protocol3::_cmd_schemas, 3, packet);
}

struct Parsed {
    bool ok = false;
    unsigned int error = 0, type = 0, result = 0;
    Bytes body;
};

template <class Protocol>
Parsed parse_reply(const Bytes& packet, bool server) {
    Parsed out;
    Protocol p(&out.error, server);
    MBuf buffer(packet.data(), packet.size(), true);
    Bytes extra;
    out.ok = p.get_data_from_quorl_callback(buffer, extra, out.body, out.type);
    out.result = p.get_result_error();
    return out;
}

// What one role builds, the other role reads back unchanged.
void round_trips(ByteReader& in) {
    const uint32_t id = in.u32(), reserve = in.u32();
    const uint16_t pid = in.u16(), vid = in.u16();
    const DevId dev(id, pid, vid, reserve);
    const uint32_t value = in.u32(), resp_len = in.u32();
    const Bytes data = in.bytes(in.u16() % 600);
    unsigned int error = 0;

    // Version 3: command request, command, open and error replies, enumeration.
    {
        Protocol3 client(&error, false), server(&error, true);
        const Bytes request = client.create_cmd_request(dev, 0, &data, resp_len);
        MBuf buffer(request.data(), request.size(), true);
        Bytes payload;
        DevId got;
        unsigned int got_len = 0;
        FUZZ_EXPECT(server.get_data_from_request(buffer, payload, got, got_len));
        FUZZ_EXPECT(payload == data && got == dev && got_len == resp_len);

        Parsed reply =
            parse_reply<Protocol3>(server.create_server_response(253, value, &dev, &data), false);
        FUZZ_EXPECT(reply.ok && reply.type == 253 && reply.body == data);
        reply =
            parse_reply<Protocol3>(server.create_server_response(255, value, &dev, nullptr), false);
        FUZZ_EXPECT(reply.ok && reply.type == 255 && reply.result == value);
        reply = parse_reply<Protocol3>(server.create_server_response(250, value, nullptr, nullptr),
                                       false);
        if (value == 0)  // an error reply that names no error is refused, not taken for success
            FUZZ_EXPECT(!reply.ok && reply.error == KVX_ERR_INVALID_PACKET);
        else
            FUZZ_EXPECT(reply.ok && reply.result == value && reply.error == value);

        std::vector<DevId> devices;
        Bytes identities;
        for (size_t i = 0; i + 4 <= data.size() && devices.size() < 40; i += 4) {
            const DevId d(data[i], data[i + 1], data[i + 2], data[i + 3] * value);
            devices.push_back(d);
            add_dev_id_bvector_net_order(identities, d.to_korvex_device_t());
        }
        reply = parse_reply<Protocol3>(server.create_enum_response(devices), false);
        FUZZ_EXPECT(reply.ok && reply.type == 252 && reply.result == devices.size() &&
                    reply.body == identities);
    }

    // Version 2: the command request splits off the code; the reply leads with the value.
    {
        Protocol2 client(&error, false), server(&error, true);
        const Bytes request = client.create_cmd_request(dev, 0, &data, resp_len);
        MBuf buffer(request.data(), request.size(), true);
        Bytes code, payload;
        DevId got;
        unsigned int got_len = 0;
        error = 0;
        const bool ok = server.get_data_from_request(buffer, code, payload, got, got_len);
        if (data.size() < Protocol2::_VREL_CID_SIZE) {
            FUZZ_EXPECT(!ok && error == KVX_ERR_INVALID_FORMAT);
        } else {
            FUZZ_EXPECT(ok && got == DevId(dev.id(), 0, 0, 0) && got_len == resp_len - 4);
            FUZZ_EXPECT(code == Bytes(data.begin(), data.begin() + 4) &&
                        payload == Bytes(data.begin() + 4, data.end()));
        }

        Bytes expected;
        add_uint32_2_bvector(expected, value);
        expected.insert(expected.end(), data.begin(), data.end());
        Parsed reply =
            parse_reply<Protocol2>(server.create_server_response(253, value, &dev, &data), false);
        FUZZ_EXPECT(reply.ok && reply.type == 253 && reply.body == expected);
        reply =
            parse_reply<Protocol2>(server.create_server_response(254, value, &dev, nullptr), false);
        FUZZ_EXPECT(reply.ok && reply.type == 254 && reply.result == value);
    }

    // Version 1: request and reply of a command share one layout.
    {
        Protocol1 client(&error, false);
        const Bytes request = client.create_cmd_request(dev, 0, &data, resp_len);
        Parsed as_request = parse_reply<Protocol1>(request, true);
        FUZZ_EXPECT(as_request.ok && as_request.type == 0 && as_request.body == data);
        Parsed as_reply = parse_reply<Protocol1>(request, false);
        FUZZ_EXPECT(as_reply.ok && as_reply.type == 0 && as_reply.body == data);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);

    fuzz::CheckedMBuf built(in.u16() % 2048);
    for (int i = 0; i < MAX_STEPS && !in.empty() && built.step(in); ++i) {
    }
    // Either what was written or the whole block, as a receiver would be handed it.
    const MBuf& block = built.buffer();
    const Bytes packet = in.u8() & 1
                             ? Bytes(static_cast<const unsigned char*>(block),
                                     static_cast<const unsigned char*>(block) + block.capacity())
                             : block.to_vector(false);
    parse_everywhere(packet);

    fuzz::CheckedMBuf reader(packet, true);
    for (int i = 0; i < MAX_STEPS && !in.empty() && reader.step(in); ++i) {
    }

    round_trips(in);
    return 0;
}
