// Where a new key comes from: the system's secure random source, or standard input.
#pragma once

#include <istream>

#include "keydb/user.h"

namespace quorl_keys {

quorl::aes_key_t random_key();

// One line of 32 hexadecimal digits. Reading it from standard input keeps the key off the
// command line, where other users of the machine could see it.
quorl::aes_key_t read_key(std::istream& in);

}  // namespace quorl_keys
