// Which users of the key database went or changed between two reads of it: a reload
// ends the open links of those, since a link keeps the key it was opened with.
#ifndef OVRA_SERVER_USER_CHANGES_H
#define OVRA_SERVER_USER_CHANGES_H

#include "keydb/user.h"

#include <map>
#include <string>

namespace ovra {

// uid -> why its links end ("deleted", "key changed", ...); a user whose id, name, key
// and role are all the same is not named.
using UserChanges = std::map<quorl::user_id_t, std::string>;

UserChanges user_changes(const quorl::user_vector_t& before, const quorl::user_vector_t& after);

}  // namespace ovra

#endif
