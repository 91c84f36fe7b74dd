/*
 * Keeps the running secrets of one handshake: a chaining key that absorbs key inputs through hkdf,
 * and a hash that absorbs everything sent or received. The mix methods feed these two and rekey
 * the cipher. The encrypt and decrypt methods use the hash as associated data, so both sides must
 * make the same calls in the same order or authentication fails. split() comes last and derives
 * the transport keys from the chaining key alone.
 */
#include "link/noise/symmetric_state.h"

#include <cstring>
#include <stdexcept>

#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

namespace quorl::noise {

void hkdf(const uint8_t* chaining_key, const uint8_t* input, std::size_t n,
          std::vector<SecretBytes*> outputs) {
    if (outputs.size() < 2 || outputs.size() > 3) throw std::logic_error("HKDF: 2 or 3 outputs");
    SecretBytes temp_key(HASH_LENGTH);
    CryptoPP::HMAC<CryptoPP::SHA256> extract(chaining_key, HASH_LENGTH);
    extract.CalculateDigest(temp_key.data(), input, n);
    // Final() restarts the HMAC under the same key, so one object serves each round: the first
    // block is HMAC(temp_key, 0x01), the second HMAC(temp_key, first block then 0x02).
    CryptoPP::HMAC<CryptoPP::SHA256> expand(temp_key.data(), temp_key.size());
    const SecretBytes* previous = nullptr;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (previous != nullptr) expand.Update(previous->data(), previous->size());
        const uint8_t counter = static_cast<uint8_t>(i + 1);
        expand.Update(&counter, 1);
        outputs[i]->resize(HASH_LENGTH);
        expand.Final(outputs[i]->data());
        previous = outputs[i];
    }
}

SymmetricState::SymmetricState(const std::string& protocol_name) {
    // h_ starts as zeros, so a short name is padded: the 28 characters of
    // Noise_NN_25519_AESGCM_SHA256 leave 4 zero bytes, while the 32 of
    // Noise_NNpsk0_25519_AESGCM_SHA256 fit exactly and are not hashed.
    if (protocol_name.size() <= HASH_LENGTH)
        std::memcpy(h_.data(), protocol_name.data(), protocol_name.size());
    else
        CryptoPP::SHA256().CalculateDigest(h_.data(),
                                           reinterpret_cast<const uint8_t*>(protocol_name.data()),
                                           protocol_name.size());
    std::memcpy(ck_.data(), h_.data(), HASH_LENGTH);
}

void SymmetricState::mix_key(const uint8_t* input, std::size_t n) {
    SecretBytes ck, temp_k;
    hkdf(ck_.data(), input, n, {&ck, &temp_k});
    ck_ = ck;
    cipher_.initialize_key(temp_k.data());
}

void SymmetricState::mix_hash(const uint8_t* data, std::size_t n) {
    CryptoPP::SHA256 sha;
    sha.Update(h_.data(), h_.size());
    sha.Update(data, n);
    sha.Final(h_.data());
}

void SymmetricState::mix_key_and_hash(const uint8_t* input, std::size_t n) {
    SecretBytes ck, temp_h, temp_k;
    hkdf(ck_.data(), input, n, {&ck, &temp_h, &temp_k});
    ck_ = ck;
    mix_hash(temp_h.data(), temp_h.size());
    cipher_.initialize_key(temp_k.data());
}

std::vector<uint8_t> SymmetricState::encrypt_and_hash(const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> out(plain.size() + (cipher_.has_key() ? TAG_LENGTH : 0));
    cipher_.encrypt_with_ad(h_.data(), h_.size(), plain.data(), plain.size(), out.data());
    // The ciphertext is mixed in after encryption, because the peer must authenticate with the
    // hash as it stood before this message.
    mix_hash(out.data(), out.size());
    return out;
}

std::vector<uint8_t> SymmetricState::decrypt_and_hash(const uint8_t* in, std::size_t n) {
    const std::size_t tag = cipher_.has_key() ? TAG_LENGTH : 0;
    if (n < tag) throw CryptoError("Noise: message too short");
    std::vector<uint8_t> plain(n - tag);
    cipher_.decrypt_with_ad(h_.data(), h_.size(), in, plain.size(), plain.data());
    // Reached only when decryption did not throw, so a rejected message leaves h_ unchanged.
    mix_hash(in, n);
    return plain;
}

std::pair<CipherState, CipherState> SymmetricState::split() {
    SecretBytes k1, k2;
    hkdf(ck_.data(), nullptr, 0, {&k1, &k2});
    std::pair<CipherState, CipherState> states;
    states.first.initialize_key(k1.data());
    states.second.initialize_key(k2.data());
    return states;
}

}  // namespace quorl::noise
