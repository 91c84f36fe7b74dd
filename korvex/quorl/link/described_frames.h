// The described link's frames: an encrypted 8-byte header and an encrypted body, each its
// own AES-128-GCM message with its own tag, both directions keyed with the user key and
// starting from the opening's IV, and each tag becoming the next IV of its direction.
// Byte for byte what every peer of the network speaks; an attacker on the path who saw one
// handshake can rewrite these frames (docs/security.md).
#ifndef KORVEX_QUORL_DESCRIBED_FRAMES_H
#define KORVEX_QUORL_DESCRIBED_FRAMES_H

#include <cstddef>
#include <cstdint>

#include "link/secret_bytes.h"

#include "keydb/user.h"
#include "link/cipher.h"
#include "link/frame_protection.h"

namespace quorl {

// Bytes of the starting IV that the handshake agrees on.
constexpr std::size_t IV_LENGTH = 16;

class DescribedFrames final : public FrameProtection {
public:
    // Both directions start from key and iv (IV_LENGTH bytes).
    DescribedFrames(const aes_key_t& key, const uint8_t* iv);

    std::size_t sealed_length(std::size_t n) const override;
    void seal(link_pkt type, const std::vector<uint8_t>& body, uint8_t* out) override;
    Message open(ByteSource& in, std::size_t largest_body) override;
    LinkVersion version() const override { return LinkVersion::described; }

private:
    SecretBytes send_key_, recv_key_;
    SecretBytes send_iv_, recv_iv_;
    GcmSealer sealer_;
    GcmOpener opener_;
};

}  // namespace quorl

#endif
