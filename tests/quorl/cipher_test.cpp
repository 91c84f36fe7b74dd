// The frame cipher (whichever engine the build chose) against Crypto++'s AES-GCM with the
// same keys and IVs: the same bytes on the wire in both directions, whatever the length,
// for both kinds (the described link's and Noise's), and every broken message refused.
#include <gtest/gtest.h>

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/cipher.h"
#include "link/crypto_error.h"
#include "link/secret_bytes.h"

namespace {

using bytes = std::vector<uint8_t>;

quorl::SecretBytes random_block(CryptoPP::RandomNumberGenerator& rng, std::size_t n) {
    quorl::SecretBytes b(n);
    rng.GenerateBlock(b.data(), b.size());
    return b;
}

bytes reference_seal(const quorl::SecretBytes& key, const quorl::SecretBytes& iv,
                     const bytes& plain, const bytes& ad = {}) {
    CryptoPP::GCM<CryptoPP::AES>::Encryption gcm;
    gcm.SetKeyWithIV(key.data(), key.size(), iv.data(), iv.size());
    bytes out(plain.size() + quorl::GCM_TAG_LENGTH);
    gcm.EncryptAndAuthenticate(out.data(), out.data() + plain.size(), quorl::GCM_TAG_LENGTH,
                               iv.data(), static_cast<int>(iv.size()), ad.data(), ad.size(),
                               plain.data(), plain.size());
    return out;
}

bool reference_open(const quorl::SecretBytes& key, const quorl::SecretBytes& iv,
                    const bytes& sealed, bytes& plain) {
    CryptoPP::GCM<CryptoPP::AES>::Decryption gcm;
    gcm.SetKeyWithIV(key.data(), key.size(), iv.data(), iv.size());
    const std::size_t n = sealed.size() - quorl::GCM_TAG_LENGTH;
    plain.resize(n);
    return gcm.DecryptAndVerify(plain.data(), sealed.data() + n, quorl::GCM_TAG_LENGTH, iv.data(),
                                static_cast<int>(iv.size()), nullptr, 0, sealed.data(), n);
}

TEST(FrameCipher, SameBytesAsCryptoppForEveryLengthAndIvChain) {
    CryptoPP::AutoSeededRandomPool rng;
    const quorl::SecretBytes key = random_block(rng, 16);
    quorl::GcmSealer sealer;
    quorl::GcmOpener opener;
    sealer.set_key(key);
    opener.set_key(key);
    // Headers (8), short and block-edge bodies, and a 64 KiB frame; each tag becomes the
    // next IV, as on a link.
    quorl::SecretBytes iv = random_block(rng, 16);
    for (const std::size_t n : {0, 1, 8, 15, 16, 17, 255, 4096, 65536, 65537}) {
        SCOPED_TRACE(n);
        bytes plain(n);
        rng.GenerateBlock(plain.data(), plain.size());
        const bytes expected = reference_seal(key, iv, plain);
        bytes ours(n + quorl::GCM_TAG_LENGTH);
        sealer.seal(iv, plain.data(), n, ours.data());
        ASSERT_EQ(ours, expected);

        bytes back(n);
        opener.open(iv, expected.data(), n, back.data());
        EXPECT_EQ(back, plain);
        bytes in_place = expected;
        opener.open(iv, in_place.data(), n, in_place.data());
        EXPECT_EQ(bytes(in_place.begin(), in_place.begin() + static_cast<long>(n)), plain);
        bytes theirs;
        EXPECT_TRUE(reference_open(key, iv, ours, theirs));
        EXPECT_EQ(theirs, plain);

        std::copy(ours.end() - quorl::GCM_TAG_LENGTH, ours.end(), iv.begin());
    }
}

// Noise's kind: AES-256, 12-byte nonces, associated data, and a plaintext in two pieces
// sealed as one message.
TEST(FrameCipher, NoiseKindGivesTheSameBytesAsCryptopp) {
    CryptoPP::AutoSeededRandomPool rng;
    const quorl::SecretBytes key = random_block(rng, 32);
    quorl::GcmSealer sealer(quorl::GcmKind::noise);
    quorl::GcmOpener opener(quorl::GcmKind::noise);
    sealer.set_key(key);
    opener.set_key(key);
    EXPECT_THROW(quorl::GcmSealer(quorl::GcmKind::noise).set_key(random_block(rng, 16)),
                 quorl::CryptoError);
    for (const std::size_t n : {0, 1, 16, 17, 65511, 65519}) {
        for (const std::size_t ad_length : {0, 32}) {
            for (const std::size_t tail_length : {0, 1, 8}) {
                SCOPED_TRACE(std::to_string(n) + " " + std::to_string(ad_length) + " " +
                             std::to_string(tail_length));
                const quorl::SecretBytes iv = random_block(rng, 12);
                bytes plain(n + tail_length), ad(ad_length);
                rng.GenerateBlock(plain.data(), plain.size());
                rng.GenerateBlock(ad.data(), ad.size());
                const bytes expected = reference_seal(key, iv, plain, ad);
                bytes ours(plain.size() + quorl::GCM_TAG_LENGTH);
                sealer.seal(iv.begin(), ad.data(), ad.size(), plain.data(), n, ours.data(),
                            plain.data() + n, tail_length);
                ASSERT_EQ(ours, expected);
                bytes back(plain.size());
                opener.open(iv.begin(), ad.data(), ad.size(), ours.data(), plain.size(),
                            back.data());
                EXPECT_EQ(back, plain);
                ours[0] ^= 1;
                if (!ad.empty()) ad[0] ^= 1;
                EXPECT_THROW(opener.open(iv.begin(), ad.data(), ad.size(), ours.data(),
                                         plain.size(), back.data()),
                             quorl::CryptoError);
            }
        }
    }
}

TEST(FrameCipher, BrokenMessagesAreRefused) {
    CryptoPP::AutoSeededRandomPool rng;
    const quorl::SecretBytes key = random_block(rng, 16), iv = random_block(rng, 16);
    const bytes plain(100, 0x42);
    const bytes sealed = reference_seal(key, iv, plain);
    quorl::GcmOpener opener;
    opener.set_key(key);
    struct Case {
        const char* what;
        std::size_t flip;
    } cases[] = {{"first ciphertext byte", 0},
                 {"last ciphertext byte", 99},
                 {"tag", 100},
                 {"last tag byte", 115}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bytes broken = sealed;
        broken[c.flip] ^= 0x01;
        bytes out(plain.size());
        EXPECT_THROW(opener.open(iv, broken.data(), plain.size(), out.data()), quorl::CryptoError);
    }
    // The wrong IV (a replayed or reordered frame) and the wrong key.
    bytes out(plain.size());
    const quorl::SecretBytes other_iv = random_block(rng, 16);
    EXPECT_THROW(opener.open(other_iv, sealed.data(), plain.size(), out.data()),
                 quorl::CryptoError);
    quorl::GcmOpener stranger;
    stranger.set_key(random_block(rng, 16));
    EXPECT_THROW(stranger.open(iv, sealed.data(), plain.size(), out.data()), quorl::CryptoError);
    // The opener goes on with good messages after a refused one.
    opener.open(iv, sealed.data(), plain.size(), out.data());
    EXPECT_EQ(out, plain);
}

}  // namespace
