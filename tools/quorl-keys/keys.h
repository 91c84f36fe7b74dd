// Where a new key comes from: the system's secure random source, or standard input.
#ifndef TOOLS_QUORL_KEYS_KEYS_H
#define TOOLS_QUORL_KEYS_KEYS_H

#include <istream>

#include "keydb/user.h"

namespace quorl_keys {

quorl::aes_key_t random_key();

struct KeyChoice {
    bool from_stdin = false;  // else a random key
};

// One line of 32 hexadecimal digits. Reading it from standard input keeps the key off the
// command line, where other users of the machine could see it.
quorl::aes_key_t read_key(std::istream& in);

// A key typed at a terminal is asked for and not echoed, so it stays off the screen too;
// from a pipe or a file it is read as it is.
quorl::aes_key_t read_typed_key();

// The key the command line asked for: from standard input, or random.
quorl::aes_key_t choose_key(KeyChoice choice);

}  // namespace quorl_keys

#endif
