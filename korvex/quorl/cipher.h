// AES-128 in GCM mode with the full 16-byte IV and a 16-byte tag, no additional data:
// the only cipher a link uses. Each direction of a link keys its cipher once, in the
// handshake; every header and body is then sealed or opened under its own IV.
#ifndef KORVEX_QUORL_CIPHER_H
#define KORVEX_QUORL_CIPHER_H

#include <cstddef>
#include <cstdint>

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>
#include <cryptopp/secblock.h>

namespace quorl {

constexpr std::size_t GCM_TAG_LENGTH = 16;

class GcmSealer {
public:
    void set_key(const CryptoPP::SecByteBlock& key);
    // Writes n bytes of ciphertext and then the tag (n + 16 bytes) to out.
    void seal(const CryptoPP::SecByteBlock& iv, const uint8_t* plain, std::size_t n, uint8_t* out);

private:
    CryptoPP::GCM<CryptoPP::AES>::Encryption cipher_;
};

class GcmOpener {
public:
    void set_key(const CryptoPP::SecByteBlock& key);
    // Reads n bytes of ciphertext followed by the tag from in; writes the n plaintext
    // bytes to plain. Throws CryptoPP::Exception when the tag does not verify.
    void open(const CryptoPP::SecByteBlock& iv, const uint8_t* in, std::size_t n, uint8_t* plain);

private:
    CryptoPP::GCM<CryptoPP::AES>::Decryption cipher_;
};

}  // namespace quorl

#endif
