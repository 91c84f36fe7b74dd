// A short name for a user's key that two sides can compare without showing the key: the
// first 4 bytes of its SHA-256, in hex. It tells keys apart, and 32 bits of a hash say
// nothing useful about a 128-bit random key.
#ifndef KORVEX_QUORL_KEYDB_FINGERPRINT_H
#define KORVEX_QUORL_KEYDB_FINGERPRINT_H

#include <string>

#include "keydb/user.h"

namespace quorl {

// "sha256:" and 8 lowercase hex digits.
std::string key_fingerprint(const aes_key_t& key);

}  // namespace quorl

#endif
