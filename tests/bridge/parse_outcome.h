// Runs one parse on a fresh protocol object and keeps everything it reported.
#ifndef TESTS_BRIDGE_PARSE_OUTCOME_H
#define TESTS_BRIDGE_PARSE_OUTCOME_H

#include "packet_bytes.h"
#include "protocol1.h"
#include "protocol2.h"
#include "protocol3.h"

struct Outcome {
    bool ok = false;
    unsigned int type = 0xDEAD;  // left as is by a failed parse
    Bytes extra, body;
    unsigned int result = 0;
    unsigned int error = 0;  // last error after the parse
    bool translated = false;
    unsigned int error_after_translate = 0;
};

// The buffer holds a copy of exactly the packet's bytes, so the sanitizer sees any read
// past its end.
template <class Protocol>
Outcome parse_packet(const Bytes& packet, bool server) {
    Outcome out;
    unsigned int last_error = 0;
    Protocol p(&last_error, server);
    MBuf buf(packet.data(), packet.size(), true);
    out.ok = p.get_data_from_quorl_callback(buf, out.extra, out.body, out.type);
    out.result = p.get_result_error();
    out.error = last_error;
    if (out.ok) out.translated = p.translate_response(out.type, out.body);
    out.error_after_translate = last_error;
    return out;
}

template <class Protocol>
Outcome parse_reply(const Bytes& packet) {
    return parse_packet<Protocol>(packet, false);
}

#endif
