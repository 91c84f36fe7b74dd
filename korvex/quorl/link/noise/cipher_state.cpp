/*
 * Seals and opens messages with AES-GCM under one key and a running counter that supplies the
 * nonce. The GCM objects are made on first use and then kept, so a key change has to reach both
 * the stored key and those that already exist; initialize_key does this, and rekey goes through
 * it. Until a key is set, messages pass through unchanged and the counter stands still.
 */
#include "link/noise/cipher_state.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "link/crypto_error.h"

namespace quorl::noise {

namespace {

constexpr uint64_t REKEY_NONCE = std::numeric_limits<uint64_t>::max();

// Big-endian after four zero bytes: n = 258 gives ten zeros, then 01 02.
void nonce_bytes(uint64_t n, uint8_t out[12]) {
    std::memset(out, 0, 4);
    for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<uint8_t>(n >> (56 - 8 * i));
}

}  // namespace

void CipherState::initialize_key(const uint8_t* key) {
    std::memcpy(key_.data(), key, KEY_LENGTH);
    n_ = 0;
    keyed_ = true;
    // One not made yet takes key_ when sealer() or opener() first creates it.
    if (sealer_) sealer_->set_key(key_);
    if (opener_) opener_->set_key(key_);
}

GcmSealer& CipherState::sealer() {
    if (!sealer_) {
        sealer_ = std::make_unique<GcmSealer>(GcmKind::noise);
        sealer_->set_key(key_);
    }
    return *sealer_;
}

GcmOpener& CipherState::opener() {
    if (!opener_) {
        opener_ = std::make_unique<GcmOpener>(GcmKind::noise);
        opener_->set_key(key_);
    }
    return *opener_;
}

void CipherState::next_nonce() {
    // The last value is Rekey's; a link would take centuries of records to get there.
    if (n_ + 1 == REKEY_NONCE) throw CryptoError("Noise: nonces used up");
    ++n_;
}

void CipherState::encrypt_with_ad(const uint8_t* ad, std::size_t ad_length, const uint8_t* plain,
                                  std::size_t n, uint8_t* out, const uint8_t* tail,
                                  std::size_t tail_length) {
    if (!keyed_) {
        // The pass-through below copies plain alone and would drop the tail silently.
        if (tail_length != 0) throw std::logic_error("Noise: a tail needs a key");
        if (out != plain) std::memmove(out, plain, n);
        return;
    }
    uint8_t nonce[12];
    nonce_bytes(n_, nonce);
    sealer().seal(nonce, ad, ad_length, plain, n, out, tail, tail_length);
    next_nonce();
}

void CipherState::decrypt_with_ad(const uint8_t* ad, std::size_t ad_length, const uint8_t* in,
                                  std::size_t n, uint8_t* plain) {
    if (!keyed_) {
        if (plain != in) std::memmove(plain, in, n);
        return;
    }
    uint8_t nonce[12];
    nonce_bytes(n_, nonce);
    opener().open(nonce, ad, ad_length, in, n, plain);
    // A failed open throws before this, so the counter still names the nonce that was expected.
    next_nonce();
}

bool CipherState::opens_at(uint64_t nonce, const uint8_t* ad, std::size_t ad_length,
                           const uint8_t* in, std::size_t n) {
    if (!keyed_) return false;
    uint8_t iv[12];
    nonce_bytes(nonce, iv);
    // The plaintext goes to a scratch buffer and is dropped, so in stays intact for another try at
    // a different nonce.
    std::vector<uint8_t> scratch(n);
    try {
        opener().open(iv, ad, ad_length, in, n, scratch.data());
    } catch (const CryptoError&) {
        return false;
    }
    return true;
}

void CipherState::rekey() {
    uint8_t nonce[12];
    nonce_bytes(REKEY_NONCE, nonce);
    SecretBytes zeros(KEY_LENGTH), sealed(KEY_LENGTH + TAG_LENGTH);
    std::memset(zeros.data(), 0, zeros.size());
    // A receiving state makes a sealer here as well, since Rekey encrypts on both ends.
    sealer().seal(nonce, nullptr, 0, zeros.data(), KEY_LENGTH, sealed.data());
    const uint64_t n = n_;
    // Takes the first KEY_LENGTH bytes and leaves the tag behind. It also resets the counter,
    // hence the copy in n.
    initialize_key(sealed.data());
    n_ = n;  // Rekey keeps the counter
}

}  // namespace quorl::noise
