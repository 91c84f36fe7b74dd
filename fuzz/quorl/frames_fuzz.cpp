// Frames received by a link end keyed as a handshake leaves it, under a fixed key. The
// peer's stream is sealed as a real peer would seal it, with the input choosing the IV,
// types, bodies, lengths and the ways to break it: the channel must hand back exactly the
// intact frames, in order, and then fail on whatever follows, without reading beyond or
// growing past what arrived.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iostream>

#include "expect.h"
#include "link/frame_channel.h"
#include "loopback_link.h"
#include "peer_script.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every refused frame writes a line to standard error; the sanitizers' reports go to
    // the descriptor directly and stay visible.
    std::cerr.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteReader in(data, size);
    fuzz::Bytes iv = in.bytes(quorl::IV_LENGTH);
    iv.resize(quorl::IV_LENGTH, 0xA5);

    fuzz::PeerScript script;
    fuzz::PeerDirection peer(fuzz::link_key(), iv);
    fuzz::append_frames(in, peer, script);

    fuzz::LoopbackLink link;
    link.feed(script.wire);
    quorl::FrameChannel channel(link.node_end(), fuzz::link_key(), iv.data());
    for (const quorl::Message& expected : script.intact) {
        const quorl::Message m = channel.receive();
        FUZZ_EXPECT(m.type == expected.type && m.data == expected.data);
    }
    // The end of the stream, or the frame that breaks it.
    bool failed = false;
    try {
        channel.receive();
    } catch (const std::exception&) {
        failed = true;
    }
    FUZZ_EXPECT(failed);
    return 0;
}
