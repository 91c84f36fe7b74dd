/*
 * Keeps each user's link policy as a text row keyed by the user's id, and reads it back as a
 * LinkPolicy. The free functions take no lock of their own, so that KeyDb can call them inside a
 * transaction it already holds, while the KeyDb methods here lock first. Reading copes with a
 * missing table, and storing creates it.
 */
#include "link_policies.h"

#include <stdexcept>
#include <string>

#include "key_db.h"
#include "statement.h"
#include "transaction.h"

namespace quorl {

namespace {

const char* const CREATE_LINK_POLICIES =
    "CREATE TABLE IF NOT EXISTS LinkPolicies (uuid TEXT UNIQUE NOT NULL PRIMARY KEY, links TEXT "
    "NOT NULL CHECK (links IN ('described', 'hardened', 'both')));";
const char* const SELECT_LINK_POLICY = "SELECT links FROM LinkPolicies WHERE uuid=?;";

bool user_exists(sqlite3* db, const user_id_t& uid) {
    sql::Statement select(db, "SELECT 1 FROM Users WHERE uuid=?;");
    select.bind_blob(1, uid.data(), uid.size());
    return select.step();
}

}  // namespace

void create_link_policies(sqlite3* db) {
    sql::Statement(db, CREATE_LINK_POLICIES).run();
}

// A schema name cannot be a bound parameter, so it is spliced into the text. Callers pass fixed
// names, "main" or "import_user_db".
bool has_link_policies(sqlite3* db, const char* schema) {
    sql::Statement select(db, (std::string("SELECT 1 FROM ") + schema +
                               ".sqlite_master WHERE type='table' AND name='LinkPolicies';")
                                  .c_str());
    return select.step();
}

void store_link_policy(sqlite3* db, const user_id_t& uid, LinkPolicy policy) {
    create_link_policies(db);
    sql::Statement insert(db, "INSERT OR REPLACE INTO LinkPolicies VALUES(?, ?);");
    // SQLite keeps a blob as a blob even in a TEXT column, and it never equals a text value, so
    // lookups must bind ids as blobs too.
    insert.bind_blob(1, uid.data(), uid.size());
    insert.bind_text(2, link_policy_name(policy));
    insert.run();
}

void forget_link_policy(sqlite3* db, const user_id_t& uid) {
    // Preparing the DELETE against a missing table would fail.
    if (!has_link_policies(db, "main")) return;
    sql::Statement remove(db, "DELETE FROM LinkPolicies WHERE uuid=?;");
    remove.bind_blob(1, uid.data(), uid.size());
    remove.run();
}

LinkPolicy link_policy_from_row(const std::string& stored) {
    const std::optional<LinkPolicy> policy = parse_link_policy(stored);
    if (!policy) throw std::runtime_error("bad link policy in key database");
    return *policy;
}

LinkPolicy KeyDb::link_policy(const user_id_t& uid) {
    sql::ConnectionLock lock(db_);
    // Kept only once the table exists: another connection (a tool) may create it later.
    if (!policy_select_) {
        if (!has_link_policies(db_, "main")) return DEFAULT_LINK_POLICY;
        policy_select_ = std::make_unique<sql::Statement>(db_, SELECT_LINK_POLICY);
    }
    sql::Statement& select = *policy_select_;
    const sql::ResetOnExit reset(select);
    select.bind_blob(1, uid.data(), uid.size());
    if (!select.step()) return DEFAULT_LINK_POLICY;
    return link_policy_from_row(select.text(select.column("LinkPolicies.links")));
}

// Without a master this looks up the id of an empty user_t, which gives the default unless that id
// has a row.
LinkPolicy KeyDb::master_link_policy() {
    return link_policy(get_master().uid);
}

void KeyDb::set_link_policy(const user_id_t& uid, LinkPolicy policy) {
    sql::ConnectionLock lock(db_);
    sql::Transaction transaction(db_);
    // The check shares the lock and transaction with the write, so no other thread can delete the
    // user through this KeyDb in between.
    if (!user_exists(db_, uid)) throw std::runtime_error("user not found");
    store_link_policy(db_, uid, policy);
    transaction.commit();
}

}  // namespace quorl
