#include "cipher.h"

namespace quorl {

namespace {

// GCM wants an IV with its key; the zero IV here is replaced by every message's own.
const CryptoPP::SecByteBlock& zero_iv() {
    static const CryptoPP::SecByteBlock iv(16);
    return iv;
}

}  // namespace

void GcmSealer::set_key(const CryptoPP::SecByteBlock& key) {
    cipher_.SetKeyWithIV(key.begin(), key.size(), zero_iv().begin(), zero_iv().size());
}

void GcmSealer::seal(const CryptoPP::SecByteBlock& iv, const uint8_t* plain, std::size_t n,
                     uint8_t* out) {
    cipher_.EncryptAndAuthenticate(out, out + n, GCM_TAG_LENGTH, iv.begin(),
                                   static_cast<int>(iv.size()), nullptr, 0, plain, n);
}

void GcmOpener::set_key(const CryptoPP::SecByteBlock& key) {
    cipher_.SetKeyWithIV(key.begin(), key.size(), zero_iv().begin(), zero_iv().size());
}

void GcmOpener::open(const CryptoPP::SecByteBlock& iv, const uint8_t* in, std::size_t n,
                     uint8_t* plain) {
    if (!cipher_.DecryptAndVerify(plain, in + n, GCM_TAG_LENGTH, iv.begin(),
                                  static_cast<int>(iv.size()), nullptr, 0, in, n))
        throw CryptoPP::Exception(CryptoPP::Exception::DATA_INTEGRITY_CHECK_FAILED,
                                  "GCM: message hash or MAC not valid");
}

}  // namespace quorl
