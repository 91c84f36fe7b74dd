// The user key database of a node: an SQLite database (a key file, or a private in-memory
// one) holding the Users table. Every operation throws std::runtime_error on failure; the
// text is the database's message unless the operation names its own.
//
// One KeyDb may be used from several threads at once (the connection is opened in
// SQLite's serialized mode).
#ifndef KORVEX_QUORL_KEYDB_KEY_DB_H
#define KORVEX_QUORL_KEYDB_KEY_DB_H

#include <functional>
#include <memory>
#include <string>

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
    void init_node_db();

    // New id, role ROLE_USER.
    user_id_t add_user_local(const std::string& name, const aes_key_t& key);
    // Role ROLE_USER; a duplicate id or key is skipped silently and uid returned all the same.
    user_id_t add_user_local(const std::string& name, const aes_key_t& key, const user_id_t& uid);
    // A duplicate id or key, or a second master, is an error.
    user_id_t add_user_local(const std::string& name, const aes_key_t& key, const user_id_t& uid,
                             const uint8_t& role);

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

    // Copies every user of the key file at path in as ROLE_USER; all or nothing. An empty
    // path throws "empty key file path".
    void import_users_from_keyfile(std::string path);
    // Writes a new key file (readable by its owner only) holding that user as master.
    void export_user_to_keyfile(const user_id_t& uid, std::string path);

    sqlite3* handle() const { return db_; }

private:
    // The statement of sql prepared once for the connection's life (in slot), for the
    // lookups every handshake makes. Called under the connection's lock.
    sql::Statement& kept(std::unique_ptr<sql::Statement>& slot, const char* sql);

    sqlite3* db_ = nullptr;
    std::unique_ptr<sql::Statement> master_select_, key_select_;
};

// Creates a new key file at path, readable by its owner only, holding the schema and
// users. Throws "empty key file path" for an empty path, "file exists" when path exists,
// and the database's message otherwise.
void create_keyfile(const std::string& path, const user_vector_t& users);

}  // namespace quorl

#endif
