// Every packet of the three bridge protocol versions, one constant table per version: who
// sends it, its type and the layout of what follows the header. Both roles build and read
// packets only through these tables (bridge_protocol.*), as the device runtime drives its
// kinds through theirs.
//
// Headers: versions 1 and 2 send version, type, a zero word, the device number and two zero
// words (24 bytes); version 3 sends version, type, a third word, the 12-byte identity and
// two zero words (32 bytes). The third word is zero in every packet built here and is not
// read.
#ifndef KORVEX_CLIENT_PACKET_TABLE_H
#define KORVEX_CLIENT_PACKET_TABLE_H

#include <cstddef>

// Packet types; open and close and their replies are the same in every version.
enum : unsigned int {
    PT_OPEN = 1,
    PT_CLOSE = 2,
    PT_CLOSE_REPLY = 254,
    PT_OPEN_REPLY = 255,

    PT_V1_COMMAND = 0,  // request and reply
    PT_V1_ENUM = 3,
    PT_V1_DEVICE_LOST = 4,
    PT_V1_ENUM_REPLY = 253,

    PT_V2_COMMAND = 3,
    PT_V2_COMMAND_REPLY = 253,

    PT_V3_COMMAND = 3,
    PT_V3_ENUM = 4,
    PT_V3_VERSION = 5,
    PT_V3_ERROR_REPLY = 250,
    PT_V3_VERSION_REPLY = 251,
    PT_V3_ENUM_REPLY = 252,
    PT_V3_COMMAND_REPLY = 253,

    // A slot of a version table that the version does not have.
    PT_NONE = 0xFFFFFFFFu,
};

enum class Sender { client, server };

enum class HeaderForm {
    number,    // versions 1 and 2
    identity,  // version 3
};

// What follows the header. A reader skips the two zero words that end the header first
// (except where the layout says otherwise); bytes past a layout's last field are refused
// where the layout has an exact size and taken as they come otherwise.
enum class Layout {
    header,            // nothing; a reader requires only the two zero words
    word,              // exactly one word: a result
    version_word,      // exactly one word: the version's number, whatever the builder is given
    error_word,        // exactly one word: a code other than 0 (version 3's error reply)
    device_lost,       // nothing: read as KORVEX_ERR_DEVICE_LOST (version 1)
    bytes,             // any bytes, possibly none
    word_and_bytes,    // built as a value word and bytes; read as bytes (version 2's reply)
    zero_word,         // one more word, any value (version 1's enumerate request)
    coded_request,     // command code, response length less the code, request (version 2);
                       // a request shorter than a code is sent as the header alone
    sized_request,     // request length, request, response length (version 3)
    sized_bytes,       // length and exactly that many bytes (version 3's command reply)
    number_records,    // count in the number's place, no zero words, then 180-byte records:
                       // the device number little-endian and 176 bytes nobody reads
    identity_records,  // count, identities, a closing zero word that a reader does not need
};

struct PacketRow {
    unsigned int type;
    Sender sender;
    Layout layout;
    // A packet about one device. A request built for a row without one carries a zero
    // number or identity; a reply carries whatever device its builder is given.
    bool names_device;
};

struct VersionTable {
    unsigned int version;
    HeaderForm header;
    const PacketRow* rows;
    size_t row_count;
    // The request types of the client's exchanges (PT_NONE: the version has no such request).
    unsigned int command, enumerate, version_request;
    // The reply to a request for a device that is not opened or has gone: a packet of its
    // own, an error reply, or (PT_NONE) the command reply with the runtime's code.
    unsigned int lost_reply;
    // The reply that carries a code to a request it could not serve, or PT_NONE.
    unsigned int error_reply;
    // The code for a received reply of a type the version does not have.
    unsigned int unknown_reply_code;
    // Version 2 builds no reply without a device.
    bool reply_needs_device;
};

// Every reply's type is 256 less its request's, modulo 256 (a version 1 command's is 0).
constexpr unsigned int reply_type(unsigned int request_type) {
    return (256 - request_type) % 256;
}

// The table of a protocol version, or null for a version there is none of.
const VersionTable* version_table(unsigned int version);

// The row of type sent by sender, or null.
const PacketRow* find_row(const VersionTable& table, unsigned int type, Sender sender);

// Bytes of the whole header, its two zero words included.
size_t header_size(const VersionTable& table);

#endif
