// AES-128 in GCM mode with the full 16-byte IV and a 16-byte tag, no additional data:
// the only cipher a link uses. A fresh cipher object is keyed for every call.
#pragma once

#include <cstddef>
#include <cstdint>

#include <cryptopp/secblock.h>

namespace quorl {

constexpr std::size_t GCM_TAG_LENGTH = 16;

// Writes n bytes of ciphertext and then the tag (n + 16 bytes) to out.
void gcm_seal(const CryptoPP::SecByteBlock& key, const CryptoPP::SecByteBlock& iv,
              const uint8_t* plain, std::size_t n, uint8_t* out);

// Reads n bytes of ciphertext followed by the tag from in; writes the n plaintext bytes
// to plain. Throws CryptoPP::Exception when the tag does not verify.
void gcm_open(const CryptoPP::SecByteBlock& key, const CryptoPP::SecByteBlock& iv,
              const uint8_t* in, std::size_t n, uint8_t* plain);

}  // namespace quorl
