// The four built-in users that a fresh node database receives. Their keys are the build
// setting QUORL_PREDEFINED_KEYS; the library carries no key values of its own.
#ifndef KORVEX_QUORL_KEYDB_PREDEFINED_USERS_H
#define KORVEX_QUORL_KEYDB_PREDEFINED_USERS_H

#include "user.h"

namespace quorl {

// test-user-01, test-user-02, test-user-03 (role user) and root-user (master), in that order.
const user_vector_t& predefined_users();

}  // namespace quorl

#endif
