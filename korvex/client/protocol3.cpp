/*
 * Builds and parses version 3 packets for both ends of the bridge, with a 12-byte device identity
 * inside the 32-byte header. get_spec_data picks the client or the server parser by the role given
 * at construction; the command and enumerate parsers start just after the identity, 8 bytes before
 * the header ends. In the server role get_data_from_request reads the header up to that point,
 * lets the parser take the body, then reads the response length itself.
 */
#include "protocol3.h"

#include "bvector.h"

// Requests stand beside their replies, as 5 with 251 and 3 with 253. The enumerate and version
// rows have three zeros where the others have I, as those packets name no device.
const _sm_t Protocol3::_cmd_schemas[] = {
    {5, "v_p_0_0_0_0_0_0"},     {251, "v_p_0_0_0_0_0_0_u"}, {3, "v_p_0_I_0_0_l_u"},
    {253, "v_p_0_I_0_0_l"},     {1, "v_p_0_I_0_0"},         {255, "v_p_0_I_0_0_b"},
    {2, "v_p_0_I_0_0"},         {254, "v_p_0_I_0_0_b"},     {4, "v_p_0_0_0_0_0_0"},
    {252, "v_p_0_0_0_0_0_0_x"}, {250, "v_p_0_I_0_0_u"},     {0, nullptr},
};

namespace {

// The version is at offset 0, the type at 4, word3 at 8, the identity at 12 to 23, and two zero
// words fill the header up to 32. A null dev gives a zero identity.
void write_header(MBuf& packet, unsigned int version, unsigned int type, unsigned int word3,
                  const DevId* dev) {
    packet << Hex32(version) << Hex32(type) << Hex32(word3) << HexIDev3(dev, false) << Hex32(0u)
           << Hex32(0u);
}

}  // namespace

Protocol3::Protocol3(unsigned int* last_error, bool is_server) : AProtocol(last_error, is_server) {}

std::vector<unsigned char> Protocol3::create_client_request(
    unsigned int type, const DevId& dev, unsigned int word3,
    const std::vector<unsigned char>* data) {
    // For other types dev is ignored and zeros take its place, which is why the version and
    // enumerate requests can pass an empty DevId().
    const bool for_device = type == KVX_PT_OPEN || type == KVX_PT_CLOSE || type == PT_COMMAND;
    MBuf packet = packet_buffer(data ? data->size() : 0);
    write_header(packet, version(), type, word3, for_device ? &dev : nullptr);
    if (type == PT_COMMAND) write_bytes(packet, data);
    return packet_bytes(packet);
}

std::vector<unsigned char> Protocol3::create_version_request(unsigned int) {
    return create_client_request(PT_VERSION, DevId(), 0, nullptr);
}

std::vector<unsigned char> Protocol3::create_enum_request(unsigned int) {
    return create_client_request(PT_ENUM, DevId(), 0, nullptr);
}

std::vector<unsigned char> Protocol3::create_cmd_request(const DevId& dev, unsigned int,
                                                         const std::vector<unsigned char>* data,
                                                         unsigned int resp_len) {
    std::vector<unsigned char> body;
    const size_t size = data ? data->size() : 0;
    // A request too long for the length word would not describe itself.
    if (size > 0xFFFFFFFFu) return {};
    // A 6-byte request with resp_len 10 becomes the word 6, the 6 bytes and the word 10, 14 bytes
    // after the header. get_server_data relies on this order: it counts the last 4 bytes as the
    // response length.
    add_uint32_2_bvector(body, static_cast<unsigned int>(size));
    if (data) body.insert(body.end(), data->begin(), data->end());
    add_uint32_2_bvector(body, resp_len);
    return create_client_request(PT_COMMAND, dev, 0, &body);
}

bool Protocol3::translate_response(unsigned int type, const std::vector<unsigned char>& bytes) {
    // The bytes of an error reply are not translated; the caller gets false and
    // KVX_ERR_DEVICE_LOST, whatever they hold.
    if (type == PT_ERROR_REPLY) {
        set_last_error(KVX_ERR_DEVICE_LOST);
        return false;
    }
    return AProtocol::translate_response(type, bytes);
}

bool Protocol3::get_spec_data(MBuf& packet, std::vector<unsigned char>&,
                              std::vector<unsigned char>& body, unsigned int type) {
    return _is_server ? get_server_data(packet, body, type) : get_client_data(packet, body, type);
}

bool Protocol3::get_client_data(MBuf& packet, std::vector<unsigned char>& body, unsigned int type) {
    switch (type) {
        case PT_ENUM_REPLY:
            return parse_enum_reply(packet, body);
        case PT_COMMAND_REPLY:
            return parse_command_reply(packet, body);
        case PT_ERROR_REPLY:
            if (!parse_word_reply(packet)) return false;
            // An error that carries no error would pass for success with an empty answer.
            if (_result == 0) {
                set_last_error(KVX_ERR_INVALID_PACKET);
                return false;
            }
            // The code from the wire becomes the last error, yet the result is true, which here
            // means only that the packet was well formed.
            set_last_error(_result);
            return true;
        case PT_VERSION_REPLY:
        case KVX_PT_CLOSE_REPLY:
        case KVX_PT_OPEN_REPLY:
            return parse_word_reply(packet);
        // Unknown types are a format error in this version, not 13.
        default:
            set_last_error(KVX_ERR_INVALID_FORMAT);
            return false;
    }
}

bool Protocol3::parse_enum_reply(MBuf& packet, std::vector<unsigned char>& body) {
    packet.mseek(8);
    Hex32 count;
    packet >> count;
    _result = count;
    // Stop at the first shortage: the count comes from the wire and can be anything.
    for (unsigned int i = 0; i < _result && !packet.wasBroken(); ++i) {
        HexIDev3 identity;
        packet >> identity;
        // Checked before appending, so a record cut short adds nothing to body; whole records
        // before it stay there although the call then fails.
        if (packet.wasBroken()) break;
        add_dev_id_bvector_net_order(body, identity.toDevId().to_korvex_device_t());
    }
    return check_whole(packet);
}

bool Protocol3::parse_command_reply(MBuf& packet, std::vector<unsigned char>& body) {
    packet.mseek(8);
    Hex32 length;
    packet >> length;
    // The match must be exact: with 6 bytes left, a length of 5 fails just as 7 does, so trailing
    // bytes are not accepted.
    if (packet.wasBroken() || length != packet.restOfSize(-1)) {
        set_last_error(KVX_ERR_INVALID_FORMAT);
        return false;
    }
    body = packet.to_vector(true);
    return true;
}

bool Protocol3::get_server_data(MBuf& packet, std::vector<unsigned char>& body, unsigned int type) {
    switch (type) {
        case KVX_PT_OPEN:
        case KVX_PT_CLOSE:
        case PT_ENUM:
        case PT_VERSION:
            return require_header_end(packet);
        case PT_COMMAND: {
            packet.mseek(8);
            Hex32 length;
            packet >> length;
            const size_t rest = packet.restOfSize(-1);
            // The request bytes are followed by the response length word.
            if (packet.wasBroken() || rest < 4 || length != rest - 4) {
                set_last_error(KVX_ERR_INVALID_FORMAT);
                return false;
            }
            body.assign(packet.cur_data(), packet.cur_data() + length);
            // Leaves the cursor on the response length word, which get_data_from_request reads
            // next.
            packet.mseek(static_cast<int>(static_cast<unsigned int>(length)));
            return true;
        }
        default:
            set_last_error(KVX_ERR_INVALID_PACKET);
            return false;
    }
}

std::vector<unsigned char> Protocol3::create_server_response(
    unsigned int type, unsigned int value, const DevId* dev,
    const std::vector<unsigned char>* data) {
    const size_t size = data ? data->size() : 0;
    if (size > 0xFFFFFFFFu) return {};
    MBuf packet = packet_buffer(size);
    write_header(packet, version(), type, 0, dev);
    switch (type) {
        case PT_ERROR_REPLY:
        case KVX_PT_CLOSE_REPLY:
        case KVX_PT_OPEN_REPLY:
            packet << Hex32(value);
            break;
        case PT_VERSION_REPLY:
            packet << Hex32(version());
            break;
        case PT_ENUM_REPLY:
            // data must hold whole identities, since the count is a plain division: 36 bytes give
            // 3. parse_enum_reply stops at the count and does not read the zero word that follows
            // them.
            packet << Hex32(static_cast<unsigned int>(size / IDENTITY_SIZE));
            write_bytes(packet, data);
            packet << Hex32(0u);
            break;
        case PT_COMMAND_REPLY:
            packet << Hex32(static_cast<unsigned int>(size));
            write_bytes(packet, data);
            break;
        default:
            break;
    }
    return packet_bytes(packet);
}

std::vector<unsigned char> Protocol3::create_enum_response(const std::vector<DevId>& devices) {
    std::vector<unsigned char> data;
    data.reserve(devices.size() * IDENTITY_SIZE);
    for (const DevId& dev : devices) add_dev_id_bvector_net_order(data, dev.to_korvex_device_t());
    return create_server_response(PT_ENUM_REPLY, 0, nullptr, &data);
}

bool Protocol3::get_data_from_request(MBuf& packet, std::vector<unsigned char>& payload, DevId& dev,
                                      unsigned int& resp_len) {
    payload.clear();
    _result = 0;
    resp_len = 0;
    Hex32 version, type, word3;
    HexIDev3 identity;
    // Takes 24 of the 32 header bytes; the command parser skips the other 8.
    packet >> version >> type >> word3 >> identity;
    dev = identity.toDevId();
    // A short header is a format error whatever its type field would have said.
    if (!check_whole(packet)) return false;
    std::vector<unsigned char> unused;
    if (!get_spec_data(packet, unused, payload, type)) return false;
    Hex32 length;
    packet >> length;
    resp_len = length;
    return check_whole(packet);
}
