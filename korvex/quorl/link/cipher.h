// AES-128 in GCM mode with the full 16-byte IV and a 16-byte tag, no additional data:
// the only cipher a link uses. Each direction of a link keys its cipher once, in the
// handshake; every header and body is then sealed or opened under its own IV.
//
// Two engines give byte for byte the same frames: OpenSSL's EVP (cipher_openssl.cpp), which
// interleaves the AES and GHASH passes that a 64 KiB frame costs most, and Crypto++'s GCM
// (cipher_cryptopp.cpp) where no OpenSSL is at hand (the Windows build); TK_FRAME_CIPHER
// chooses. Errors are thrown as CryptoPP::Exception, the exception type the node network
// reports cipher failures with.
#ifndef KORVEX_QUORL_CIPHER_H
#define KORVEX_QUORL_CIPHER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include <cryptopp/secblock.h>

namespace quorl {

constexpr std::size_t GCM_TAG_LENGTH = 16;

struct GcmEngine;

// The state of one direction: one engine, keyed once.
class GcmContext {
public:
    explicit GcmContext(bool encrypt);
    ~GcmContext();
    GcmContext(const GcmContext&) = delete;
    GcmContext& operator=(const GcmContext&) = delete;

    void set_key(const CryptoPP::SecByteBlock& key);

protected:
    std::unique_ptr<GcmEngine> engine_;
};

class GcmSealer : private GcmContext {
public:
    GcmSealer() : GcmContext(true) {}
    using GcmContext::set_key;
    // Writes n bytes of ciphertext and then the tag (n + 16 bytes) to out; out may be plain.
    void seal(const CryptoPP::SecByteBlock& iv, const uint8_t* plain, std::size_t n, uint8_t* out);
};

class GcmOpener : private GcmContext {
public:
    GcmOpener() : GcmContext(false) {}
    using GcmContext::set_key;
    // Reads n bytes of ciphertext followed by the tag from in; writes the n plaintext
    // bytes to plain (which may be in). Throws CryptoPP::Exception when the tag does not
    // verify.
    void open(const CryptoPP::SecByteBlock& iv, const uint8_t* in, std::size_t n, uint8_t* plain);
};

}  // namespace quorl

#endif
