// Frames received by a node after a handshake under a fixed key. The peer's stream is
// sealed as a real peer would seal it, with the input choosing types, bodies, lengths and
// the ways to break it: the node must hand back exactly the intact frames, in order, and
// then fail on whatever follows, without reading beyond or growing past what arrived.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "expect.h"
#include "connection.h"
#include "link_node.h"
#include "loopback_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteReader in(data, size);
    const fuzz::Bytes iv = [&] {
        fuzz::Bytes b = in.bytes(16);
        b.resize(16, 0xA5);
        return b;
    }();

    fuzz::PeerScript script;
    fuzz::PeerDirection peer(fuzz::link_key(), iv);
    fuzz::append_auth(script, fuzz::link_user(), iv);
    fuzz::append_frame(script, peer, quorl::pkt_init_request, {});
    fuzz::append_frame(script, peer, quorl::pkt_init_finish, {});
    fuzz::append_frames(in, peer, script);

    fuzz::LoopbackLink link;
    link.feed(script.wire);
    quorl::Connection node_side(fuzz::link_node(), link.node_end(), 1, false);
    node_side.initial_exchange({});
    for (size_t i = 2; i < script.intact.size(); ++i) {
        const quorl::Message m = node_side.recv_packet();
        FUZZ_EXPECT(m.type == script.intact[i].type && m.data == script.intact[i].data);
    }
    // The end of the stream, or the frame that breaks it.
    bool failed = false;
    try {
        node_side.recv_packet();
    } catch (const std::exception&) {
        failed = true;
    }
    FUZZ_EXPECT(failed);
    return 0;
}
