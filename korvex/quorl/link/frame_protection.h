// How a link's frames are sealed and opened: the described link's chained-IV frames
// (described_frames.h) or the hardened link's Noise transport records (hardened_frames.h).
// The frame channel owns the socket, its read-ahead buffer and the locks, and calls one of
// these under its send or receive lock: a protection is never used by two threads at once
// in one direction.
#ifndef KORVEX_QUORL_FRAME_PROTECTION_H
#define KORVEX_QUORL_FRAME_PROTECTION_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/link_policy.h"
#include "types.h"

namespace quorl {

// The peer closed the stream before a whole frame had come.
class EndOfStream : public std::runtime_error {
public:
    // kept: peers and users match this text
    EndOfStream() : std::runtime_error("Error receiving packet.") {}
};

// The bytes of the stream, as the channel's read-ahead buffer hands them out.
class ByteSource {
public:
    // Exactly n bytes into out; false when the peer closed first.
    virtual bool read_exact(uint8_t* out, std::size_t n) = 0;

protected:
    ~ByteSource() = default;
};

// A frame's length word bounds its body and nothing else does, unless asked to.
constexpr std::size_t LARGEST_PACKET_UNBOUNDED = 0xFFFFFFFFu;

// Throws when a frame's body of n bytes is past largest_body.
inline void check_body_length(std::size_t n, std::size_t largest_body) {
    if (n > largest_body)
        throw std::length_error("frame of " + std::to_string(n) + " bytes, past the largest of " +
                                std::to_string(largest_body));
}

class FrameProtection {
public:
    virtual ~FrameProtection() = default;
    // Bytes on the wire of a frame with a body of n bytes (n fits in 32 bits).
    virtual std::size_t sealed_length(std::size_t n) const = 0;
    // Writes the sealed_length(body.size()) wire bytes of one frame to out. Cipher errors
    // are reported on standard error and thrown.
    virtual void seal(link_pkt type, const std::vector<uint8_t>& body, uint8_t* out) = 0;
    // Reads one whole frame and returns it. Throws EndOfStream when the peer closes first; a frame
    // that fails authentication is reported on standard error and thrown as CryptoError;
    // one whose authenticated header announces a body past largest_body is refused
    // (std::length_error) before its body is read.
    virtual Message open(ByteSource& in, std::size_t largest_body) = 0;
    virtual LinkVersion version() const = 0;
};

}  // namespace quorl

#endif
