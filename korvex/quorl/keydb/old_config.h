// Reader of the older binary config format: 48-byte records of user id and key, the first
// being the master. Kept so that old installations can move to key files.
#ifndef KORVEX_QUORL_KEYDB_OLD_CONFIG_H
#define KORVEX_QUORL_KEYDB_OLD_CONFIG_H

#include <string>

#include "user.h"

namespace quorl {

// Throws "bad binary config file" when the file cannot be opened.
user_vector_t extract_from_old_config(std::string path);

}  // namespace quorl

#endif
