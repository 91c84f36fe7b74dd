// The hardened link's frames: Noise transport messages, each on the wire as a two-byte
// big-endian length and then the AES-256-GCM ciphertext and tag (at most 65535 bytes in
// all), sealed with the cipher state of its direction and empty associated data. A frame
// is one record of the start of its body and then the 8-byte header (body length, type,
// three zeros; at the end, so that neither side moves the body to take it off); a body too
// long for it goes on in further records of at most 65519 plaintext bytes, their lengths
// fixed by the header. Each record takes the next nonce of its
// direction, so an altered, dropped, reordered, replayed or injected record fails to
// authenticate, and the error says which of these it most likely was.
//
// Every records_per_key records a direction's key is renewed (Noise's Rekey) on both
// ends at once, far inside AES-GCM's safe-use bounds.
#ifndef KORVEX_QUORL_HARDENED_FRAMES_H
#define KORVEX_QUORL_HARDENED_FRAMES_H

#include <cstddef>
#include <cstdint>

#include "link/frame_protection.h"
#include "link/noise/cipher_state.h"

namespace quorl {

// The longest Noise message, and so the longest record, length prefix excluded.
constexpr std::size_t NOISE_MESSAGE_MAX = 65535;
// 2^20 records of at most 64 KiB: at most 2^32 AES blocks under one key.
constexpr uint64_t RECORDS_PER_KEY = uint64_t{1} << 20;

class HardenedFrames final : public FrameProtection {
public:
    HardenedFrames(noise::CipherState send, noise::CipherState receive,
                   uint64_t records_per_key = RECORDS_PER_KEY);

    std::size_t sealed_length(std::size_t n) const override;
    void seal(link_pkt type, const std::vector<uint8_t>& body, uint8_t* out) override;
    Message open(ByteSource& in, std::size_t largest_body) override;
    LinkVersion version() const override { return LinkVersion::hardened; }

private:
    // One record at out: prefix, then plain (n bytes) and tail sealed.
    void seal_record(uint8_t* out, const uint8_t* plain, std::size_t n,
                     const uint8_t* tail = nullptr, std::size_t tail_length = 0);
    // Reads one record whose plaintext is expected_plain bytes long (0: any length from
    // min_plain up) and opens it into buffer at offset; returns its plaintext length.
    std::size_t open_record(ByteSource& in, std::vector<uint8_t>& buffer, std::size_t offset,
                            std::size_t expected_plain, std::size_t min_plain);
    // Ends the link for the record in sealed_ (length bytes) that did not authenticate.
    [[noreturn]] void refuse(std::size_t length);

    noise::CipherState send_, receive_;
    // The record being opened, as it came (kept from record to record).
    std::vector<uint8_t> sealed_;
    const uint64_t records_per_key_;
    uint64_t sent_ = 0, received_ = 0;
};

}  // namespace quorl

#endif
