// The accepting side fed a hardened opening the input chooses: the mark (intact or not),
// a user id (the fixed fuzz user or any other), then either a first Noise message made
// with the user's psk (its payload and then more bytes from the input) or raw bytes with
// a length prefix the input picks. No input can finish the handshake, whose last record
// depends on the node's fresh ephemeral key; a well-made first message must be answered
// with a second one that the opening side reads as "accepted", naming the node.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "byte_reader.h"
#include "expect.h"
#include "link/handshake.h"
#include "link/hardened_opening.h"
#include "link/link_policy.h"
#include "link/noise/nn_handshake.h"
#include "loopback_link.h"
#include "peer_script.h"

namespace {

enum Flags : uint8_t { KNOWN_USER = 1, BAD_MARK = 2, MADE_MESSAGE = 4 };

const quorl::HandshakeNode& accepting_node() {
    static const quorl::HandshakeNode node = [] {
        quorl::HandshakeNode n;
        n.master = [] { return quorl::user_t{}; };
        n.key_by_uid = [](const quorl::user_id_t& uid) {
            if (uid != fuzz::link_user()) throw std::runtime_error("key not found");
            return fuzz::link_key();
        };
        // Ephemeral keys need not be secret here, only valid.
        n.random = [](uint8_t* out, std::size_t size) {
            for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 29 + 7);
        };
        n.link_policy_by_uid = [](const quorl::user_id_t&) { return quorl::LinkPolicy::hardened; };
        n.name = "fuzz-node";
        return n;
    }();
    return node;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::cerr.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteReader in(data, size);
    const uint8_t flags = in.u8();
    const quorl::user_id_t uid = fuzz::opening_user(in, flags & KNOWN_USER);
    fuzz::Bytes wire = quorl::hardened_clear(uid);
    if (flags & BAD_MARK) wire[in.u8() % quorl::HARDENED_MARK_LENGTH] ^= 1 | in.u8();

    quorl::SecretBytes e(32);
    for (std::size_t i = 0; i < e.size(); ++i) e[i] = static_cast<uint8_t>(i + 1);
    const quorl::SecretBytes psk = quorl::hardened_psk(fuzz::link_key());
    quorl::noise::NnHandshake opener(true, quorl::hardened_prologue(uid), &psk, e);
    if (flags & MADE_MESSAGE) {
        const fuzz::Bytes message = opener.write_message(in.bytes(in.u8()));
        const fuzz::Bytes framed = quorl::with_length_prefix(message);
        wire.insert(wire.end(), framed.begin(), framed.end());
    } else {
        const uint16_t length = in.u16();
        wire.push_back(static_cast<uint8_t>(length >> 8));
        wire.push_back(static_cast<uint8_t>(length));
    }
    const fuzz::Bytes rest = in.bytes(size);
    wire.insert(wire.end(), rest.begin(), rest.end());

    const bool well_made = (flags & KNOWN_USER) && !(flags & BAD_MARK) && (flags & MADE_MESSAGE);
    fuzz::LoopbackLink link;
    link.feed(wire);
    bool succeeded = true;
    try {
        quorl::accept_handshake(link.node_end(), quorl::bcast_data_t{}, accepting_node());
    } catch (const std::exception&) {
        succeeded = false;
    }
    FUZZ_EXPECT(!succeeded);
    if (well_made) {
        fuzz::Bytes prefix, answer;
        FUZZ_EXPECT(link.receive(prefix, quorl::NOISE_LENGTH_PREFIX, 2000));
        const std::size_t n = static_cast<std::size_t>(prefix[0]) << 8 | prefix[1];
        FUZZ_EXPECT(link.receive(answer, n, 2000));
        const quorl::HardenedReply reply =
            quorl::parse_reply_payload(opener.read_message(answer.data(), answer.size()));
        FUZZ_EXPECT(reply.answer == quorl::HardenedAnswer::accepted);
        FUZZ_EXPECT(reply.name == accepting_node().name);
    }
    return 0;
}
