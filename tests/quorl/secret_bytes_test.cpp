// The link's key blocks: made zeroed or as a copy, copies that do not share bytes, growth
// that keeps what was there, and the wipe that overwrites exactly the bytes it is given.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "link/secret_bytes.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes contents(const quorl::SecretBytes& s) {
    return bytes(s.begin(), s.end());
}

TEST(SecretBytes, MadeZeroedOrAsACopy) {
    for (const std::size_t n : {0, 1, 16, 32}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(contents(quorl::SecretBytes(n)), bytes(n, 0));
        bytes source(n);
        for (std::size_t i = 0; i < n; ++i) source[i] = static_cast<uint8_t>(i + 1);
        const quorl::SecretBytes copy(source.data(), source.size());
        EXPECT_EQ(copy.size(), n);
        EXPECT_EQ(contents(copy), source);
    }
}

TEST(SecretBytes, CopiesAreApartAndGrowthKeepsTheBytes) {
    const uint8_t key[4] = {1, 2, 3, 4};
    quorl::SecretBytes a(key, sizeof key);
    quorl::SecretBytes b = a;
    b[0] = 9;
    EXPECT_EQ(contents(a), (bytes{1, 2, 3, 4}));
    EXPECT_EQ(contents(b), (bytes{9, 2, 3, 4}));
    a.resize(6);
    EXPECT_EQ(contents(a), (bytes{1, 2, 3, 4, 0, 0}));
    a.resize(2);
    EXPECT_EQ(contents(a), (bytes{1, 2}));
    const quorl::SecretBytes moved = std::move(b);
    EXPECT_EQ(contents(moved), (bytes{9, 2, 3, 4}));
}

TEST(SecretBytes, WipeOverwritesExactlyItsBytes) {
    // (offset, length) within a 16-byte buffer of 0xAA.
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 16}, {0, 1}, {5, 7}, {15, 1}, {8, 0}};
    for (const auto& [offset, length] : cases) {
        SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(length));
        bytes buffer(16, 0xAA);
        quorl::wipe_bytes(buffer.data() + offset, length);
        for (std::size_t i = 0; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], i >= offset && i < offset + length ? 0 : 0xAA) << i;
    }
}

}  // namespace
