// The accepting side of the handshake fed a stream the input chooses: a user id (the
// fixed fuzz user or any other), an IV, then frames and breaks. The handshake must succeed
// exactly when the user is known and the first two frames are an intact init request and
// init finish, and must then have answered with an init reply naming the node and an init
// finish.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "expect.h"
#include "link/handshake.h"
#include "loopback_link.h"
#include "peer_script.h"

namespace {

enum Flags : uint8_t { KNOWN_USER = 1, IV_FROM_INPUT = 2, CUT_AUTH = 4 };

const quorl::HandshakeNode& accepting_node() {
    static const quorl::HandshakeNode node = [] {
        quorl::HandshakeNode n;
        n.master = [] { return quorl::user_t{}; };
        n.key_by_uid = [](const quorl::user_id_t& uid) {
            if (uid != fuzz::link_user()) throw std::runtime_error("key not found");
            return fuzz::link_key();
        };
        n.name = "fuzz-node";
        return n;
    }();
    return node;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every refused frame writes a line to standard error; the sanitizers' reports go to
    // the descriptor directly and stay visible.
    std::cerr.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteReader in(data, size);
    const uint8_t flags = in.u8();
    const quorl::user_id_t uid = fuzz::opening_user(in, flags & KNOWN_USER);
    fuzz::Bytes iv = flags & IV_FROM_INPUT ? in.bytes(quorl::IV_LENGTH) : fuzz::Bytes{};
    iv.resize(quorl::IV_LENGTH, 0x5A);

    fuzz::PeerScript script;
    fuzz::PeerDirection peer(fuzz::link_key(), iv);
    fuzz::append_auth(script, uid, iv);
    if (flags & CUT_AUTH) {
        script.wire.resize(in.u8() % script.wire.size());
    } else {
        fuzz::append_frames(in, peer, script);
    }

    const bool known = uid == fuzz::link_user();
    const bool should_succeed = known && !(flags & CUT_AUTH) && script.intact.size() >= 2 &&
                                script.intact[0].type == quorl::pkt_init_request &&
                                script.intact[1].type == quorl::pkt_init_finish;

    fuzz::LoopbackLink link;
    link.feed(script.wire);
    quorl::KeyedChannel keyed;
    bool succeeded = true;
    try {
        keyed = quorl::accept_handshake(link.node_end(), quorl::bcast_data_t{}, accepting_node());
    } catch (const std::exception&) {
        succeeded = false;
    }
    FUZZ_EXPECT(succeeded == should_succeed);
    if (succeeded) {
        FUZZ_EXPECT(keyed.user == uid);
        // The node's answer, read with the IV both directions start from.
        const std::string& name = accepting_node().name;
        fuzz::Bytes answer;
        FUZZ_EXPECT(link.receive(answer, 2 * 40 + name.size(), 2000));
        std::vector<quorl::Message> frames;
        fuzz::PeerDirection from_node(fuzz::link_key(), iv);
        FUZZ_EXPECT(from_node.open_all(answer, frames) && frames.size() == 2);
        FUZZ_EXPECT(frames[0].type == quorl::pkt_init_reply &&
                    frames[0].data == fuzz::Bytes(name.begin(), name.end()));
        FUZZ_EXPECT(frames[1].type == quorl::pkt_init_finish && frames[1].data.empty());
    }
    return 0;
}
