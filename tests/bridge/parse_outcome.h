// Runs one read on a fresh protocol object and keeps everything it reported.
#ifndef TESTS_BRIDGE_PARSE_OUTCOME_H
#define TESTS_BRIDGE_PARSE_OUTCOME_H

#include "bridge_protocol.h"
#include "packet_bytes.h"

inline BridgeProtocol protocol_of(unsigned int version) {
    return BridgeProtocol(*version_table(version));
}

struct Outcome {
    bool ok = false;
    unsigned int type = 0xDEAD;  // left as is by a refused packet
    Bytes code, body;
    unsigned int result = 0;
    // The refusal's code, or the code an accepted reply leaves for a command.
    unsigned int error = 0;
    bool translated = false;
    // The code an accepted reply leaves for an open.
    unsigned int error_after_translate = 0;
    DevId dev;
    unsigned int response_length = 0;
};

// The read gets a copy of exactly the packet's bytes, so the sanitizer sees any read past
// its end. server: the packet is a request, read in the server role.
inline Outcome parse_packet(unsigned int version, const Bytes& packet, bool server) {
    Outcome out;
    BridgeProtocol p = protocol_of(version);
    const Bytes copy(packet);
    Parsed parsed;
    const unsigned int code = server ? p.parse_request(copy, parsed) : p.parse_reply(copy, parsed);
    out.ok = code == KORVEX_OK;
    out.error = code;
    out.result = parsed.value;
    if (!out.ok) return out;
    out.type = parsed.type;
    out.code = parsed.code;
    out.body = parsed.body;
    out.dev = parsed.dev;
    out.response_length = parsed.response_length;
    if (server) return out;
    out.error = p.error_of(p.table().command, parsed);
    out.translated = p.reports_success(parsed);
    out.error_after_translate = p.error_of(PT_OPEN, parsed);
    return out;
}

inline Outcome parse_reply(unsigned int version, const Bytes& packet) {
    return parse_packet(version, packet, false);
}

#endif
