#include "link/cipher.h"

#include <memory>

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>

namespace quorl {

namespace {

// GCM wants an IV with its key; the zero IV here is replaced by every message's own.
const CryptoPP::SecByteBlock& zero_iv() {
    static const CryptoPP::SecByteBlock iv(16);
    return iv;
}

}  // namespace

struct GcmEngine {
    // One of the two, by direction.
    std::unique_ptr<CryptoPP::GCM<CryptoPP::AES>::Encryption> sealer;
    std::unique_ptr<CryptoPP::GCM<CryptoPP::AES>::Decryption> opener;
};

GcmContext::GcmContext(bool encrypt) : engine_(std::make_unique<GcmEngine>()) {
    if (encrypt)
        engine_->sealer = std::make_unique<CryptoPP::GCM<CryptoPP::AES>::Encryption>();
    else
        engine_->opener = std::make_unique<CryptoPP::GCM<CryptoPP::AES>::Decryption>();
}

GcmContext::~GcmContext() = default;  // the cipher objects wipe their key schedules

void GcmContext::set_key(const CryptoPP::SecByteBlock& key) {
    CryptoPP::AuthenticatedSymmetricCipher& cipher =
        engine_->sealer ? static_cast<CryptoPP::AuthenticatedSymmetricCipher&>(*engine_->sealer)
                        : *engine_->opener;
    cipher.SetKeyWithIV(key.begin(), key.size(), zero_iv().begin(), zero_iv().size());
}

void GcmSealer::seal(const CryptoPP::SecByteBlock& iv, const uint8_t* plain, std::size_t n,
                     uint8_t* out) {
    engine_->sealer->EncryptAndAuthenticate(out, out + n, GCM_TAG_LENGTH, iv.begin(),
                                            static_cast<int>(iv.size()), nullptr, 0, plain, n);
}

void GcmOpener::open(const CryptoPP::SecByteBlock& iv, const uint8_t* in, std::size_t n,
                     uint8_t* plain) {
    if (!engine_->opener->DecryptAndVerify(plain, in + n, GCM_TAG_LENGTH, iv.begin(),
                                           static_cast<int>(iv.size()), nullptr, 0, in, n))
        throw CryptoPP::Exception(CryptoPP::Exception::DATA_INTEGRITY_CHECK_FAILED,
                                  "GCM: message hash or MAC not valid");
}

}  // namespace quorl
