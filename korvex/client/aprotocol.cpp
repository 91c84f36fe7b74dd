/*
 * Holds the steps that building packets and parsing replies have in common. A reply enters through
 * get_data_from_quorl_callback, which reads the header and passes the remainder to get_spec_data;
 * translate_response then judges the number left in _result, so it has to run afterwards. Parsing
 * failures store an error code and return false, while failed builds yield an empty vector.
 */
#include "aprotocol.h"

#include <climits>

namespace {

// Room for the longest header (32 bytes) and the words around a payload.
constexpr size_t header_room = 64;
constexpr size_t word_size = 4;
constexpr int zero_words_size = 8;

}  // namespace

AProtocol::AProtocol(unsigned int* last_error, bool is_server)
    : _is_server(is_server), _last_error(last_error) {}

std::vector<unsigned char> AProtocol::create_open_request(const DevId& dev, unsigned int) {
    return create_client_request(KVX_PT_OPEN, dev, 0, nullptr);
}

std::vector<unsigned char> AProtocol::create_close_request(const DevId& dev, unsigned int) {
    return create_client_request(KVX_PT_CLOSE, dev, 0, nullptr);
}

bool AProtocol::translate_response(unsigned int, const std::vector<unsigned char>&) {
    // Only exactly 1 counts as success; the 0 set at the start of each reply therefore means
    // failure until a parser stores something else.
    return _result == 1;
}

std::vector<unsigned char> AProtocol::create_version_request(unsigned int) {
    return {};
}

std::vector<unsigned char> AProtocol::create_enum_request(unsigned int) {
    return {};
}

bool AProtocol::get_data_from_quorl_callback(MBuf& packet, std::vector<unsigned char>& extra,
                                             std::vector<unsigned char>& body, unsigned int& type) {
    extra.clear();
    body.clear();
    _result = 0;
    Hex32 version, packet_type, word3;
    packet >> version >> packet_type >> word3;
    // The identity is read only to move past it, and its form must match the protocol, or
    // everything after it is read from the wrong place.
    if (is_device_id_extended()) {
        HexIDev3 identity;
        packet >> identity;
    } else {
        Hex32 number;
        packet >> number;
    }
    // One check covers all the header reads above, before their values are used.
    if (!check_whole(packet)) return false;
    if (!get_spec_data(packet, extra, body, packet_type)) return false;
    // Set last, so the caller's type is untouched when parsing fails.
    type = packet_type;
    return true;
}

unsigned int AProtocol::get_version_of_cmd(const std::vector<unsigned char>& packet) {
    // Uses only the last byte of the first four-byte word; a shorter packet gives 0.
    return packet.size() < 4 ? 0 : packet[3];
}

unsigned int AProtocol::get_pckt_of_cmd(const std::vector<unsigned char>& packet) {
    // The type is the second word, so eight bytes must exist before the buffer is laid over bytes
    // 4 to 7.
    if (packet.size() < 8) return 0;
    MBuf buf(packet.data() + 4, 4, true);
    Hex32 type;
    buf >> type;
    return type;
}

void AProtocol::set_last_error(unsigned int code) {
    if (_last_error) *_last_error = code;
}

MBuf AProtocol::packet_buffer(size_t payload_len) {
    // An impossible size gives an empty buffer, so the build fails instead of wrapping.
    if (payload_len > static_cast<size_t>(INT_MAX) - header_room) return MBuf(0, false);
    return MBuf(static_cast<int>(header_room + payload_len), false);
}

std::vector<unsigned char> AProtocol::packet_bytes(const MBuf& packet) {
    if (packet.wasBroken()) return {};
    return packet.to_vector(false);
}

void AProtocol::write_bytes(MBuf& packet, const std::vector<unsigned char>* data) {
    // Null and empty data both mean no payload and write nothing.
    if (data && !data->empty()) packet.memwrite(data->data(), data->size());
}

void AProtocol::write_short_header(MBuf& packet, unsigned int version, unsigned int type,
                                   unsigned int number) {
    // The first four words follow the order in which replies are read when the device id is not
    // extended; the last two fill zero_words_size bytes.
    packet << Hex32(version) << Hex32(type) << Hex32(0u) << Hex32(number) << Hex32(0u) << Hex32(0u);
}

bool AProtocol::parse_word_reply(MBuf& packet) {
    // Exactly one word must remain, so both a short reply and one with trailing bytes are refused.
    if (packet.mseek(zero_words_size) || packet.restOfSize(-1) != word_size) {
        set_last_error(KVX_ERR_INVALID_FORMAT);
        return false;
    }
    Hex32 word;
    packet >> word;
    _result = word;
    return true;
}

bool AProtocol::parse_rest_reply(MBuf& packet, std::vector<unsigned char>& body) {
    // Unlike parse_word_reply, this demands no particular length, only that the seek and the size
    // query succeed.
    if (packet.mseek(zero_words_size) || packet.restOfSize(-1) == static_cast<size_t>(-1)) {
        set_last_error(KVX_ERR_INVALID_FORMAT);
        return false;
    }
    body = packet.to_vector(true);
    return true;
}

bool AProtocol::require_header_end(const MBuf& packet) {
    // Only a minimum is required, since a payload may follow; the read position is not moved.
    if (packet.restOfSize(-1) < static_cast<size_t>(zero_words_size)) {
        set_last_error(KVX_ERR_INVALID_FORMAT);
        return false;
    }
    return true;
}

bool AProtocol::check_whole(const MBuf& packet) {
    if (!packet.wasBroken()) return true;
    set_last_error(KVX_ERR_INVALID_FORMAT);
    return false;
}
