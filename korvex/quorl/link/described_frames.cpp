/*
 * Turns a message into one frame, a sealed header followed by a sealed body, and back. Sending and
 * receiving each keep their own key, cipher and IV, so the two directions advance independently.
 * Because every tag replaces the IV of its direction, both ends must process the same frames in
 * the same order. The class takes no lock; FrameChannel calls seal and open under its send and
 * receive mutexes.
 */
#include "link/described_frames.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "link/crypto_error.h"

namespace quorl {

namespace {

constexpr std::size_t HEADER_LENGTH = 8;
constexpr std::size_t SEALED_HEADER_LENGTH = HEADER_LENGTH + GCM_TAG_LENGTH;
constexpr std::size_t BODY_STEP = 1024 * 1024;

void take_tag(SecretBytes& iv, const uint8_t* sealed_end) {
    std::memcpy(iv.data(), sealed_end - GCM_TAG_LENGTH, GCM_TAG_LENGTH);
}

void open_or_report(GcmOpener& opener, const SecretBytes& iv, const uint8_t* in, std::size_t n,
                    uint8_t* plain) {
    try {
        opener.open(iv, in, n, plain);
    } catch (const CryptoError& e) {
        std::cerr << "Caught exception (decryption): " << e.what() << std::endl;
        throw;
    }
}

}  // namespace

DescribedFrames::DescribedFrames(const aes_key_t& key, const uint8_t* iv)
    : send_key_(key.data(), key.size()),
      recv_key_(key.data(), key.size()),
      send_iv_(iv, IV_LENGTH),
      recv_iv_(iv, IV_LENGTH) {
    sealer_.set_key(send_key_);
    opener_.set_key(recv_key_);
}

std::size_t DescribedFrames::sealed_length(std::size_t n) const {
    return SEALED_HEADER_LENGTH + n + GCM_TAG_LENGTH;
}

void DescribedFrames::seal(link_pkt type, const std::vector<uint8_t>& body, uint8_t* frame) {
    // The header has four bytes for the length, low byte first; FrameChannel::send rejects a body
    // too long for them before it calls this.
    const auto n = static_cast<uint32_t>(body.size());
    const uint8_t header[HEADER_LENGTH] = {static_cast<uint8_t>(n),
                                           static_cast<uint8_t>(n >> 8),
                                           static_cast<uint8_t>(n >> 16),
                                           static_cast<uint8_t>(n >> 24),
                                           type,
                                           0,
                                           0,
                                           0};
    // For a 5-byte body this is 24 + 5 + 16 = 45: the header's tag lies at frame[8..23], the body
    // at frame[24..28] and its tag at frame[29..44].
    const std::size_t frame_length = sealed_length(n);
    try {
        sealer_.seal(send_iv_, header, HEADER_LENGTH, frame);
        take_tag(send_iv_, frame + SEALED_HEADER_LENGTH);
        sealer_.seal(send_iv_, body.data(), n, frame + SEALED_HEADER_LENGTH);
        take_tag(send_iv_, frame + frame_length);
    } catch (const CryptoError& e) {
        std::cerr << "Caught exception (encryption): " << e.what() << std::endl;
        throw;
    }
}

Message DescribedFrames::open(ByteSource& in, std::size_t largest_body) {
    uint8_t sealed_header[SEALED_HEADER_LENGTH];
    if (!in.read_exact(sealed_header, sizeof sealed_header)) throw EndOfStream();
    uint8_t header[HEADER_LENGTH];
    open_or_report(opener_, recv_iv_, sealed_header, HEADER_LENGTH, header);
    // Widened before shifting, since a byte of 128 or more shifted left by 24 would not fit a
    // signed int.
    const uint32_t n = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                       static_cast<uint32_t>(header[2]) << 16 |
                       static_cast<uint32_t>(header[3]) << 24;
    check_body_length(n, largest_body);

    // The length is the peer's word only: memory grows with the bytes that really come.
    // The body is opened where it lies and handed out without its tag, so a frame costs
    // one allocation: the body the application keeps.
    const std::size_t sealed_length = static_cast<std::size_t>(n) + GCM_TAG_LENGTH;
    Message message;
    message.type = static_cast<link_pkt>(header[4]);
    std::vector<uint8_t>& body = message.data;
    // With n = 3000000 the steps are 1048576, 1048576 and 902864 bytes, the last including the
    // tag. An empty body still reads its 16 tag bytes.
    for (std::size_t got = 0; got < sealed_length;) {
        const std::size_t step = std::min(sealed_length - got, BODY_STEP);
        body.resize(got + step);
        if (!in.read_exact(body.data() + got, step)) throw EndOfStream();
        got += step;
    }
    take_tag(recv_iv_, sealed_header + SEALED_HEADER_LENGTH);

    open_or_report(opener_, recv_iv_, body.data(), n, body.data());
    // Must precede the resize, which cuts off the tag; opening in place overwrote only the first n
    // bytes.
    take_tag(recv_iv_, body.data() + body.size());
    body.resize(n);
    return message;
}

}  // namespace quorl
