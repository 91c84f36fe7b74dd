// The LinkPolicies table: which link versions each user may use. It sits beside Users, whose
// rows and triggers stay as every key file has them, so that files written by software that
// knows only Users still open and keep working both ways. A user without a row, and every
// user of a file without the table, may use the described link only.
#ifndef KORVEX_QUORL_KEYDB_LINK_POLICIES_H
#define KORVEX_QUORL_KEYDB_LINK_POLICIES_H

#include "link/link_policy.h"
#include "user.h"

struct sqlite3;

namespace quorl {

// The policy of a user without a row of its own.
constexpr LinkPolicy DEFAULT_LINK_POLICY = LinkPolicy::described;

// Creates the table where it is missing.
void create_link_policies(sqlite3* db);
// Whether schema ("main", or an attached database's name) has the table.
bool has_link_policies(sqlite3* db, const char* schema);
// Creates the table if needed and sets uid's row.
void store_link_policy(sqlite3* db, const user_id_t& uid, LinkPolicy policy);
// Removes uid's row, if the table and the row are there.
void forget_link_policy(sqlite3* db, const user_id_t& uid);
// The stored text as a policy; throws "bad link policy in key database" for another text.
LinkPolicy link_policy_from_row(const std::string& stored);

}  // namespace quorl

#endif
