/*
 * Runs the SQL that reads and changes a node's users over one connection, db_, taking the
 * connection's lock around the statements. Inserts go through insert_user, whole users come back
 * through read_user, and adding or deleting a user shares one transaction with the change to its
 * policy row. The lookups of the master and of a key keep their prepared statements, which must be
 * finalised before the connection closes. Import attaches the other file to this connection, while
 * export opens a second connection to its target.
 */
#include "key_db.h"

#include <cstdio>
#include <stdexcept>

#include "keyfile.h"
#include "link_policies.h"
#include "owner_only_file.h"
#include "predefined_users.h"
#include "statement.h"
#include "transaction.h"
#include "uuid.h"
#include "zf_log.h"

namespace quorl {
namespace {

const char* const SELECT_USERS = "SELECT uuid, name, role, key FROM Users;";
// The SQL here spells roles as numbers, 1 for the master and 2 for a plain user, so they must
// agree with ROLE_MASTER and ROLE_USER.
const char* const SELECT_MASTER = "SELECT uuid, name, role, key FROM Users WHERE Users.role=1;";
const char* const SELECT_USER = "SELECT uuid, name, role, key FROM Users WHERE Users.uuid=?;";
// Without a column list the values go in by position, so this relies on the table's order: uuid,
// name, role, key.
const char* const INSERT_USER = "INSERT OR IGNORE INTO Users VALUES(?, ?, 2, ?);";
const char* const INSERT_USER_WITH_ROLE = "INSERT INTO Users VALUES(?, ?, ?, ?);";

// Puts a space before each decimal byte, so the bytes 1, 0, 255 give " 1 0 255".
std::string id_bytes(const user_id_t& uid) {
    std::string text;
    for (const uint8_t byte : uid) text += " " + std::to_string(byte);
    return text;
}

// A macro so that the line names the operation that logs it.
#define KEYDB_LOG_UID(what, uid)                                                    \
    do {                                                                            \
        if (ZF_LOG_ON(ZF_LOG_DEBUG)) ZF_LOGD("%s%s)", what, id_bytes(uid).c_str()); \
    } while (0)

// The statement must stand on a row, and its query must select all four columns, since each is
// looked up by name.
user_t read_user(const sql::Statement& row) {
    user_t user;
    user.uid = row.bytes<AUTH_DATA_LENGTH>(row.column("Users.uuid"));
    user.name = row.text(row.column("Users.name"));
    user.role = static_cast<uint8_t>(row.integer(row.column("Users.role")));
    user.key = row.bytes<AES_KEY_LENGTH>(row.column("Users.key"));
    return user;
}

// The limit counts bytes, not characters, so a UTF-8 name may reach it early. A name of exactly
// USERNAME_LENGTH bytes passes.
void check_name(const std::string& name) {
    if (name.size() > USERNAME_LENGTH) throw std::runtime_error("name too long");
}

// After a failed script: out of its transaction and its attachment, whatever step failed.
void clean_up_script(sqlite3* db, bool attached) {
    // SQLite may already have rolled back by itself after some errors, hence the autocommit test.
    // The rollback comes first because DETACH fails inside a transaction. Results are ignored so
    // that the caller can rethrow the first error.
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    if (attached) sqlite3_exec(db, "DETACH DATABASE import_user_db;", nullptr, nullptr, nullptr);
}

}  // namespace

KeyDb::KeyDb(const std::string& key_file) {
    if (key_file.empty()) {
        // Nothing of a node's temporary database, keys included, may reach the disk, not even
        // through the temporary files of large sorts. (Its busy timeout serves the key files
        // that an import attaches.)
        db_ = open_connection(":memory:", SQLITE_OPEN_MEMORY);
        if (db_ == nullptr || sqlite3_exec(db_, "PRAGMA temp_store=MEMORY;", nullptr, nullptr,
                                           nullptr) != SQLITE_OK) {
            // A constructor that throws gets no destructor call, so the connection is closed here.
            // Closing a null one does nothing.
            sqlite3_close(db_);
            throw std::runtime_error("cannot open sqlite");
        }
        return;
    }
    db_ = open_keyfile(key_file, "rw");
    if (db_ == nullptr) throw std::runtime_error("cannot open sqlite");
}

KeyDb::~KeyDb() {
    // The connection closes only once its statements are finalised.
    master_select_.reset();
    key_select_.reset();
    policy_select_.reset();
    sqlite3_close(db_);
}

sql::Statement& KeyDb::kept(std::unique_ptr<sql::Statement>& slot, const char* sql) {
    // A filled slot ignores sql, so each slot must be used with one text only.
    if (!slot) slot = std::make_unique<sql::Statement>(db_, sql);
    return *slot;
}

void KeyDb::init_node_db() {
    try {
        init_db(db_, {});
        for (const user_t& user : predefined_users())
            add_user_local(user.name, user.key, user.uid, user.role);
    } catch (const std::runtime_error&) {
        // An existing key file already has its table and keeps its users as they are.
    }
    try {
        sql::ConnectionLock lock(db_);
        create_link_policies(db_);
    } catch (const std::runtime_error&) {
        // A read-only file stays as it is; without the table its users are described ones.
    }
}

// Shared by the three add_user_local overloads. A null role means that sql fixes the role itself
// and has one placeholder fewer; an empty links clears any policy row instead of storing one.
user_id_t KeyDb::insert_user(const char* sql, const std::string& name, const aes_key_t& key,
                             const user_id_t& uid, const uint8_t* role,
                             std::optional<LinkPolicy> links) {
    check_name(name);
    {
        sql::ConnectionLock lock(db_);
        sql::Transaction transaction(db_);
        sql::Statement insert(db_, sql);
        // A running index fits both texts: the key is parameter 3 when the role is fixed in the
        // SQL, and 4 when the role is bound.
        int index = 1;
        insert.bind_blob(index++, uid.data(), uid.size());
        insert.bind_text(index++, name);
        if (role != nullptr) insert.bind_int(index++, *role);
        insert.bind_blob(index++, key.data(), key.size());
        // When OR IGNORE skips a duplicate, the change count is 0 and no policy is written for the
        // id. The count belongs to the connection, so it must be read before another write and
        // under the same lock.
        insert.run();
        // A row left by software that knows no policies must not outlive its user: a user
        // given no policy is a described one.
        if (sqlite3_changes(db_) > 0) {
            if (links)
                store_link_policy(db_, uid, *links);
            else
                forget_link_policy(db_, uid);
        }
        transaction.commit();
    }
    KEYDB_LOG_UID("User created(uid: ", uid);
    return uid;
}

// INSERT_USER writes role 2 itself, so no role is passed.
user_id_t KeyDb::add_user_local(const std::string& name, const aes_key_t& key, LinkPolicy links) {
    return insert_user(INSERT_USER, name, key, uuid_to_uid(new_uuid_v1()), nullptr, links);
}

user_id_t KeyDb::add_user_local(const std::string& name, const aes_key_t& key, const user_id_t& uid,
                                const uint8_t& role) {
    return insert_user(INSERT_USER_WITH_ROLE, name, key, uid, &role, std::nullopt);
}

user_id_t KeyDb::add_user_local(const std::string& name, const aes_key_t& key, const user_id_t& uid,
                                const uint8_t& role, LinkPolicy links) {
    return insert_user(INSERT_USER_WITH_ROLE, name, key, uid, &role, links);
}

// An unknown uid matches no row, which is not an error.
void KeyDb::del_user_local(const user_id_t& uid) {
    {
        sql::ConnectionLock lock(db_);
        sql::Transaction transaction(db_);
        sql::Statement remove(db_, "DELETE FROM Users WHERE uuid=?;");
        remove.bind_blob(1, uid.data(), uid.size());
        remove.run();
        forget_link_policy(db_, uid);
        transaction.commit();
    }
    KEYDB_LOG_UID("User deleted(uid: ", uid);
}

// One UPDATE is atomic by itself, so no explicit transaction is opened. Unlike key_by_uid, an
// unknown uid is not reported here.
void KeyDb::change_key_local(const user_id_t& uid, const aes_key_t& key) {
    {
        sql::ConnectionLock lock(db_);
        sql::Statement update(db_, "UPDATE Users SET key=? WHERE uuid=?;");
        update.bind_blob(1, key.data(), key.size());
        update.bind_blob(2, uid.data(), uid.size());
        update.run();
    }
    KEYDB_LOG_UID("User key changed(uid: ", uid);
}

user_vector_t KeyDb::list_users_local() {
    return list_users_local([](user_t&) { return true; });
}

// The filter gets a copy of the row: what it changes shows in the returned list but not in the
// database. It runs with the connection locked, so a slow filter holds up other threads.
user_vector_t KeyDb::list_users_local(std::function<bool(user_t&)> filter) {
    user_vector_t users;
    sql::ConnectionLock lock(db_);
    sql::Statement select(db_, SELECT_USERS);
    while (select.step()) {
        user_t user = read_user(select);
        if (filter(user)) users.push_back(std::move(user));
    }
    return users;
}

void KeyDb::set_master_local(const user_id_t& uid) {
    {
        sql::ConnectionLock lock(db_);
        try {
            sql::Statement(db_, "BEGIN IMMEDIATE;").run();
            // Demotion must come first, because after the promotion this statement would demote
            // the new master too. If uid is already the master, its role goes from 1 to 2 and back
            // to 1, and the call succeeds.
            sql::Statement(db_, "UPDATE Users SET role=2 WHERE role=1;").run();
            sql::Statement promote(db_, "UPDATE Users SET role=1 WHERE uuid=?;");
            promote.bind_blob(1, uid.data(), uid.size());
            promote.run();
            // Demoting the master for an id that is not there would leave a node that nobody
            // may administer any more.
            if (sqlite3_changes(db_) == 0) throw std::runtime_error("user not found");
            sql::Statement(db_, "COMMIT;").run();
        } catch (...) {
            clean_up_script(db_, false);
            throw;
        }
    }
    KEYDB_LOG_UID("Master user changed(uid: ", uid);
}

user_t KeyDb::get_master() {
    sql::ConnectionLock lock(db_);
    sql::Statement& select = kept(master_select_, SELECT_MASTER);
    // The kept statement outlives this call. Left standing on a row it would hold its read
    // transaction open, so it is reset on every way out.
    const sql::ResetOnExit reset(select);
    if (!select.step()) return user_t{};
    // The row is copied out before the next step, which moves the statement off it.
    user_t master = read_user(select);
    // kept: peers and users match this text
    if (select.step())
        throw std::runtime_error("more then one master found - possible database corruption");
    return master;
}

aes_key_t KeyDb::key_by_uid(const user_id_t& uid) {
    sql::ConnectionLock lock(db_);
    sql::Statement& select = kept(key_select_, "SELECT key FROM Users WHERE uuid=?;");
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the next call
    // depends on this reset.
    const sql::ResetOnExit reset(select);
    select.bind_blob(1, uid.data(), uid.size());
    if (!select.step()) throw std::runtime_error("key not found");
    const aes_key_t key = select.bytes<AES_KEY_LENGTH>(select.column("Users.key"));
    select.run();
    return key;
}

void KeyDb::import_users_from_keyfile(std::string path) {
    sql::ConnectionLock lock(db_);
    const std::string uri = keyfile_uri(path, "ro");
    bool attached = false;
    try {
        // ATTACH must come before BEGIN, since SQLite does not allow it inside a transaction. The
        // URI is bound as a value, so quotes in a path cannot break the SQL.
        sql::Statement attach(db_, "ATTACH DATABASE ? AS import_user_db;");
        attach.bind_text(1, uri);
        attach.run();
        attached = true;
        // Role 2 is written for each row, so the file's own master arrives as a plain user. One
        // row that breaks a constraint fails the whole import.
        sql::run_script(db_,
                        "BEGIN IMMEDIATE;INSERT INTO main.Users SELECT uuid, name, 2, key FROM "
                        "import_user_db.Users;");
        // The imported users' policies are the file's; a file without them brings described
        // users, whatever rows an earlier user of the same id left here.
        create_link_policies(db_);
        // The old rows go before the file's are inserted: a leftover 'both' for an imported id
        // would otherwise collide with the new row, or stay in force when the file has no
        // policies.
        sql::run_script(db_,
                        "DELETE FROM main.LinkPolicies WHERE uuid IN (SELECT uuid FROM "
                        "import_user_db.Users);");
        if (has_link_policies(db_, "import_user_db"))
            sql::run_script(db_,
                            "INSERT INTO main.LinkPolicies SELECT uuid, links FROM "
                            "import_user_db.LinkPolicies WHERE uuid IN (SELECT uuid FROM "
                            "import_user_db.Users);");
        // The commit comes first because DETACH fails while a transaction is open.
        sql::run_script(db_, "COMMIT;DETACH DATABASE import_user_db;");
    } catch (...) {
        clean_up_script(db_, attached);
        throw;
    }
}

void KeyDb::export_user_to_keyfile(const user_id_t& uid, std::string path) {
    user_t user;
    {
        sql::ConnectionLock lock(db_);
        sql::Statement select(db_, SELECT_USER);
        select.bind_blob(1, uid.data(), uid.size());
        if (!select.step()) throw std::runtime_error("User not found");
        user = read_user(select);
        // kept: peers and users match this text
        if (select.step())
            throw std::runtime_error(
                "more then one user found for given uid - possible database corruption");
    }
    // The exported user is the only one in its file, so it becomes master there. Only this copy
    // changes, not the node's own row.
    user.role = ROLE_MASTER;
    const LinkPolicy policy = link_policy(uid);

    std::string error;
    const FileCreation creation = create_owner_only_file(path, error);
    sqlite3* target = creation == FileCreation::failed ? nullptr : open_keyfile(path, "rw");
    try {
        if (target == nullptr) throw std::runtime_error("cannot open sqlite connection for export");
        init_db(target, {user});
        sql::ConnectionLock target_lock(target);
        store_link_policy(target, user.uid, policy);
    } catch (...) {
        // The connection is closed before the file is removed, since Windows will not delete a
        // file that SQLite holds open. A file that was there before this call is left in place.
        sqlite3_close(target);
        if (creation == FileCreation::created) std::remove(path.c_str());
        throw;
    }
    sqlite3_close(target);
}

}  // namespace quorl
