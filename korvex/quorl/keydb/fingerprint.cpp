/*
 * Hashes the raw key bytes and writes the first four digest bytes, high nibble first, so 0x3A
 * comes out as "3a" after the prefix.
 */
#include "keydb/fingerprint.h"

#include <cryptopp/sha.h>

namespace quorl {

std::string key_fingerprint(const aes_key_t& key) {
    uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
    CryptoPP::SHA256().CalculateDigest(digest, key.data(), key.size());
    static const char digits[] = "0123456789abcdef";
    std::string text = "sha256:";
    for (int i = 0; i < 4; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0xF];
    }
    return text;
}

}  // namespace quorl
