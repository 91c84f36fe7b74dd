// A user of the node network as the key database stores it.
#ifndef KORVEX_QUORL_KEYDB_USER_H
#define KORVEX_QUORL_KEYDB_USER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorl {

constexpr std::size_t AUTH_DATA_LENGTH = 32;  // bytes of a user id, sent in the clear
constexpr std::size_t USERNAME_LENGTH = 128;  // longest user name in bytes
constexpr std::size_t AES_KEY_LENGTH = 16;    // bytes of a user's key

using user_id_t = std::array<uint8_t, AUTH_DATA_LENGTH>;
using aes_key_t = std::array<uint8_t, AES_KEY_LENGTH>;

constexpr uint8_t ROLE_MASTER = 1;
constexpr uint8_t ROLE_USER = 2;

struct user_t {
    user_id_t uid{};
    std::string name;
    aes_key_t key{};
    uint8_t role = 0;  // ROLE_MASTER or ROLE_USER; 0 only in "no master" answers

    bool operator==(const user_t& other) const {
        return uid == other.uid && name == other.name && key == other.key && role == other.role;
    }
    bool operator!=(const user_t& other) const { return !(*this == other); }
};

using user_vector_t = std::vector<user_t>;

// The id of a user named by its name alone: the name's bytes, then zero bytes (built-in
// users and users of old binary config files). Longer names are cut at 32 bytes.
user_id_t uid_from_name(const std::string& name);

}  // namespace quorl

#endif
