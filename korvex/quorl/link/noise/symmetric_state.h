// Noise's SymmetricState with SHA-256 (the Noise Protocol Framework, revision 34, section
// 5.2): the chaining key, the handshake hash and the cipher state of a handshake, and the
// split into the two transport cipher states.
#ifndef KORVEX_QUORL_NOISE_SYMMETRIC_STATE_H
#define KORVEX_QUORL_NOISE_SYMMETRIC_STATE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "link/secret_bytes.h"

#include "link/noise/cipher_state.h"

namespace quorl::noise {

constexpr std::size_t HASH_LENGTH = 32;
using Hash = std::array<uint8_t, HASH_LENGTH>;

class SymmetricState {
public:
    // InitializeSymmetric(protocol_name).
    explicit SymmetricState(const std::string& protocol_name);

    void mix_key(const uint8_t* input, std::size_t n);
    void mix_hash(const uint8_t* data, std::size_t n);
    void mix_key_and_hash(const uint8_t* input, std::size_t n);
    // EncryptAndHash: the ciphertext (the plaintext itself while no key is set).
    std::vector<uint8_t> encrypt_and_hash(const std::vector<uint8_t>& plain);
    // DecryptAndHash; throws CryptoError when the message does not authenticate.
    std::vector<uint8_t> decrypt_and_hash(const uint8_t* in, std::size_t n);
    // Split: the initiator's sending cipher state first, the responder's second.
    std::pair<CipherState, CipherState> split();
    const Hash& handshake_hash() const { return h_; }

private:
    SecretBytes ck_{HASH_LENGTH};
    Hash h_{};
    CipherState cipher_;
};

// HKDF of the Noise framework (section 4.3) with HMAC-SHA256: outputs.size() (2 or 3)
// blocks of 32 bytes from chaining_key and input.
void hkdf(const uint8_t* chaining_key, const uint8_t* input, std::size_t n,
          std::vector<SecretBytes*> outputs);

}  // namespace quorl::noise

#endif
