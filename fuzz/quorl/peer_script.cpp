/*
 * Turns fuzz input into the bytes a peer would send over a sealed link, and tracks what the
 * receiver must make of them. append_auth writes the clear opening; append_frames then decodes one
 * operation after another, seals through a PeerDirection and appends to the script's wire. Frames
 * that still verify are also recorded in intact, until broken is set. Each seal uses the tag of
 * the one before as its IV, so the order of calls decides which later frames verify. open_all
 * reads the same format back.
 */
#include "peer_script.h"

#include <algorithm>
#include <cstring>

namespace fuzz {

namespace {

constexpr size_t SEALED_HEADER = 8 + quorl::GCM_TAG_LENGTH;
constexpr size_t MAX_FRAMES = 64;

quorl::aes_key_t make_key() {
    quorl::aes_key_t key;
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x3C + 7 * i);
    return key;
}

// A sealed frame the node must receive, unless the stream is broken already.
void append_frame(PeerScript& script, PeerDirection& peer, quorl::link_pkt type,
                  const Bytes& body) {
    // Sealing happens even when the stream is already broken, and it moves the peer's IV on for
    // whatever follows.
    const Bytes frame = peer.seal(type, body);
    script.wire.insert(script.wire.end(), frame.begin(), frame.end());
    // After a DROP the node's IV lags behind the peer's, so this frame cannot verify. It still
    // goes on the wire, but it turns desynced into broken, and from then on intact stops growing.
    if (script.desynced) script.broken = true;
    if (!script.broken) script.intact.push_back(quorl::Message{type, body});
}

// The order is the decoding table: append_frames takes an input byte modulo OP_COUNT, so 27 means
// REPLAY (27 % 10 = 7). Adding or moving an entry changes what saved inputs do.
enum Op : uint8_t {
    FRAME,
    FRAME_SMALL,
    FRAME_EMPTY,
    FRAME_LARGE,
    LYING_HEADER,
    FLIPPED_BIT,
    RAW_BYTES,
    REPLAY,
    DROP,
    CUT_SHORT,
    OP_COUNT
};

}  // namespace

const quorl::aes_key_t& link_key() {
    static const quorl::aes_key_t key = make_key();
    return key;
}

const quorl::user_id_t& link_user() {
    static const quorl::user_id_t uid = quorl::uid_from_name("fuzz-peer");
    return uid;
}

quorl::user_id_t opening_user(ByteReader& in, bool known) {
    quorl::user_id_t uid = link_user();
    if (!known) {
        const Bytes b = in.bytes(uid.size());
        // Clearing first keeps the link user's bytes out of the tail when the input has fewer
        // bytes left than an id needs.
        std::fill(uid.begin(), uid.end(), 0);
        std::copy(b.begin(), b.end(), uid.begin());
    }
    return uid;
}

PeerDirection::PeerDirection(const quorl::aes_key_t& key, const Bytes& iv)
    : key_(key.data(), key.size()), iv_(iv.data(), iv.size()) {
    // Sealing and opening advance the same iv_, so one object must serve a single direction of the
    // link.
    sealer_.set_key(key_);
    opener_.set_key(key_);
}

Bytes PeerDirection::seal_header(quorl::link_pkt type, uint32_t n) {
    // The length is little-endian: n = 300 gives 2C 01 00 00. It is not tied to a real body, which
    // is what lets LYING_HEADER announce one that never comes.
    const uint8_t header[8] = {static_cast<uint8_t>(n),
                               static_cast<uint8_t>(n >> 8),
                               static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 24),
                               type,
                               0,
                               0,
                               0};
    Bytes out(SEALED_HEADER);
    sealer_.seal(iv_, header, sizeof header, out.data());
    std::memcpy(iv_.data(), out.data() + 8, quorl::GCM_TAG_LENGTH);
    return out;
}

// Header and body are sealed separately, each with its own tag: a 5-byte body gives 24 + 5 + 16 =
// 45 bytes, and an empty one still gives 40.
Bytes PeerDirection::seal(quorl::link_pkt type, const Bytes& body) {
    Bytes out = seal_header(type, static_cast<uint32_t>(body.size()));
    const size_t at = out.size();
    out.resize(at + body.size() + quorl::GCM_TAG_LENGTH);
    sealer_.seal(iv_, body.data(), body.size(), out.data() + at);
    std::memcpy(iv_.data(), out.data() + out.size() - quorl::GCM_TAG_LENGTH, quorl::GCM_TAG_LENGTH);
    return out;
}

// On false, out keeps the frames opened before the failure and iv_ stays where it stopped, so the
// same bytes cannot be tried again on this object.
bool PeerDirection::open_all(const Bytes& bytes, std::vector<quorl::Message>& out) {
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < SEALED_HEADER) return false;
        uint8_t header[8];
        try {
            opener_.open(iv_, bytes.data() + at, 8, header);
            std::memcpy(iv_.data(), bytes.data() + at + 8, quorl::GCM_TAG_LENGTH);
            at += SEALED_HEADER;
            const size_t n =
                header[0] | header[1] << 8 | header[2] << 16 | static_cast<size_t>(header[3]) << 24;
            // Checked before m.data is sized, so a length larger than the bytes at hand allocates
            // nothing.
            if (bytes.size() - at < n + quorl::GCM_TAG_LENGTH) return false;
            quorl::Message m;
            m.type = static_cast<quorl::link_pkt>(header[4]);
            m.data.resize(n);
            opener_.open(iv_, bytes.data() + at, n, m.data.data());
            at += n + quorl::GCM_TAG_LENGTH;
            std::memcpy(iv_.data(), bytes.data() + at - quorl::GCM_TAG_LENGTH,
                        quorl::GCM_TAG_LENGTH);
            out.push_back(std::move(m));
        } catch (const quorl::CryptoError&) {
            return false;
        }
    }
    return true;
}

void append_auth(PeerScript& script, const quorl::user_id_t& uid, const Bytes& iv) {
    script.wire.insert(script.wire.end(), uid.begin(), uid.end());
    script.wire.insert(script.wire.end(), iv.begin(), iv.end());
}

void append_frames(ByteReader& in, PeerDirection& peer, PeerScript& script) {
    Bytes last;
    auto send_broken = [&](const Bytes& bytes) {
        script.wire.insert(script.wire.end(), bytes.begin(), bytes.end());
        // Sending nothing breaks nothing: a REPLAY before any frame was kept, or RAW_BYTES of
        // length 0, leaves the stream intact.
        if (!bytes.empty()) script.broken = true;
    };
    for (size_t frames = 0; frames < MAX_FRAMES && !in.empty(); ++frames) {
        const uint8_t code = in.u8();
        const auto type = static_cast<quorl::link_pkt>(in.u8());
        switch (static_cast<Op>(code % OP_COUNT)) {
            case FRAME:
            case FRAME_SMALL:
            case FRAME_EMPTY: {
                const Bytes body = code % OP_COUNT == FRAME_EMPTY ? Bytes{} : in.bytes(in.u8());
                append_frame(script, peer, type, body);
                // The frame just appended: the body plus 40 bytes, which must equal SEALED_HEADER
                // and the body's tag. Replayed later, it fails because the IV has moved on.
                last = Bytes(script.wire.end() - static_cast<std::ptrdiff_t>(body.size() + 40),
                             script.wire.end());
                break;
            }
            case FRAME_LARGE: {
                const size_t n = in.u16();  // up to 64 KiB, past the receiver's inbox
                const uint8_t fill = in.u8();
                // Three input bytes make a body of up to 65535. last is left alone, so a REPLAY
                // after this sends an earlier, smaller frame.
                append_frame(script, peer, type, Bytes(n, fill));
                break;
            }
            case LYING_HEADER: {
                // An authentic header whose length the rest of the stream does not keep.
                // Not 8: the next frame's sealed header, 8 bytes under the IV this header
                // leaves, would then be a sound body, and the frame whole.
                uint32_t n = in.u32();
                if (n == 8) n = 9;
                Bytes bytes = peer.seal_header(type, n);
                const Bytes tail = in.bytes(in.u8());
                bytes.insert(bytes.end(), tail.begin(), tail.end());
                send_broken(bytes);
                break;
            }
            case FLIPPED_BIT: {
                Bytes frame = peer.seal(type, in.bytes(in.u8()));
                const size_t at = in.u16() % frame.size();
                frame[at] ^= static_cast<uint8_t>(1u << (in.u8() % 8));
                send_broken(frame);
                break;
            }
            case RAW_BYTES:
                send_broken(in.bytes(in.u8()));
                break;
            case REPLAY:
                send_broken(last);
                break;
            case DROP: {
                // Sealed and never sent: the frames after it no longer verify.
                peer.seal(type, in.bytes(in.u8()));
                // Not broken yet: if no more bytes follow, the node sees a stream that simply ends
                // after the intact frames.
                script.desynced = true;
                break;
            }
            case CUT_SHORT: {
                // The peer closes in the middle of a frame. Nothing may follow: bytes after
                // a frame cut one short would complete its tag one time in 256.
                Bytes frame = peer.seal(type, in.bytes(in.u8()));
                // The modulo keeps the cut below the full length. A cut to 0 sends nothing, so the
                // stream ends cleanly between frames.
                frame.resize(in.u16() % frame.size());
                send_broken(frame);
                return;
            }
            case OP_COUNT:
                break;
        }
    }
}

}  // namespace fuzz
