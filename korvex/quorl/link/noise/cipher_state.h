// Noise's CipherState for AESGCM (the Noise Protocol Framework, revision 34, section 5.1
// and 12.4): a 32-byte key and a 64-bit message counter n, the nonce being four zero bytes
// and n big-endian. Every message advances n by one, so no nonce repeats under a key;
// n = 2^64 - 1 is never used, and Rekey derives the next key from the current one.
#ifndef KORVEX_QUORL_NOISE_CIPHER_STATE_H
#define KORVEX_QUORL_NOISE_CIPHER_STATE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "link/secret_bytes.h"

#include "link/cipher.h"

namespace quorl::noise {

constexpr std::size_t KEY_LENGTH = 32;
constexpr std::size_t TAG_LENGTH = GCM_TAG_LENGTH;

class CipherState {
public:
    CipherState() = default;
    CipherState(CipherState&&) noexcept = default;
    CipherState& operator=(CipherState&&) noexcept = default;

    // InitializeKey: key holds KEY_LENGTH bytes; the counter starts at 0.
    void initialize_key(const uint8_t* key);
    bool has_key() const { return keyed_; }
    uint64_t nonce() const { return n_; }

    // EncryptWithAd: writes n + TAG_LENGTH bytes to out (which may be plain); without a
    // key, the n plaintext bytes unchanged. The plaintext may end with a second piece, tail
    // (tail_length bytes), out then holding n + tail_length + TAG_LENGTH (keyed only).
    void encrypt_with_ad(const uint8_t* ad, std::size_t ad_length, const uint8_t* plain,
                         std::size_t n, uint8_t* out, const uint8_t* tail = nullptr,
                         std::size_t tail_length = 0);
    // DecryptWithAd: in holds n ciphertext bytes and the tag (n + TAG_LENGTH); writes n bytes
    // to plain (which may be in). Throws CryptoError when the tag does not verify,
    // leaving the counter as it was.
    void decrypt_with_ad(const uint8_t* ad, std::size_t ad_length, const uint8_t* in, std::size_t n,
                         uint8_t* plain);
    // Whether in (as above) authenticates under the current key at counter value nonce;
    // nothing changes. For naming what went wrong with a message that did not.
    bool opens_at(uint64_t nonce, const uint8_t* ad, std::size_t ad_length, const uint8_t* in,
                  std::size_t n);
    // Rekey: the key becomes the first 32 bytes of ENCRYPT(k, 2^64 - 1, empty, 32 zeros).
    void rekey();

private:
    GcmSealer& sealer();
    GcmOpener& opener();
    void next_nonce();

    SecretBytes key_{KEY_LENGTH};
    // Made as a direction first needs them: a link's cipher states only seal or only open.
    std::unique_ptr<GcmSealer> sealer_;
    std::unique_ptr<GcmOpener> opener_;
    uint64_t n_ = 0;
    bool keyed_ = false;
};

}  // namespace quorl::noise

#endif
