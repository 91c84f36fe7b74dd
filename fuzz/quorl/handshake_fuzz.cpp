// The accepting side of the handshake fed a stream the input chooses: a user id (the
// fixed fuzz user or any other), an IV, then frames and breaks. The handshake must succeed
// exactly when the user is known and the first two frames are an intact init request and
// init finish, and must then have answered with an init reply and an init finish.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "expect.h"
#include "connection.h"
#include "link_node.h"
#include "loopback_link.h"

namespace {

enum Flags : uint8_t { KNOWN_USER = 1, IV_FROM_INPUT = 2, CUT_AUTH = 4 };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteReader in(data, size);
    const uint8_t flags = in.u8();
    quorl::user_id_t uid = fuzz::link_user();
    if (!(flags & KNOWN_USER)) {
        const fuzz::Bytes b = in.bytes(uid.size());
        std::fill(uid.begin(), uid.end(), 0);
        std::copy(b.begin(), b.end(), uid.begin());
    }
    fuzz::Bytes iv = flags & IV_FROM_INPUT ? in.bytes(16) : fuzz::Bytes{};
    iv.resize(16, 0x5A);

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
    quorl::Connection node_side(fuzz::link_node(), link.node_end(), 1, false);
    bool succeeded = true;
    try {
        node_side.initial_exchange({});
    } catch (const std::exception&) {
        succeeded = false;
    }
    FUZZ_EXPECT(succeeded == should_succeed);
    if (succeeded) {
        // The node's answer, read with the IV both directions start from.
        fuzz::Bytes answer;
        FUZZ_EXPECT(link.receive(answer, 2 * 40, 2000));
        std::vector<quorl::Message> frames;
        fuzz::PeerDirection from_node(fuzz::link_key(), iv);
        FUZZ_EXPECT(from_node.open_all(answer, frames) && frames.size() == 2);
        FUZZ_EXPECT(frames[0].type == quorl::pkt_init_reply && frames[0].data.empty());
        FUZZ_EXPECT(frames[1].type == quorl::pkt_init_finish && frames[1].data.empty());
    }
    return 0;
}
