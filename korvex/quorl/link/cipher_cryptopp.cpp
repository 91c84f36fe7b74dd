/*
 * Seals and opens GCM messages with Crypto++ behind the GcmContext interface. The constructor
 * creates one cipher object for the chosen direction, set_key keys it, and seal or open then runs
 * one message per call under the caller's IV. The key must be set before the first message and
 * stays in place from then on.
 */
#include "link/cipher.h"

#include <memory>

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>

namespace quorl {

namespace {

// GCM wants an IV with its key; the zero IV here is replaced by every message's own.
const SecretBytes& zero_iv(GcmKind kind) {
    static const SecretBytes described(gcm_iv_length(GcmKind::described));
    static const SecretBytes noise(gcm_iv_length(GcmKind::noise));
    return kind == GcmKind::noise ? noise : described;
}

}  // namespace

struct GcmEngine {
    // One of the two, by direction.
    std::unique_ptr<CryptoPP::GCM<CryptoPP::AES>::Encryption> sealer;
    std::unique_ptr<CryptoPP::GCM<CryptoPP::AES>::Decryption> opener;
    GcmKind kind = GcmKind::described;
};

GcmContext::GcmContext(bool encrypt, GcmKind kind) : engine_(std::make_unique<GcmEngine>()) {
    engine_->kind = kind;
    // Only one pointer is filled, and set_key later tells the direction by whether sealer is null.
    if (encrypt)
        engine_->sealer = std::make_unique<CryptoPP::GCM<CryptoPP::AES>::Encryption>();
    else
        engine_->opener = std::make_unique<CryptoPP::GCM<CryptoPP::AES>::Decryption>();
}

GcmContext::~GcmContext() = default;  // the cipher objects wipe their key schedules

void GcmContext::set_key(const SecretBytes& key) {
    // Crypto++ accepts AES keys of 16, 24 or 32 bytes, so without this check a 16-byte key would
    // quietly run the noise kind as AES-128.
    if (key.size() != gcm_key_length(engine_->kind)) throw CryptoError("GCM: bad key");
    CryptoPP::AuthenticatedSymmetricCipher& cipher =
        engine_->sealer ? static_cast<CryptoPP::AuthenticatedSymmetricCipher&>(*engine_->sealer)
                        : *engine_->opener;
    cipher.SetKeyWithIV(key.begin(), key.size(), zero_iv(engine_->kind).begin(),
                        zero_iv(engine_->kind).size());
}

void GcmSealer::seal(const uint8_t* iv, const uint8_t* ad, std::size_t ad_length,
                     const uint8_t* plain, std::size_t n, uint8_t* out, const uint8_t* tail,
                     std::size_t tail_length) {
    CryptoPP::GCM<CryptoPP::AES>::Encryption& gcm = *engine_->sealer;
    if (tail_length == 0) {
        gcm.EncryptAndAuthenticate(out, out + n, GCM_TAG_LENGTH, iv,
                                   static_cast<int>(gcm_iv_length(engine_->kind)), ad, ad_length,
                                   plain, n);
        return;
    }
    // Restarts the keyed cipher under the new IV; associated data must go in before any plaintext.
    // With n = 3 and tail_length = 2, ciphertext fills out[0..4] and the tag out[5..20].
    gcm.Resynchronize(iv, static_cast<int>(gcm_iv_length(engine_->kind)));
    if (ad_length != 0) gcm.Update(ad, ad_length);
    gcm.ProcessData(out, plain, n);
    gcm.ProcessData(out + n, tail, tail_length);
    gcm.TruncatedFinal(out + n + tail_length, GCM_TAG_LENGTH);
}

void GcmOpener::open(const uint8_t* iv, const uint8_t* ad, std::size_t ad_length, const uint8_t* in,
                     std::size_t n, uint8_t* plain) {
    // The plaintext is written before the tag is compared, so after a throw the contents of plain
    // must not be used.
    if (!engine_->opener->DecryptAndVerify(plain, in + n, GCM_TAG_LENGTH, iv,
                                           static_cast<int>(gcm_iv_length(engine_->kind)), ad,
                                           ad_length, in, n))
        throw CryptoError("GCM: message hash or MAC not valid");
}

}  // namespace quorl
