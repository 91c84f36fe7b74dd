// Text forms of ids, keys and user tables, and finding a user named on the command line.
#ifndef TOOLS_QUORL_KEYS_TEXT_H
#define TOOLS_QUORL_KEYS_TEXT_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hex.h"
#include "keydb/user.h"
#include "link/link_policy.h"
#include "printable.h"

namespace quorl_keys {

using tools::from_hex;
using tools::to_hex;
template <std::size_t N>
std::string to_hex(const std::array<uint8_t, N>& bytes) {
    return tools::to_hex(bytes.data(), N);
}

using tools::printable;

// One line per user: the links it may use (when links is given), role, id and name; the key
// too when show_keys.
using LinksOf = std::function<quorl::LinkPolicy(const quorl::user_id_t&)>;
void print_users(std::ostream& out, const quorl::user_vector_t& users, bool show_keys,
                 const LinksOf& links = nullptr);

// The user named by text: a 64-digit id, or else the name of exactly one user. Throws
// Failure "WHERE: unknown user ..." or "WHERE: several users are named ...".
quorl::user_t find_user(const quorl::user_vector_t& users, const std::string& text,
                        const std::string& where);

// Throws Failure "WHERE: a user named NAME exists already ..." when one of users has name.
void refuse_duplicate_name(const quorl::user_vector_t& users, const std::string& name,
                           const std::string& where);

}  // namespace quorl_keys

#endif
