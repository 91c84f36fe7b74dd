#include "cipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>

namespace quorl {

void gcm_seal(const CryptoPP::SecByteBlock& key, const CryptoPP::SecByteBlock& iv,
              const uint8_t* plain, std::size_t n, uint8_t* out) {
    CryptoPP::GCM<CryptoPP::AES>::Encryption cipher;
    cipher.SetKeyWithIV(key.begin(), key.size(), iv.begin(), iv.size());
    cipher.ProcessData(out, plain, n);
    cipher.TruncatedFinal(out + n, GCM_TAG_LENGTH);
}

void gcm_open(const CryptoPP::SecByteBlock& key, const CryptoPP::SecByteBlock& iv,
              const uint8_t* in, std::size_t n, uint8_t* plain) {
    CryptoPP::GCM<CryptoPP::AES>::Decryption cipher;
    cipher.SetKeyWithIV(key.begin(), key.size(), iv.begin(), iv.size());
    cipher.ProcessData(plain, in, n);
    if (!cipher.TruncatedVerify(in + n, GCM_TAG_LENGTH))
        throw CryptoPP::Exception(CryptoPP::Exception::DATA_INTEGRITY_CHECK_FAILED,
                                  "GCM: message hash or MAC not valid");
}

}  // namespace quorl
