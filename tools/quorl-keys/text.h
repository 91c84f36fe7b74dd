// Text forms of ids, keys and user tables, and finding a user named on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "keydb/user.h"
#include "printable.h"

namespace quorl_keys {

std::string to_hex(const uint8_t* data, std::size_t size);
template <std::size_t N>
std::string to_hex(const std::array<uint8_t, N>& bytes) {
    return to_hex(bytes.data(), N);
}

// Exactly 2 * size hexadecimal digits, either case, or nothing.
std::optional<std::vector<uint8_t>> from_hex(const std::string& text, std::size_t size);

using tools::printable;

// One line per user: role, id and name; the key too when show_keys.
void print_users(std::ostream& out, const quorl::user_vector_t& users, bool show_keys);

// The user named by text: a 64-digit id, or else the name of exactly one user. Throws
// Failure "WHERE: unknown user ..." or "WHERE: several users are named ...".
quorl::user_t find_user(const quorl::user_vector_t& users, const std::string& text, const std::string& where);

}  // namespace quorl_keys
