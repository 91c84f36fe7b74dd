// The handshake of Noise_NNpsk0_25519_AESGCM_SHA256 (the Noise Protocol Framework, revision
// 34, sections 5.3, 7.5 and 9), and of Noise_NN_25519_AESGCM_SHA256 when no psk is given:
//   -> psk, e
//   <- e, ee
// Two messages, one each way; then split() gives each side its sending and receiving
// cipher state. The ephemeral private keys come from the caller (fresh randomness on a
// link, the published ones in the test vectors).
#ifndef KORVEX_QUORL_NOISE_NN_HANDSHAKE_H
#define KORVEX_QUORL_NOISE_NN_HANDSHAKE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/secret_bytes.h"

#include "link/noise/cipher_state.h"
#include "link/noise/symmetric_state.h"

namespace quorl::noise {

constexpr std::size_t DH_LENGTH = 32;  // X25519 keys and shared secrets
constexpr std::size_t PSK_LENGTH = 32;

// The two transport cipher states of one side.
struct Transport {
    CipherState send, receive;
    Hash handshake_hash{};
};

class NnHandshake {
public:
    // ephemeral_private: DH_LENGTH bytes; psk: PSK_LENGTH bytes or none (the NN pattern).
    NnHandshake(bool initiator, const std::vector<uint8_t>& prologue, const SecretBytes* psk,
                const SecretBytes& ephemeral_private);

    // The next message of this side (the initiator's first, the responder's second).
    std::vector<uint8_t> write_message(const std::vector<uint8_t>& payload);
    // The peer's next message; its payload. Throws CryptoError when the message is
    // short or does not authenticate.
    std::vector<uint8_t> read_message(const uint8_t* message, std::size_t n);
    // Both messages done.
    bool finished() const { return step_ == 2; }
    // Once finished: the transport cipher states of this side.
    Transport split();

private:
    void ephemeral_out(std::vector<uint8_t>& message);
    void ephemeral_in(const uint8_t* key);
    void mix_ee();

    const bool initiator_;
    const bool psk_mode_;
    SymmetricState symmetric_;
    SecretBytes psk_;
    SecretBytes e_private_;
    uint8_t e_public_[DH_LENGTH] = {};
    uint8_t re_[DH_LENGTH] = {};
    int step_ = 0;  // messages done
};

}  // namespace quorl::noise

#endif
