// A key's fingerprint: the first 4 bytes of its SHA-256 (values from Python's hashlib),
// never the key, and different for keys one bit apart.
#include <gtest/gtest.h>

#include "keydb/fingerprint.h"

namespace {

TEST(KeyFingerprint, IsTheStartOfTheKeysSha256) {
    quorl::aes_key_t counting{};
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(quorl::key_fingerprint(counting), "sha256:be45cb26");
    EXPECT_EQ(quorl::key_fingerprint(quorl::aes_key_t{}), "sha256:374708ff");
}

TEST(KeyFingerprint, TellsKeysOneBitApartAndHoldsNoKeyByte) {
    quorl::aes_key_t key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
    const std::string base = quorl::key_fingerprint(key);
    for (size_t bit = 0; bit < 8 * key.size(); ++bit) {
        quorl::aes_key_t flipped = key;
        flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        EXPECT_NE(quorl::key_fingerprint(flipped), base) << bit;
    }
    EXPECT_EQ(base.find("a0a1"), std::string::npos);
    EXPECT_EQ(base.size(), 15u);
}

}  // namespace
