#include "gf128.h"

#include <algorithm>

namespace gf128 {

namespace {

bool bit(const Block& a, int i) {
    return (a[i / 8] >> (7 - i % 8)) & 1;
}

// Multiplication by x: one place to the right in GCM's order, reduced by R = E1 00 .. 00.
void times_x(Block& v) {
    const bool carry = v[15] & 1;
    for (int i = 15; i > 0; --i) v[i] = static_cast<uint8_t>((v[i] >> 1) | (v[i - 1] << 7));
    v[0] >>= 1;
    if (carry) v[0] ^= 0xE1;
}

Block length_block(uint64_t aad_bits, uint64_t text_bits) {
    Block l{};
    for (int i = 0; i < 8; ++i) {
        l[7 - i] = static_cast<uint8_t>(aad_bits >> (8 * i));
        l[15 - i] = static_cast<uint8_t>(text_bits >> (8 * i));
    }
    return l;
}

}  // namespace

Block one() {
    Block b{};
    b[0] = 0x80;
    return b;
}

Block add(const Block& a, const Block& b) {
    Block out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] ^ b[i];
    return out;
}

Block mul(const Block& a, const Block& b) {
    Block z{};
    Block v = b;
    for (int i = 0; i < 128; ++i) {
        if (bit(a, i)) z = add(z, v);
        times_x(v);
    }
    return z;
}

Block square(const Block& a) {
    return mul(a, a);
}

Block inverse(const Block& a) {
    // 2^128 - 2 = 2 + 4 + ... + 2^127: the product of a^(2^i) for i = 1 .. 127.
    Block result = one();
    Block power = a;
    for (int i = 1; i < 128; ++i) {
        power = square(power);
        result = mul(result, power);
    }
    return result;
}

Block square_root(const Block& a) {
    Block r = a;
    for (int i = 0; i < 127; ++i) r = square(r);
    return r;
}

Block ghash(const Block& h, const uint8_t* ciphertext, std::size_t n) {
    Block s{};
    for (std::size_t done = 0; done < n; done += 16) {
        Block x{};
        std::copy_n(ciphertext + done, std::min<std::size_t>(16, n - done), x.begin());
        s = mul(add(s, x), h);
    }
    return mul(add(s, length_block(0, 8 * static_cast<uint64_t>(n))), h);
}

Block counter_block_of_iv(const Block& h, const Block& iv) {
    return mul(add(mul(iv, h), length_block(0, 128)), h);
}

Block hash_key_from_twins(const Block& c1, const Block& t1, const Block& c2, const Block& t2) {
    return square_root(mul(add(t1, t2), inverse(add(c1, c2))));
}

void xor_keeping_tag(const Block& h, uint8_t* sealed, std::size_t n, const uint8_t* delta) {
    Block tag;
    std::copy_n(sealed + n, tag.size(), tag.begin());
    tag = add(tag, ghash(h, sealed, n));
    for (std::size_t i = 0; i < n; ++i) sealed[i] ^= delta[i];
    tag = add(tag, ghash(h, sealed, n));
    std::copy(tag.begin(), tag.end(), sealed + n);
}

}  // namespace gf128
