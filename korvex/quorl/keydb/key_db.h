// The user key database of a node: an SQLite database (a key file, or a private in-memory
// one) holding the Users table and, beside it, the users' link policies (link_policies.h). Every
// operation throws std::runtime_error on failure; the text is the database's message unless the
// operation names its own.
//
// One KeyDb may be used from several threads at once (the connection is opened in
// SQLite's serialized mode).
#ifndef KORVEX_QUORL_KEYDB_KEY_DB_H
#define KORVEX_QUORL_KEYDB_KEY_DB_H

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/link_policy.h"
#include "user.h"

struct sqlite3;

namespace quorl {

namespace sql {
class Statement;
}

// Creates the schema in db and, if users is not empty, inserts them with their own roles
// (each role must be ROLE_MASTER or ROLE_USER).
void init_db(sqlite3* db, const user_vector_t& users);

class KeyDb {
public:
    // An empty path opens a private database that lives in memory only. Any other path must
    // name an existing file, whatever its text (":memory:" included); it is opened for
    // reading and writing, never created.
    // Throws "cannot open sqlite".
    explicit KeyDb(const std::string& key_file);
    ~KeyDb();
    KeyDb(const KeyDb&) = delete;
    KeyDb& operator=(const KeyDb&) = delete;

    // What a node does with its database when it starts: the schema, then the built-in
    // users. Either step failing (a key file that already has its table) ends it silently.
    // A writable file without the link policies' table gets it (empty: its users keep the
    // described link); a read-only one is left as it is.
    void init_node_db();

    // A duplicate id or key, or a second master, is an error.
    user_id_t add_user_local(const std::string& name, const aes_key_t& key, const user_id_t& uid,
                             const uint8_t& role);
    // The same, with the user's link policy, in one transaction.
    user_id_t add_user_local(const std::string& name, const aes_key_t& key, const user_id_t& uid,
                             const uint8_t& role, LinkPolicy links);
    // New id, role ROLE_USER, links as given; a duplicate key is skipped silently (nothing is
    // stored, and the new id is returned all the same).
    user_id_t add_user_local(const std::string& name, const aes_key_t& key, LinkPolicy links);

    // The user and its link policy.
    void del_user_local(const user_id_t& uid);
    void change_key_local(const user_id_t& uid, const aes_key_t& key);

    user_vector_t list_users_local();
    user_vector_t list_users_local(std::function<bool(user_t&)> filter);

    // Demotes the master and promotes uid, in one transaction. An unknown uid changes
    // nothing and throws "user not found".
    void set_master_local(const user_id_t& uid);
    // No master: all-zero id, empty name, zero key, role 0.
    user_t get_master();
    // Throws "key not found" for an unknown uid.
    aes_key_t key_by_uid(const user_id_t& uid);

    // Which links uid may use: its stored policy, or "described" when it has none (also for
    // an unknown uid, and in a file without the policies' table).
    LinkPolicy link_policy(const user_id_t& uid);
    LinkPolicy master_link_policy();
    // Throws "user not found" for an unknown uid; creates the policies' table if needed.
    void set_link_policy(const user_id_t& uid, LinkPolicy policy);

    // Copies every user of the key file at path in as ROLE_USER, with the link policies the
    // file holds; all or nothing. An empty path throws "empty key file path".
    void import_users_from_keyfile(std::string path);
    // Writes a new key file (readable by its owner only) holding that user as master, with
    // its link policy.
    void export_user_to_keyfile(const user_id_t& uid, std::string path);

    sqlite3* handle() const { return db_; }

private:
    // The statement of sql prepared once for the connection's life (in slot), for the
    // lookups every handshake makes. Called under the connection's lock.
    sql::Statement& kept(std::unique_ptr<sql::Statement>& slot, const char* sql);

    sqlite3* db_ = nullptr;
    // An insert of either add_user_local; a policy is stored only with a row it inserted.
    user_id_t insert_user(const char* sql, const std::string& name, const aes_key_t& key,
                          const user_id_t& uid, const uint8_t* role,
                          std::optional<LinkPolicy> links);

    std::unique_ptr<sql::Statement> master_select_, key_select_, policy_select_;
};

// Creates a new key file at path, readable by its owner only, holding the schema (the link
// policies' table included, empty) and users. Throws "empty key file path" for an empty path, "file
// exists" when path exists, and the database's message otherwise.
void create_keyfile(const std::string& path, const user_vector_t& users);

}  // namespace quorl

#endif
