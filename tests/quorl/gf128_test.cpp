// The tests' GF(2^128) and GHASH: the field's laws, GCM's published example, the frame
// cipher's own tags, and the hash key recovered from two messages under one key and IV.
#include <gtest/gtest.h>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gf128.h"
#include "link/cipher.h"

namespace {

using gf128::Block;

Block random_block(CryptoPP::RandomNumberGenerator& rng) {
    Block b;
    rng.GenerateBlock(b.data(), b.size());
    return b;
}

Block from_hex(const std::string& hex) {
    Block b{};
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return b;
}

Block aes(const quorl::SecretBytes& key, const Block& in) {
    CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption ecb(key.data(), key.size());
    Block out;
    ecb.ProcessData(out.data(), in.data(), in.size());
    return out;
}

// The frame cipher's output for plain under key and iv: ciphertext, then the tag.
std::vector<uint8_t> seal(const quorl::SecretBytes& key, const Block& iv,
                          const std::vector<uint8_t>& plain) {
    quorl::GcmSealer sealer;
    sealer.set_key(key);
    std::vector<uint8_t> out(plain.size() + quorl::GCM_TAG_LENGTH);
    sealer.seal(quorl::SecretBytes(iv.data(), iv.size()), plain.data(), plain.size(), out.data());
    return out;
}

Block tag_of(const std::vector<uint8_t>& sealed) {
    Block t;
    std::copy(sealed.end() - 16, sealed.end(), t.begin());
    return t;
}

TEST(Gf128, FieldLaws) {
    CryptoPP::AutoSeededRandomPool rng;
    for (int round = 0; round < 20; ++round) {
        const Block a = random_block(rng), b = random_block(rng), c = random_block(rng);
        EXPECT_EQ(gf128::mul(a, b), gf128::mul(b, a));
        EXPECT_EQ(gf128::mul(gf128::mul(a, b), c), gf128::mul(a, gf128::mul(b, c)));
        EXPECT_EQ(gf128::mul(a, gf128::add(b, c)), gf128::add(gf128::mul(a, b), gf128::mul(a, c)));
        EXPECT_EQ(gf128::mul(a, gf128::one()), a);
        EXPECT_EQ(gf128::mul(a, gf128::inverse(a)), gf128::one());
        EXPECT_EQ(gf128::square_root(gf128::square(a)), a);
        EXPECT_EQ(gf128::square(gf128::square_root(a)), a);
    }
}

// GCM's published test case 2 (McGrew and Viega): K = 0, IV = 0^96, P = 0^128.
TEST(Gf128, GhashOfThePublishedExample) {
    const Block h = from_hex("66e94bd4ef8a2c3b884cfa59ca342b2e");
    const Block c = from_hex("0388dace60b6a392f328c2b971b2fe78");
    EXPECT_EQ(gf128::ghash(h, c.data(), c.size()), from_hex("f38cbb1ad69223dcc3457ae5b6b0f885"));
    const Block zero{};
    EXPECT_EQ(aes(quorl::SecretBytes(zero.data(), zero.size()), zero), h) << "H = AES_K(0)";
}

// Every tag of the frame cipher is E_K(J0) xor GHASH_H(C), with H = AES_K(0) and J0 from
// the 16-byte IV, for headers, block edges and longer bodies.
TEST(Gf128, TagsOfTheFrameCipherAreGhashUnderAesOfZero) {
    CryptoPP::AutoSeededRandomPool rng;
    quorl::SecretBytes key(16);
    rng.GenerateBlock(key.data(), key.size());
    const Block h = aes(key, Block{});
    for (const std::size_t n : {0, 8, 15, 16, 17, 100}) {
        SCOPED_TRACE(n);
        const Block iv = random_block(rng);
        std::vector<uint8_t> plain(n);
        rng.GenerateBlock(plain.data(), plain.size());
        const std::vector<uint8_t> sealed = seal(key, iv, plain);
        const Block mask = aes(key, gf128::counter_block_of_iv(h, iv));
        EXPECT_EQ(tag_of(sealed), gf128::add(mask, gf128::ghash(h, sealed.data(), n)));
    }
}

// Two 8-byte messages under one key and IV (as the first header of each direction of a
// described link are) give H, without their plaintexts; with H, an altered message gets a
// tag that the frame cipher accepts.
TEST(Gf128, TwinMessagesGiveTheHashKeyAndAForgeableTag) {
    CryptoPP::AutoSeededRandomPool rng;
    quorl::SecretBytes key(16);
    rng.GenerateBlock(key.data(), key.size());
    const Block iv = random_block(rng);
    const std::vector<uint8_t> first = seal(key, iv, {9, 0, 0, 0, 1, 0, 0, 0});
    const std::vector<uint8_t> second = seal(key, iv, {3, 0, 0, 0, 2, 0, 0, 0});
    Block c1{}, c2{};
    std::copy_n(first.begin(), 8, c1.begin());
    std::copy_n(second.begin(), 8, c2.begin());
    const Block h = gf128::hash_key_from_twins(c1, tag_of(first), c2, tag_of(second));
    EXPECT_EQ(h, aes(key, Block{}));

    const std::vector<uint8_t> plain = {'S', '1', '=', '1', ';', 'S', '3', '=', '0'};
    std::vector<uint8_t> sealed = seal(key, iv, plain);
    std::vector<uint8_t> delta(plain.size(), 0);
    delta[3] = '1' ^ '0';
    delta[8] = '0' ^ '7';
    gf128::xor_keeping_tag(h, sealed.data(), plain.size(), delta.data());
    quorl::GcmOpener opener;
    opener.set_key(key);
    std::vector<uint8_t> opened(plain.size());
    ASSERT_NO_THROW(opener.open(quorl::SecretBytes(iv.data(), iv.size()), sealed.data(),
                                plain.size(), opened.data()));
    EXPECT_EQ(std::string(opened.begin(), opened.end()), "S1=0;S3=7");
}

}  // namespace
