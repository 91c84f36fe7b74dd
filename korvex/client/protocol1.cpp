/*
 * Builds and parses version 1 packets for either end of a link, the role being fixed at
 * construction. Builders write a short header into a buffer sized for the payload and append what
 * the type calls for. Parsing runs through get_spec_data, which chooses the client or server
 * branch; results go to _result or the body, and an unexpected type is recorded as an error. Both
 * enumeration packets depart from the common layout, so their builders and parsers have to change
 * together.
 */
#include "protocol1.h"

#include "bvector.h"

// The null string ends the table. Its type 0 also belongs to the first entry, so a search must
// stop on the string and not on the type.
const _sm_t Protocol1::_cmd_schemas[] = {
    {0, "v_p_0_d_0_0_x"}, {1, "v_p_0_d_0_0"},     {255, "v_p_0_d_0_0_b"},
    {2, "v_p_0_d_0_0"},   {254, "v_p_0_d_0_0_b"}, {3, "v_p_0_0_0_0_0"},
    {253, "v_p_0_u_x"},   {4, "v_p_0_d_0_0"},     {0, nullptr},
};

Protocol1::Protocol1(unsigned int* last_error, bool is_server) : AProtocol(last_error, is_server) {}

std::vector<unsigned char> Protocol1::create_client_request(
    unsigned int type, const DevId& dev, unsigned int word3,
    const std::vector<unsigned char>* data) {
    // Only the numeric id of the device goes into the packet.
    return create_client_request(type, dev.id(), word3, data);
}

std::vector<unsigned char> Protocol1::create_client_request(
    unsigned int type, unsigned int number, unsigned int /*word3*/,
    const std::vector<unsigned char>* data) {
    MBuf packet = packet_buffer(data ? data->size() : 0);
    write_short_header(packet, version(), type, number);
    if (type == PT_COMMAND) write_bytes(packet, data);
    // get_server_data expects this extra word and rejects an enumerate request without it.
    if (type == PT_ENUM) packet << Hex32(0u);
    return packet_bytes(packet);
}

std::vector<unsigned char> Protocol1::create_enum_request(unsigned int) {
    // An enumeration addresses no device, so the number is 0.
    return create_client_request(PT_ENUM, 0u, 0, nullptr);
}

std::vector<unsigned char> Protocol1::create_cmd_request(const DevId& dev, unsigned int,
                                                         const std::vector<unsigned char>* data,
                                                         unsigned int) {
    // The timeout and the expected reply length are dropped, since the request builder writes
    // neither.
    return create_client_request(PT_COMMAND, dev, 0, data);
}

bool Protocol1::get_spec_data(MBuf& packet, std::vector<unsigned char>&,
                              std::vector<unsigned char>& body, unsigned int type) {
    // The role matters because a command has the same type in both directions, while open, close
    // and enumerate have separate reply types.
    return _is_server ? get_server_data(packet, body, type) : get_client_data(packet, body, type);
}

bool Protocol1::get_client_data(MBuf& packet, std::vector<unsigned char>& body, unsigned int type) {
    switch (type) {
        case PT_ENUM_REPLY:
            return parse_enum_reply(packet, body);
        case KVX_PT_CLOSE_REPLY:
        case KVX_PT_OPEN_REPLY:
            return parse_word_reply(packet);
        case PT_COMMAND:
            return parse_rest_reply(packet, body);
        case PT_DEVICE_LOST:
            // Returning false here makes the exchange that receives this packet fail with this
            // code.
            set_last_error(KVX_ERR_DEVICE_LOST);
            return false;
        default:
            set_last_error(KVX_ERR_INVALID_PACKET);
            return false;
    }
}

// The count stands where other packets have the device number, and the records start
// right after it, so the reply has only 16 header bytes.
bool Protocol1::parse_enum_reply(MBuf& packet, std::vector<unsigned char>& body) {
    // create_server_response puts the count at bytes 12 to 15, so stepping back 4 from offset 16
    // lands on it.
    packet.mseek(-4);
    Hex32 count;
    packet >> count;
    _result = count;
    // Stop at the first shortage: the count comes from the wire and can be anything.
    for (unsigned int i = 0; i < _result && !packet.wasBroken(); ++i) {
        // The low byte comes first, as create_enum_response writes it.
        Hex32 number(0, true);
        packet >> number;
        packet.mseek(ENUM_RECORD_SKIP);
        // Tested before the append, so a record cut short adds nothing. With a count of 5 and only
        // two full records, body gets two entries and check_whole then sees the broken mark.
        if (packet.wasBroken()) break;
        // A record supplies only the number, so the other three parts of the identity are zero.
        add_dev_id_bvector_net_order(body, DevId(number, 0, 0, 0).to_korvex_device_t());
    }
    return check_whole(packet);
}

bool Protocol1::get_server_data(MBuf& packet, std::vector<unsigned char>& body, unsigned int type) {
    switch (type) {
        case KVX_PT_OPEN:
        case KVX_PT_CLOSE:
            return require_header_end(packet);
        case PT_ENUM: {
            // The enumerate request has one more zero word after the header.
            Hex32 zero;
            // After the four words read by get_data_from_request the cursor is at 16, so this
            // skips to offset 24. The word there has to be present, but its value is not compared.
            packet.mseek(8);
            packet >> zero;
            return check_whole(packet);
        }
        case PT_COMMAND:
            return parse_rest_reply(packet, body);
        default:
            set_last_error(KVX_ERR_INVALID_PACKET);
            return false;
    }
}

std::vector<unsigned char> Protocol1::create_server_response(
    unsigned int type, unsigned int value, const DevId* dev,
    const std::vector<unsigned char>* data) {
    // Without a device the header carries number 0.
    const unsigned int number = dev ? dev->id() : 0u;
    const size_t size = data ? data->size() : 0;
    switch (type) {
        case PT_COMMAND: {
            MBuf packet = packet_buffer(size);
            write_short_header(packet, version(), type, number);
            write_bytes(packet, data);
            return packet_bytes(packet);
        }
        case KVX_PT_CLOSE_REPLY:
        case KVX_PT_OPEN_REPLY: {
            MBuf packet = packet_buffer(0);
            write_short_header(packet, version(), type, number);
            packet << Hex32(value);
            return packet_bytes(packet);
        }
        case PT_ENUM_REPLY: {
            // The count takes the place of the device number and the records follow at once.
            const size_t count = size / ENUM_RECORD_SIZE;
            // The count field has 32 bits; a larger count gives an empty packet instead of a
            // truncated number. The division above has already dropped a trailing partial record.
            if (count > 0xFFFFFFFFu) return {};
            MBuf packet = packet_buffer(count * ENUM_RECORD_SIZE);
            packet << Hex32(version()) << Hex32(type) << Hex32(0u)
                   << Hex32(static_cast<unsigned int>(count));
            // A count above zero implies that data is not null.
            if (count > 0) packet.memwrite(data->data(), count * ENUM_RECORD_SIZE);
            return packet_bytes(packet);
        }
        default: {
            // Other types get a bare header; value and data are not used.
            MBuf packet = packet_buffer(0);
            write_short_header(packet, version(), type, number);
            return packet_bytes(packet);
        }
    }
}

std::vector<unsigned char> Protocol1::create_enum_response(const std::vector<DevId>& devices) {
    std::vector<unsigned char> records;
    records.reserve(devices.size() * ENUM_RECORD_SIZE);
    for (const DevId& dev : devices) {
        const unsigned int number = dev.id();
        // Writes the low byte first: 0x00010002 becomes 02 00 01 00.
        for (int shift = 0; shift < 32; shift += 8)
            records.push_back(static_cast<unsigned char>(number >> shift));
        // The padding completes the record. ENUM_RECORD_SIZE has to equal 4 plus ENUM_RECORD_SKIP,
        // or the count derived from the size would not match the number of devices.
        records.insert(records.end(), static_cast<size_t>(ENUM_RECORD_SKIP),
                       static_cast<unsigned char>(0));
    }
    return create_server_response(PT_ENUM_REPLY, 0, nullptr, &records);
}

bool Protocol1::get_data_from_request(MBuf& packet, std::vector<unsigned char>& payload,
                                      DevId& dev) {
    // Cleared first, so a failed parse leaves nothing from an earlier request in payload or
    // _result.
    payload.clear();
    _result = 0;
    Hex32 version, type, word3, number;
    packet >> version >> type >> word3 >> number;
    // Assigned before the check, so dev is overwritten even when the header turns out to be short.
    dev = DevId(number, 0, 0, 0);
    // A short header is a format error whatever its type field would have said.
    if (!check_whole(packet)) return false;
    std::vector<unsigned char> unused;
    return get_spec_data(packet, unused, payload, type);
}
