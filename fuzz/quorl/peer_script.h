// The peer's side of a link, written as a script. The fuzz input chooses the frames (type,
// body, length) and the ways to break the stream; the script seals them under the link's
// key as a real peer would and records what the receiving node must hand back.
#ifndef FUZZ_QUORL_PEER_SCRIPT_H
#define FUZZ_QUORL_PEER_SCRIPT_H

#include <cstdint>
#include <vector>

#include "byte_reader.h"
#include "link/cipher.h"
#include "link/secret_bytes.h"
#include "keydb/user.h"
#include "types.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// The fixed key and user of the fuzzed links; a test fixture, never a node's key.
const quorl::aes_key_t& link_key();
const quorl::user_id_t& link_user();
// The user an opening names: the link's (known) or one the input spells out.
quorl::user_id_t opening_user(ByteReader& in, bool known);

// One direction of a link as seen from the peer: frames sealed or opened, each tag
// becoming the next IV.
class PeerDirection {
public:
    PeerDirection(const quorl::aes_key_t& key, const Bytes& iv);
    Bytes seal(quorl::link_pkt type, const Bytes& body);
    // Only the sealed header of a frame that announces n body bytes.
    Bytes seal_header(quorl::link_pkt type, uint32_t n);
    // The frames in bytes, which must be whole and authentic.
    bool open_all(const Bytes& bytes, std::vector<quorl::Message>& out);

private:
    quorl::SecretBytes key_, iv_;
    quorl::GcmSealer sealer_;
    quorl::GcmOpener opener_;
};

struct PeerScript {
    Bytes wire;                          // everything the peer sends, in order
    std::vector<quorl::Message> intact;  // what the node must receive, in order
    bool broken = false;                 // something after those frames breaks the stream
    bool desynced = false;               // the peer sealed a frame the node never got whole
};

// The opening side's clear 48 bytes: user id, then the starting IV.
void append_auth(PeerScript& script, const quorl::user_id_t& uid, const Bytes& iv);
// Frames and breaks as the input describes them, until it ends.
void append_frames(ByteReader& in, PeerDirection& peer, PeerScript& script);

}  // namespace fuzz

#endif
