/*
 * Builds and parses the bridge's request and reply packets from a table per protocol version. The
 * table's rows, found by packet type and sender, give the Layout of a packet. create_request and
 * create_server_response write the header and then the fields of that layout; parse reads the
 * header and hands the rest to read_layout. Writers and reader switch over the same layouts, so a
 * change to one side needs its match on the other. Parsing returns a KORVEX code and fills a
 * Parsed, while builders return empty bytes when they make no packet.
 */
#include "bridge_protocol.h"

#include <new>

#include "korvex.h"

namespace {

constexpr size_t zero_words_size = 8;
constexpr size_t record_size = 180;  // version 1's enumeration
constexpr size_t record_skip = record_size - WORD_SIZE;
// The longest data a length word or a count describes.
constexpr size_t longest_described = 0xFFFFFFFFu;

// The layouts after the device part; out.type and out.dev are read already.
unsigned int read_layout(Layout layout, FieldReader& in, Parsed& out) {
    // number_records has no zero words after its count, so the short circuit must leave the cursor
    // where the first record starts.
    const bool header_whole = layout != Layout::number_records && in.skip(zero_words_size);
    switch (layout) {
        case Layout::header:
            return header_whole ? KORVEX_OK : KORVEX_ERR_INVALID_FORMAT;
        case Layout::word:
        case Layout::version_word:
        case Layout::error_word:
            // Exactly one word may remain: a longer packet is refused just like a shorter one.
            if (!header_whole || in.left() != WORD_SIZE || !in.word(out.value))
                return KORVEX_ERR_INVALID_FORMAT;
            // An error that carries no error would pass for success with an empty answer.
            if (layout == Layout::error_word && out.value == 0) return KORVEX_ERR_INVALID_PACKET;
            return KORVEX_OK;
        case Layout::device_lost:
            return KORVEX_ERR_DEVICE_LOST;
        case Layout::bytes:
        case Layout::word_and_bytes:
            if (!header_whole) return KORVEX_ERR_INVALID_FORMAT;
            // For word_and_bytes the leading word stays at the front of body and is not put into
            // out.value.
            out.body = in.rest();
            return KORVEX_OK;
        case Layout::zero_word: {
            unsigned int zero = 0;
            return header_whole && in.word(zero) ? KORVEX_OK : KORVEX_ERR_INVALID_FORMAT;
        }
        // Mirrors create_request: the command code, the response length without that code, then
        // the payload.
        case Layout::coded_request:
            if (!header_whole || !in.take(WORD_SIZE, out.code) || !in.word(out.response_length))
                return KORVEX_ERR_INVALID_FORMAT;
            out.body = in.rest();
            return KORVEX_OK;
        case Layout::sized_request: {
            unsigned int length = 0;
            // The request bytes are followed by the response length word.
            if (!header_whole || !in.word(length) || in.left() < WORD_SIZE ||
                length != in.left() - WORD_SIZE)
                return KORVEX_ERR_INVALID_FORMAT;
            // Neither read can fail after the check above. With 10 request bytes, 14 remain after
            // the length word, and 14 - 4 = 10 matches.
            in.take(length, out.body);
            in.word(out.response_length);
            return KORVEX_OK;
        }
        case Layout::sized_bytes: {
            unsigned int length = 0;
            if (!header_whole || !in.word(length) || length != in.left())
                return KORVEX_ERR_INVALID_FORMAT;
            out.body = in.rest();
            return KORVEX_OK;
        }
        case Layout::number_records:
            // The count stands where other packets have the device number, and the records
            // start right after it. It comes from the wire: stop at the first shortage.
            out.value = out.dev.id();
            // The number was a count, not a device, so it must not stay behind as one.
            out.dev = DevId();
            for (unsigned int i = 0; i < out.value; ++i) {
                unsigned int number = 0;
                if (!in.word_little_endian(number) || !in.skip(record_skip))
                    return KORVEX_ERR_INVALID_FORMAT;
                // Each 180-byte record shrinks to one identity with only the number set, so body
                // has the same form as after identity_records: two records, 360 bytes on the wire,
                // become 24.
                FieldWriter(out.body).identity(DevId(number, 0, 0, 0));
            }
            return KORVEX_OK;
        case Layout::identity_records:
            if (!header_whole || !in.word(out.value)) return KORVEX_ERR_INVALID_FORMAT;
            // The count comes from the wire, so the loop ends at the first identity that is not
            // there. The zero word that create_server_response puts after the last one is left
            // unread.
            for (unsigned int i = 0; i < out.value; ++i)
                if (!in.take(IDENTITY_SIZE, out.body)) return KORVEX_ERR_INVALID_FORMAT;
            return KORVEX_OK;
    }
    return KORVEX_ERR_INVALID_FORMAT;
}

}  // namespace

// A null dev gives a zero number or a default identity, so the header keeps its length: 24 bytes
// with a number, 32 with an identity.
void BridgeProtocol::write_header(FieldWriter& out, unsigned int type, const DevId* dev) const {
    out.word(version()).word(type).word(0);
    if (table_.header == HeaderForm::number)
        out.word(dev ? dev->id() : 0u);
    else
        out.identity(dev ? *dev : DevId());
    out.zeros(zero_words_size);
}

Bytes BridgeProtocol::create_request(unsigned int type, const DevId& dev, const Bytes* data,
                                     unsigned int resp_len) const {
    // A type without a row still gets a packet, but only a header: data and resp_len are then
    // ignored.
    const PacketRow* row = find_row(table_, type, Sender::client);
    const bool names_device = row ? row->names_device : table_.header == HeaderForm::number;
    const Layout layout = row ? row->layout : Layout::header;
    const size_t size = data ? data->size() : 0;
    // The length field is one word; a larger size would be cut by the cast below and no longer
    // match the bytes sent.
    if (layout == Layout::sized_request && size > longest_described) return {};
    Bytes packet;
    packet.reserve(header_size(table_) + 2 * WORD_SIZE + size);
    FieldWriter out(packet);
    write_header(out, type, names_device ? &dev : nullptr);
    switch (layout) {
        case Layout::zero_word:
            out.word(0);
            break;
        case Layout::bytes:
            if (data) out.bytes(*data);
            break;
        case Layout::coded_request:
            // Covers null data too, since its size is 0, so data is not dereferenced below. The
            // packet then ends after the header. With 4 bytes of code and resp_len 64, the length
            // written is 60; resp_len 0 wraps to 0xFFFFFFFC.
            if (size < WORD_SIZE) break;
            // The server expects the length without the command code; it wraps for short
            // lengths.
            out.bytes(data->data(), WORD_SIZE)
                .word(resp_len - static_cast<unsigned int>(WORD_SIZE))
                .bytes(data->data() + WORD_SIZE, size - WORD_SIZE);
            break;
        case Layout::sized_request:
            out.word(static_cast<unsigned int>(size));
            if (data) out.bytes(*data);
            out.word(resp_len);
            break;
        default:
            break;
    }
    return packet;
}

Bytes BridgeProtocol::create_open_request(const DevId& dev) const {
    return create_request(PT_OPEN, dev);
}

Bytes BridgeProtocol::create_close_request(const DevId& dev) const {
    return create_request(PT_CLOSE, dev);
}

Bytes BridgeProtocol::create_version_request() const {
    // Empty means this version has no such request, not that building it failed.
    if (table_.version_request == PT_NONE) return {};
    return create_request(table_.version_request, DevId());
}

Bytes BridgeProtocol::create_enum_request() const {
    if (table_.enumerate == PT_NONE) return {};
    return create_request(table_.enumerate, DevId());
}

Bytes BridgeProtocol::create_cmd_request(const DevId& dev, const Bytes* data,
                                         unsigned int resp_len) const {
    return create_request(table_.command, dev, data, resp_len);
}

unsigned int BridgeProtocol::parse(Sender sender, const unsigned char* data, size_t size,
                                   Parsed& out) const {
    // Clears what an earlier parse left. On an error return, out may still hold the fields read
    // before the failure.
    out = Parsed();
    FieldReader in(data, size);
    unsigned int version = 0, third = 0, number = 0;
    const bool device_part =
        in.word(version) && in.word(out.type) && in.word(third) &&
        (table_.header == HeaderForm::number ? in.word(number) : in.identity(out.dev));
    // A short header is a format error whatever its type field would have said.
    if (!device_part) return KORVEX_ERR_INVALID_FORMAT;
    // read_layout takes the count of number_records back out of this DevId, so the number must be
    // stored before the layout is read.
    if (table_.header == HeaderForm::number) out.dev = DevId(number, 0, 0, 0);
    const PacketRow* row = find_row(table_, out.type, sender);
    // A client gets the code its version's table sets for unknown replies; a server always reports
    // an invalid packet.
    if (!row)
        return sender == Sender::server ? table_.unknown_reply_code : KORVEX_ERR_INVALID_PACKET;
    return read_layout(row->layout, in, out);
}

unsigned int BridgeProtocol::parse_reply(const Bytes& packet, Parsed& out) const {
    return parse(Sender::server, packet.data(), packet.size(), out);
}

bool BridgeProtocol::reports_success(const Parsed& reply) const {
    // value depends on the layout: an enumeration of one device also leaves 1 here, so ask this
    // only of replies whose value is a result.
    return reply.type != table_.error_reply && reply.value == 1;
}

unsigned int BridgeProtocol::error_of(unsigned int request_type, const Parsed& reply) const {
    if (reply.type != table_.error_reply) return KORVEX_OK;
    // A failed open or close counts as a lost device whatever code the server sent; other requests
    // pass that code on.
    return request_type == PT_OPEN || request_type == PT_CLOSE ? KORVEX_ERR_DEVICE_LOST
                                                               : reply.value;
}

unsigned int BridgeProtocol::parse_request(const Bytes& packet, Parsed& out) const {
    return parse(Sender::client, packet.data(), packet.size(), out);
}

Bytes BridgeProtocol::create_server_response(unsigned int type, unsigned int value,
                                             const DevId* dev, const Bytes* data) const {
    if (table_.reply_needs_device && !dev) return {};
    const PacketRow* row = find_row(table_, type, Sender::server);
    const Layout layout = row ? row->layout : Layout::header;
    const size_t size = data ? data->size() : 0;
    // Only these two layouts are checked here because they write a length or count word taken from
    // size; number_records checks its own count below.
    if (size > longest_described &&
        (layout == Layout::sized_bytes || layout == Layout::identity_records))
        return {};
    Bytes packet;
    packet.reserve(header_size(table_) + 2 * WORD_SIZE + size);
    FieldWriter out(packet);
    if (layout == Layout::number_records) {
        // Only whole records are sent: 400 bytes give a count of 2 and 360 bytes. The count takes
        // the place of the device number and no zero words follow, so write_header cannot be used.
        const size_t count = size / record_size;
        if (count > longest_described) return {};
        out.word(version()).word(type).word(0).word(static_cast<unsigned int>(count));
        if (count > 0) out.bytes(data->data(), count * record_size);
        return packet;
    }
    write_header(out, type, dev);
    switch (layout) {
        case Layout::word:
        case Layout::error_word:
            out.word(value);
            break;
        case Layout::version_word:
            // The caller's value is ignored: the reply states the version of the table in use.
            out.word(version());
            break;
        case Layout::bytes:
            if (data) out.bytes(*data);
            break;
        case Layout::word_and_bytes:
            out.word(value);
            if (data) out.bytes(*data);
            break;
        case Layout::sized_bytes:
            out.word(static_cast<unsigned int>(size));
            if (data) out.bytes(*data);
            break;
        case Layout::identity_records:
            // 36 bytes of identities give a count of 3. This count and the closing zero are the
            // two extra words reserved above.
            out.word(static_cast<unsigned int>(size / IDENTITY_SIZE));
            if (data) out.bytes(*data);
            out.word(0);
            break;
        default:
            break;
    }
    return packet;
}

Bytes BridgeProtocol::create_enum_response(const std::vector<DevId>& devices) const {
    if (table_.enumerate == PT_NONE) return {};
    const unsigned int type = reply_type(table_.enumerate);
    // A table that names an enumerate type also needs a server row for its reply, since the row's
    // layout picks the record form.
    const PacketRow* row = find_row(table_, type, Sender::server);
    Bytes data;
    FieldWriter out(data);
    for (const DevId& dev : devices) {
        // The number and its padding must add up to record_size, because create_server_response
        // finds the count by dividing by it.
        if (row->layout == Layout::number_records)
            out.word_little_endian(dev.id()).zeros(record_skip);
        else
            out.identity(dev);
    }
    return create_server_response(type, 0, nullptr, &data);
}

std::unique_ptr<BridgeProtocol> protocol_for_version(unsigned int version) {
    const VersionTable* table = version_table(version);
    if (!table) return nullptr;
    // Without memory the caller records KORVEX_ERR_PROTOCOL: nothing is thrown here.
    return std::unique_ptr<BridgeProtocol>(new (std::nothrow) BridgeProtocol(*table));
}

unsigned int packet_version(const Bytes& packet) {
    // Words are big-endian, so the fourth byte is the low one: 00 00 00 02 gives 2. The upper
    // three bytes are not looked at.
    return packet.size() < 4 ? 0 : packet[3];
}

unsigned int packet_type(const Bytes& packet) {
    unsigned int version = 0, type = 0;
    FieldReader in(packet);
    // Both words must be present, so a packet under 8 bytes gives 0. The type is not checked
    // against a table.
    return in.word(version) && in.word(type) ? type : 0;
}
