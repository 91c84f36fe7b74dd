/*
 * Runs the Noise NN pattern, with or without a psk mixed in at the start, for either side. The
 * initiator writes and then reads, the responder reads and then writes; step_ enforces that order,
 * and split then yields the transport keys. Both sides must feed symmetric_ the same values in the
 * same order, so each branch of write_message has its mirror in read_message, and a change to one
 * needs the same change in the other.
 */
#include "link/noise/nn_handshake.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "link/crypto_error.h"
#include <cryptopp/donna.h>

namespace quorl::noise {

namespace {

std::string protocol_name(bool psk) {
    return psk ? "Noise_NNpsk0_25519_AESGCM_SHA256" : "Noise_NN_25519_AESGCM_SHA256";
}

[[noreturn]] void refuse(const char* what) {
    throw CryptoError(what);
}

}  // namespace

NnHandshake::NnHandshake(bool initiator, const std::vector<uint8_t>& prologue,
                         const SecretBytes* psk, const SecretBytes& ephemeral_private)
    : initiator_(initiator),
      psk_mode_(psk != nullptr),
      symmetric_(protocol_name(psk != nullptr)),
      e_private_(ephemeral_private) {
    // Checked before the multiplication, which reads 32 bytes through a bare pointer.
    if (e_private_.size() != DH_LENGTH) throw std::invalid_argument("X25519 key of 32 bytes");
    if (psk != nullptr) {
        if (psk->size() != PSK_LENGTH) throw std::invalid_argument("Noise psk of 32 bytes");
        psk_ = *psk;
    }
    // X25519 clamps the scalar itself.
    if (CryptoPP::Donna::curve25519_mult(e_public_, e_private_.data()) != 0)
        throw std::runtime_error("X25519 failed");
    // The prologue is never sent. If the two sides' prologues differ, their hashes do too, and the
    // first sealed payload fails to authenticate.
    symmetric_.mix_hash(prologue.data(), prologue.size());
}

void NnHandshake::ephemeral_out(std::vector<uint8_t>& message) {
    message.insert(message.end(), e_public_, e_public_ + DH_LENGTH);
    symmetric_.mix_hash(e_public_, DH_LENGTH);
    // With psk0 the first payload is sealed under a key that would otherwise depend on the psk
    // alone. Mixing in the ephemeral key gives each handshake a different one.
    if (psk_mode_) symmetric_.mix_key(e_public_, DH_LENGTH);
}

void NnHandshake::ephemeral_in(const uint8_t* key) {
    std::memcpy(re_, key, DH_LENGTH);
    symmetric_.mix_hash(re_, DH_LENGTH);
    if (psk_mode_) symmetric_.mix_key(re_, DH_LENGTH);
}

// Needs the peer's key in re_, so it comes after ephemeral_in on both sides.
void NnHandshake::mix_ee() {
    SecretBytes shared(DH_LENGTH);
    if (CryptoPP::Donna::curve25519_mult(shared.data(), e_private_.data(), re_) != 0)
        refuse("X25519 failed");
    // A low-order point from the peer gives all zeros: no secret at all.
    uint8_t any = 0;
    for (const uint8_t b : shared) any |= b;
    if (any == 0) refuse("Noise: the peer's ephemeral key is of low order");
    symmetric_.mix_key(shared.data(), shared.size());
}

std::vector<uint8_t> NnHandshake::write_message(const std::vector<uint8_t>& payload) {
    if (step_ != (initiator_ ? 0 : 1)) throw std::logic_error("Noise: not this side's message");
    std::vector<uint8_t> message;
    if (initiator_) {
        if (psk_mode_) symmetric_.mix_key_and_hash(psk_.data(), psk_.size());
        ephemeral_out(message);
    } else {
        ephemeral_out(message);
        mix_ee();
    }
    // In plain NN the initiator has no key yet and its payload goes out in clear. After a psk or
    // mix_ee it is sealed and grows by the 16-byte tag.
    const std::vector<uint8_t> sealed = symmetric_.encrypt_and_hash(payload);
    message.insert(message.end(), sealed.begin(), sealed.end());
    ++step_;
    return message;
}

std::vector<uint8_t> NnHandshake::read_message(const uint8_t* message, std::size_t n) {
    if (step_ != (initiator_ ? 1 : 0)) throw std::logic_error("Noise: not the peer's message");
    // Keeps the key copy inside the message and n - DH_LENGTH below from wrapping.
    if (n < DH_LENGTH) refuse("Noise: handshake message too short");
    if (!initiator_ && psk_mode_) symmetric_.mix_key_and_hash(psk_.data(), psk_.size());
    ephemeral_in(message);
    if (initiator_) mix_ee();
    // If this throws, symmetric_ has already taken in the peer's key while step_ has not moved, so
    // the handshake cannot be resumed and the object has to be dropped.
    std::vector<uint8_t> payload = symmetric_.decrypt_and_hash(message + DH_LENGTH, n - DH_LENGTH);
    ++step_;
    return payload;
}

Transport NnHandshake::split() {
    if (!finished()) throw std::logic_error("Noise: handshake not finished");
    // The first state is for initiator to responder on both sides, so the responder swaps them:
    // one side's send key is the other's receive key.
    auto [initiator_send, responder_send] = symmetric_.split();
    Transport t;
    t.handshake_hash = symmetric_.handshake_hash();
    if (initiator_) {
        t.send = std::move(initiator_send);
        t.receive = std::move(responder_send);
    } else {
        t.send = std::move(responder_send);
        t.receive = std::move(initiator_send);
    }
    return t;
}

}  // namespace quorl::noise
