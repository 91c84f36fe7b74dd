// Arithmetic in GF(2^128) as GCM defines it (bit 0 is the high bit of byte 0; the field
// polynomial is x^128 + x^7 + x^2 + x + 1) and GHASH, for tests that show what an attacker
// who learns a link's hash key can do. Slow and simple on purpose: only tests use it.
#ifndef TESTS_QUORL_GF128_H
#define TESTS_QUORL_GF128_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace gf128 {

using Block = std::array<uint8_t, 16>;

// The field's one: the block 80 00 .. 00.
Block one();
Block add(const Block& a, const Block& b);  // xor
Block mul(const Block& a, const Block& b);
Block square(const Block& a);
// a^(2^128 - 2): the inverse of a non-zero a.
Block inverse(const Block& a);
// a^(2^127): squaring is a bijection of the field, and this is its inverse.
Block square_root(const Block& a);

// GHASH_H of a message without associated data: the ciphertext in 16-byte blocks (the last
// one zero-padded), then the length block (0 and the ciphertext's length in bits).
Block ghash(const Block& h, const uint8_t* ciphertext, std::size_t n);
// J0 of a 16-byte IV (an IV that is not 96 bits long): GHASH_H(IV || 0^64 || [128]_64).
Block counter_block_of_iv(const Block& h, const Block& iv);

// The attacker's two steps against GCM messages that share key and IV.
// H from two one-block messages (ciphertexts c1, c2 zero-padded to a block, of one length,
// tags t1, t2): t1 + t2 = (c1 + c2) * H^2, and H^2 has one square root. c1 must differ
// from c2.
Block hash_key_from_twins(const Block& c1, const Block& t1, const Block& c2, const Block& t2);
// Xors delta (n bytes) into the sealed message (n bytes of ciphertext, then the tag) and
// fixes its tag: the tag's mask E_K(J0) stays, only GHASH changes.
void xor_keeping_tag(const Block& h, uint8_t* sealed, std::size_t n, const uint8_t* delta);

}  // namespace gf128

#endif
