// Time-based (version 1) UUIDs, the source of new user ids and request ids.
#ifndef KORVEX_QUORL_KEYDB_UUID_H
#define KORVEX_QUORL_KEYDB_UUID_H

#include <array>
#include <cstdint>

#include "user.h"

namespace quorl {

using UUID = std::array<uint8_t, 16>;  // RFC 4122 byte order

// A fresh version-1 UUID; unique within the process, thread-safe.
UUID new_uuid_v1();

// The 16 UUID bytes followed by 16 zero bytes.
user_id_t uuid_to_uid(const UUID& uuid);

}  // namespace quorl

#endif
