/*
 * Builds and parses version 2 packets for both ends of the bridge. A command request carries,
 * after the 24-byte header, the 4-byte command code, the response length less 4 and then the
 * remaining request bytes. Parsing goes through get_spec_data, which picks the client or the
 * server parser by the role given at construction. The server parser leaves the response length in
 * _result, and get_data_from_request copies it out.
 */
#include "protocol2.h"

#include "bvector.h"

const _sm_t Protocol2::_cmd_schemas[] = {
    {3, "v_p_0_d_0_0_x"}, {253, "v_p_0_d_0_0_x"}, {1, "v_p_0_d_0_0"}, {255, "v_p_0_d_0_0_b"},
    {2, "v_p_0_d_0_0"},   {254, "v_p_0_d_0_0_b"}, {0, nullptr},
};

Protocol2::Protocol2(unsigned int* last_error, bool is_server) : AProtocol(last_error, is_server) {}

std::vector<unsigned char> Protocol2::create_client_request(
    unsigned int type, const DevId& dev, unsigned int word3,
    const std::vector<unsigned char>* data) {
    return create_client_request(type, dev.id(), word3, data);
}

// word3 is dropped, and data is written for PT_COMMAND alone; with another type the packet is the
// header by itself.
std::vector<unsigned char> Protocol2::create_client_request(
    unsigned int type, unsigned int number, unsigned int /*word3*/,
    const std::vector<unsigned char>* data) {
    MBuf packet = packet_buffer(data ? data->size() : 0);
    write_short_header(packet, version(), type, number);
    if (type == PT_COMMAND) write_bytes(packet, data);
    return packet_bytes(packet);
}

std::vector<unsigned char> Protocol2::create_cmd_request(const DevId& dev, unsigned int,
                                                         const std::vector<unsigned char>* data,
                                                         unsigned int resp_len) {
    // Without a whole command code there is nothing to split, so a bare header goes out, which
    // get_server_data rejects with KVX_ERR_INVALID_FORMAT.
    if (!data || data->size() < _VREL_CID_SIZE)
        return create_client_request(PT_COMMAND, dev, 0, nullptr);
    // With 10 bytes of data and resp_len 16, the body is the 4-byte code, the word 12 and the
    // other 6 bytes, 14 in all.
    std::vector<unsigned char> body(data->begin(), data->begin() + _VREL_CID_SIZE);
    // The server expects the length without the command code; it wraps for short lengths.
    add_uint32_2_bvector(body, resp_len - static_cast<unsigned int>(_VREL_CID_SIZE));
    body.insert(body.end(), data->begin() + _VREL_CID_SIZE, data->end());
    return create_client_request(PT_COMMAND, dev, 0, &body);
}

bool Protocol2::get_spec_data(MBuf& packet, std::vector<unsigned char>& extra,
                              std::vector<unsigned char>& body, unsigned int type) {
    return _is_server ? get_server_data(packet, extra, body, type)
                      : get_client_data(packet, body, type);
}

bool Protocol2::get_client_data(MBuf& packet, std::vector<unsigned char>& body, unsigned int type) {
    switch (type) {
        case PT_COMMAND_REPLY:
            return parse_rest_reply(packet, body);
        case KVX_PT_CLOSE_REPLY:
        case KVX_PT_OPEN_REPLY:
            return parse_word_reply(packet);
        default:
            set_last_error(KVX_ERR_INVALID_PACKET);
            return false;
    }
}

bool Protocol2::get_server_data(MBuf& packet, std::vector<unsigned char>& code,
                                std::vector<unsigned char>& body, unsigned int type) {
    switch (type) {
        case KVX_PT_OPEN:
        case KVX_PT_CLOSE:
            return require_header_end(packet);
        case PT_COMMAND: {
            // Four header words are read by now, so 8 more bytes end the header; the size check
            // must come before 4 bytes are copied from cur_data().
            if (packet.mseek(8) || packet.restOfSize(-1) < _VREL_CID_SIZE) {
                set_last_error(KVX_ERR_INVALID_FORMAT);
                return false;
            }
            code.assign(packet.cur_data(), packet.cur_data() + _VREL_CID_SIZE);
            packet.mseek(static_cast<int>(_VREL_CID_SIZE));
            Hex32 length;
            packet >> length;
            // _result takes the length back to get_data_from_request, as there is no parameter for
            // it here.
            _result = length;
            body = packet.to_vector(true);
            return check_whole(packet);
        }
        default:
            set_last_error(KVX_ERR_INVALID_PACKET);
            return false;
    }
}

std::vector<unsigned char> Protocol2::create_server_response(
    unsigned int type, unsigned int value, const DevId* dev,
    const std::vector<unsigned char>* data) {
    // Each reply names a device number, so a null dev yields an empty vector and no packet.
    if (!dev) return {};
    const bool with_data = type == PT_COMMAND_REPLY;
    MBuf packet = packet_buffer(with_data && data ? data->size() : 0);
    write_short_header(packet, version(), type, dev->id());
    packet << Hex32(value);
    if (with_data) write_bytes(packet, data);
    return packet_bytes(packet);
}

bool Protocol2::get_data_from_request(MBuf& packet, std::vector<unsigned char>& code,
                                      std::vector<unsigned char>& payload, DevId& dev,
                                      unsigned int& resp_len) {
    payload.clear();
    // Reset first, so that a length left by an earlier command cannot come back as this request's
    // resp_len.
    _result = 0;
    resp_len = 0;
    Hex32 version, type, word3, number;
    packet >> version >> type >> word3 >> number;
    dev = DevId(number, 0, 0, 0);
    // A short header is a format error whatever its type field would have said.
    if (!check_whole(packet)) return false;
    if (!get_spec_data(packet, code, payload, type)) return false;
    resp_len = _result;
    return check_whole(packet);
}
