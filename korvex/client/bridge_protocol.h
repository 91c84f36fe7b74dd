// One bridge protocol version in both roles, driven by its packet table: the client builds
// requests and reads replies, the server reads requests and builds replies. Every read
// returns KORVEX_OK or the code the packet is refused with.
// An object holds nothing but its version's constant table.
#ifndef KORVEX_CLIENT_BRIDGE_PROTOCOL_H
#define KORVEX_CLIENT_BRIDGE_PROTOCOL_H

#include <memory>
#include <vector>

#include "dev_id.h"
#include "field_codec.h"
#include "packet_table.h"

// What a read took from a packet.
struct Parsed {
    unsigned int type = 0;
    DevId dev;  // the number alone in versions 1 and 2
    // A reply's result, an enumeration's count, the version of a version reply or the
    // code of an error reply.
    unsigned int value = 0;
    Bytes code;  // version 2's command code
    // A command's request or reply bytes, or an enumeration's identities (12 bytes each,
    // as the identity field has them).
    Bytes body;
    unsigned int response_length = 0;  // a command request's
};

class BridgeProtocol {
public:
    explicit BridgeProtocol(const VersionTable& table) : table_(table) {}

    unsigned int version() const { return table_.version; }
    const VersionTable& table() const { return table_; }

    // Client role. Empty: the version has no such request.
    Bytes create_request(unsigned int type, const DevId& dev, const Bytes* data = nullptr,
                         unsigned int resp_len = 0) const;
    Bytes create_open_request(const DevId& dev) const;
    Bytes create_close_request(const DevId& dev) const;
    Bytes create_version_request() const;
    Bytes create_enum_request() const;
    Bytes create_cmd_request(const DevId& dev, const Bytes* data, unsigned int resp_len) const;
    // A reply sent by a server.
    unsigned int parse_reply(const Bytes& packet, Parsed& out) const;
    // Whether a reply read reported success (result 1); an error reply never does.
    bool reports_success(const Parsed& reply) const;
    // The code a reply read leaves for the exchange of request_type: KORVEX_OK but for an
    // error reply, whose code it is, and KORVEX_ERR_DEVICE_LOST for one that ends an open
    // or close.
    unsigned int error_of(unsigned int request_type, const Parsed& reply) const;

    // Server role: a request sent by a client.
    unsigned int parse_request(const Bytes& packet, Parsed& out) const;
    // A reply for dev (number 0 or a zero identity when null; version 2 builds none
    // without). value is the word of the layouts that have one; data the bytes of those
    // that carry bytes. A type the version does not send is the header alone.
    Bytes create_server_response(unsigned int type, unsigned int value, const DevId* dev,
                                 const Bytes* data) const;
    // Empty for a version without an enumeration.
    Bytes create_enum_response(const std::vector<DevId>& devices) const;

    // Reads a packet of either sender: both roles' reads, and the fuzz targets', go here.
    unsigned int parse(Sender sender, const unsigned char* data, size_t size, Parsed& out) const;

private:
    void write_header(FieldWriter& out, unsigned int type, const DevId* dev) const;

    const VersionTable& table_;
};

// A client-role object of a protocol version, or null for a version there is none of
// and when memory runs out.
std::unique_ptr<BridgeProtocol> protocol_for_version(unsigned int version);

// The low byte of the version field; 0 for a packet shorter than 4 bytes.
unsigned int packet_version(const Bytes& packet);
// The type field; 0 for a packet shorter than 8 bytes.
unsigned int packet_type(const Bytes& packet);

#endif
