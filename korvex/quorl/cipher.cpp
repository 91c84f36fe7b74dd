#include "cipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>

namespace quorl {

void gcm_seal(const CryptoPP::SecByteBlock& key, const CryptoPP::SecByteBlock& iv,
              const uint8_t* plain, std::size_t n, uint8_t* out) {
    CryptoPP::GCM<CryptoPP::AES>::Encryption cipher;
    cipher.SetKey(key, key.size());
    cipher.EncryptAndAuthenticate(out, out + n, GCM_TAG_LENGTH, iv, static_cast<int>(iv.size()),
                                  nullptr, 0, plain, n);
}

void gcm_open(const CryptoPP::SecByteBlock& key, const CryptoPP::SecByteBlock& iv,
              const uint8_t* in, std::size_t n, uint8_t* plain) {
    CryptoPP::GCM<CryptoPP::AES>::Decryption cipher;
    cipher.SetKey(key, key.size());
    if (!cipher.DecryptAndVerify(plain, in + n, GCM_TAG_LENGTH, iv, static_cast<int>(iv.size()),
                                 nullptr, 0, in, n))
        throw CryptoPP::Exception(CryptoPP::Exception::DATA_INTEGRITY_CHECK_FAILED,
                                  "GCM: message hash or MAC not valid");
}

}  // namespace quorl
