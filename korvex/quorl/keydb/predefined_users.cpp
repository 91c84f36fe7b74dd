/*
 * Pairs four fixed names with the keys compiled into PREDEFINED_KEYS and serves them as one
 * shared, read-only list.
 */
#include "predefined_users.h"

namespace quorl {
namespace {

// Generated at configure time from QUORL_PREDEFINED_KEYS (cmake/PredefinedKeys.cmake).
const aes_key_t PREDEFINED_KEYS[4] = {
#include "quorl_predefined_keys.inc"
};

user_t predefined(const char* name, uint8_t role, const aes_key_t& key) {
    return user_t{uid_from_name(name), name, key, role};
}

}  // namespace

const user_vector_t& predefined_users() {
    // Built on the first call, thread-safe as a function-local static; later calls return the same
    // vector, so the reference stays valid until program exit.
    static const user_vector_t users = {
        predefined("test-user-01", ROLE_USER, PREDEFINED_KEYS[0]),
        predefined("test-user-02", ROLE_USER, PREDEFINED_KEYS[1]),
        predefined("test-user-03", ROLE_USER, PREDEFINED_KEYS[2]),
        predefined("root-user", ROLE_MASTER, PREDEFINED_KEYS[3]),
    };
    return users;
}

}  // namespace quorl
