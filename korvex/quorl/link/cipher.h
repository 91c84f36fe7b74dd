// AES in GCM mode with a 16-byte tag: the only cipher a link uses, in one of two kinds.
// The described link's: AES-128 with the full 16-byte IV and no additional data; each
// direction keys its cipher once, in the handshake, and every header and body is then
// sealed or opened under its own IV. The hardened link's (Noise's AESGCM): AES-256 with a
// 12-byte nonce and associated data.
//
// Two engines give byte for byte the same messages: OpenSSL's EVP (cipher_openssl.cpp), which
// interleaves the AES and GHASH passes that a 64 KiB frame costs most, and Crypto++'s GCM
// (cipher_cryptopp.cpp) where no OpenSSL is at hand (the Windows build); TK_FRAME_CIPHER
// chooses. Errors are thrown as CryptoError.
#ifndef KORVEX_QUORL_CIPHER_H
#define KORVEX_QUORL_CIPHER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "link/crypto_error.h"
#include "link/secret_bytes.h"

namespace quorl {

constexpr std::size_t GCM_TAG_LENGTH = 16;

// The key and IV lengths of each kind.
enum class GcmKind {
    described,  // AES-128, 16-byte IV
    noise,      // AES-256, 12-byte nonce
};
constexpr std::size_t gcm_key_length(GcmKind kind) {
    return kind == GcmKind::noise ? 32 : 16;
}
constexpr std::size_t gcm_iv_length(GcmKind kind) {
    return kind == GcmKind::noise ? 12 : 16;
}

struct GcmEngine;

// The state of one direction: one engine, keyed once (the hardened link rekeys it).
class GcmContext {
public:
    explicit GcmContext(bool encrypt, GcmKind kind = GcmKind::described);
    ~GcmContext();
    GcmContext(const GcmContext&) = delete;
    GcmContext& operator=(const GcmContext&) = delete;

    // key holds gcm_key_length(kind) bytes.
    void set_key(const SecretBytes& key);

protected:
    std::unique_ptr<GcmEngine> engine_;
};

class GcmSealer : private GcmContext {
public:
    explicit GcmSealer(GcmKind kind = GcmKind::described) : GcmContext(true, kind) {}
    using GcmContext::set_key;
    // Writes n bytes of ciphertext and then the tag (n + 16 bytes) to out; out may be plain.
    // iv holds gcm_iv_length(kind) bytes; ad (ad_length bytes) is authenticated only. The
    // plaintext may come in two pieces, plain and then tail: one message of n + tail_length
    // bytes, out then holding n + tail_length + 16.
    void seal(const uint8_t* iv, const uint8_t* ad, std::size_t ad_length, const uint8_t* plain,
              std::size_t n, uint8_t* out, const uint8_t* tail = nullptr,
              std::size_t tail_length = 0);
    void seal(const SecretBytes& iv, const uint8_t* plain, std::size_t n, uint8_t* out) {
        seal(iv.begin(), nullptr, 0, plain, n, out);
    }
};

class GcmOpener : private GcmContext {
public:
    explicit GcmOpener(GcmKind kind = GcmKind::described) : GcmContext(false, kind) {}
    using GcmContext::set_key;
    // Reads n bytes of ciphertext followed by the tag from in; writes the n plaintext
    // bytes to plain (which may be in). Throws CryptoError when the tag does not
    // verify.
    void open(const uint8_t* iv, const uint8_t* ad, std::size_t ad_length, const uint8_t* in,
              std::size_t n, uint8_t* plain);
    void open(const SecretBytes& iv, const uint8_t* in, std::size_t n, uint8_t* plain) {
        open(iv.begin(), nullptr, 0, in, n, plain);
    }
};

}  // namespace quorl

#endif
