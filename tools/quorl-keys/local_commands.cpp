#include "local_commands.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include <sqlite3.h>
#include <unistd.h>

#include "counted.h"
#include "failure.h"
#include "keydb/key_db.h"
#include "keydb/old_config.h"
#include "keydb/predefined_users.h"
#include "keydb/uuid.h"
#include "quorl.h"
#include "keys.h"
#include "text.h"

namespace quorl_keys {
namespace {

namespace fs = std::filesystem;

// The Failure made here carries the default exit code, kExitFailed.
[[noreturn]] void fail(const std::string& path, const std::exception& error) {
    throw Failure(path + ": " + explain(error));
}

void require_absent(const std::string& path) {
    std::error_code ignored;
    // symlink_status does not follow links, so a link whose target is missing also counts as an
    // existing file.
    if (fs::exists(fs::symlink_status(path, ignored))) throw Failure(path + ": file exists");
}

// Opens an existing key database and checks that it is one.
std::unique_ptr<quorl::KeyDb> open_db(const std::string& path) {
    // Checked first, so that a missing or protected file is reported as such and not as a database
    // error.
    require_access(path, R_OK | W_OK);
    try {
        auto db = std::make_unique<quorl::KeyDb>(path);
        // Called for its query alone: a file without the expected tables throws here, before a
        // command relies on it. The result is dropped.
        db->get_master();
        return db;
    } catch (const std::exception& error) {
        fail(path, error);
    }
}

// The database's write lock, held from construction to commit; given up (rolled back) when
// an error leaves the scope first.
class WriteLock {
public:
    // IMMEDIATE takes the write lock now instead of at the first write. If this throws, the
    // destructor does not run, so no rollback is sent for a transaction that never began.
    WriteLock(const std::string& path, sqlite3* db) : path_(path), db_(db) {
        run("BEGIN IMMEDIATE;");
    }
    ~WriteLock() {
        // The result is ignored because a destructor may run during another exception and must not
        // throw.
        if (db_ != nullptr) sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    void commit() {
        run("COMMIT;");
        // Cleared only after COMMIT succeeded; a failed COMMIT throws with db_ still set, and the
        // destructor then rolls back.
        db_ = nullptr;
    }

private:
    void run(const char* statement) {
        if (sqlite3_exec(db_, statement, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(path_, std::runtime_error(sqlite3_errmsg(db_)));
    }

    std::string path_;
    // Borrowed from the KeyDb, which must outlive the lock. In add_user the database is declared
    // first and so destroyed last.
    sqlite3* db_;
};

// Runs one database operation, turning its errors into messages about path.
template <typename Operation>
auto on(const std::string& path, Operation operation) {
    try {
        // A Failure passes unchanged. It is a std::exception too, so the second handler would put
        // a path before its message again and replace its exit code by the default.
        return operation();
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& error) {
        fail(path, error);
    }
}

}  // namespace

void require_access(const std::string& path, int mode) {
    if (::access(path.c_str(), mode) == 0) return;
    if (errno == ENOENT) throw Failure(path + ": no such file");
    if (errno == EACCES) throw Failure(path + ": permission denied");
    throw Failure(path + ": " + std::strerror(errno));
}

std::string explain(const std::exception& error) {
    const std::string text = error.what();
    auto has = [&](const char* part) { return text.find(part) != std::string::npos; };
    if (has("master already exists"))
        return "there is already a master (set-master moves the role)";
    if (has("UNIQUE constraint failed: Users.key")) return "another user already has this key";
    if (has("UNIQUE constraint failed: Users.uuid")) return "a user with this id exists already";
    if (text == "name too long" || text == "Username is too long")
        return "the name is longer than 128 bytes";
    if (has("no such table") || has("file is not a database")) return "not a key database";
    if (text == quorl::LINK_POLICIES_UNKNOWN)
        return "the node keeps no link policies (it speaks only the described link); its users "
               "keep the links it gives them";
    // SQLite's own text names the internal URI of the file, which helps nobody.
    if (text == "cannot open sqlite" || has("unable to open database"))
        return "cannot open the key database";
    if (text == "cannot open sqlite connection for export")
        return "cannot create the key file; check that its folder exists and may be written";
    return text;
}

void create_database(const std::string& db, bool builtin_users) {
    require_absent(db);
    const quorl::user_vector_t users =
        builtin_users ? quorl::predefined_users() : quorl::user_vector_t{};
    on(db, [&] { quorl::create_keyfile(db, users); });
    std::cout << "created key database " << db << " with " << tools::counted(users.size(), "user")
              << '\n';
}

void add_user(const std::string& db, const std::string& name, KeyChoice key_choice, bool master,
              quorl::LinkPolicy links, bool allow_duplicate_name, bool show_keys) {
    const auto keys = open_db(db);
    const quorl::aes_key_t key = choose_key(key_choice);
    // From the look at the names to the insert, so that two runs cannot both find a name free.
    WriteLock lock(db, keys->handle());
    if (!allow_duplicate_name)
        refuse_duplicate_name(on(db, [&] { return keys->list_users_local(); }), name, db);
    // The role is always given, so that a clash is reported instead of skipped silently.
    const quorl::user_id_t uid = on(db, [&] {
        return keys->add_user_local(name, key, quorl::uuid_to_uid(quorl::new_uuid_v1()),
                                    master ? quorl::ROLE_MASTER : quorl::ROLE_USER, links);
    });
    lock.commit();
    std::cout << "added " << (master ? "master " : "user ") << printable(name) << " with id "
              << to_hex(uid);
    if (show_keys) std::cout << " and key " << to_hex(key);
    std::cout << " (" << quorl::link_policy_words(links) << ")\n";
}

void list_users(const std::string& db, bool show_keys) {
    const auto keys = open_db(db);
    const quorl::user_vector_t users = on(db, [&] { return keys->list_users_local(); });
    print_users(std::cout, users, show_keys, [&](const quorl::user_id_t& uid) {
        return on(db, [&] { return keys->link_policy(uid); });
    });
}

void delete_user(const std::string& db, const std::string& user) {
    const auto keys = open_db(db);
    // find_user returns a copy, so the name and id can still be printed after the row is gone.
    const quorl::user_t found =
        find_user(on(db, [&] { return keys->list_users_local(); }), user, db);
    on(db, [&] { keys->del_user_local(found.uid); });
    std::cout << "deleted user " << printable(found.name) << " (" << to_hex(found.uid) << ")\n";
}

void change_key(const std::string& db, const std::string& user, KeyChoice key_choice,
                bool show_keys) {
    const auto keys = open_db(db);
    const quorl::user_t found =
        find_user(on(db, [&] { return keys->list_users_local(); }), user, db);
    // Asked for only once the user is found, so a mistyped user fails before a key is typed.
    const quorl::aes_key_t key = choose_key(key_choice);
    on(db, [&] { keys->change_key_local(found.uid, key); });
    std::cout << "changed the key of " << printable(found.name);
    if (show_keys) std::cout << " to " << to_hex(key);
    std::cout << '\n';
}

void set_master(const std::string& db, const std::string& user) {
    const auto keys = open_db(db);
    const quorl::user_t found =
        find_user(on(db, [&] { return keys->list_users_local(); }), user, db);
    on(db, [&] { keys->set_master_local(found.uid); });
    std::cout << "master is now " << printable(found.name) << '\n';
}

void set_links(const std::string& db, const std::string& user, quorl::LinkPolicy links) {
    const auto keys = open_db(db);
    const quorl::user_t found =
        find_user(on(db, [&] { return keys->list_users_local(); }), user, db);
    on(db, [&] { keys->set_link_policy(found.uid, links); });
    std::cout << printable(found.name) << " may now use " << quorl::link_policy_words(links)
              << '\n';
}

void export_user(const std::string& db, const std::string& user, const std::string& keyfile) {
    const auto keys = open_db(db);
    const quorl::user_t found =
        find_user(on(db, [&] { return keys->list_users_local(); }), user, db);
    // Never into an existing file, whatever it holds.
    require_absent(keyfile);
    // Errors are reported under the key file's name here, not the database's, as the key file is
    // what is being written.
    on(keyfile, [&] { keys->export_user_to_keyfile(found.uid, keyfile); });
    std::cout << "exported " << printable(found.name) << " to " << keyfile << '\n';
}

void import_keyfile(const std::string& db, const std::string& keyfile) {
    const auto keys = open_db(db);
    require_access(keyfile, R_OK);
    // The count comes from the difference in size: 3 users before and 5 after report 2, however
    // many the key file holds.
    const std::size_t before = on(db, [&] { return keys->list_users_local().size(); });
    on(keyfile, [&] { keys->import_users_from_keyfile(keyfile); });
    const std::size_t after = on(db, [&] { return keys->list_users_local().size(); });
    std::cout << "imported " << tools::counted(after - before, "user") << " from " << keyfile
              << '\n';
}

void import_old_config(const std::string& config, const std::string& db) {
    require_access(config, R_OK);
    require_absent(db);
    // The old file is read in full before the database is created, so a config that cannot be read
    // leaves no new database behind.
    const quorl::user_vector_t users =
        on(config, [&] { return quorl::extract_from_old_config(config); });
    on(db, [&] { quorl::create_keyfile(db, users); });
    std::cout << "created key database " << db << " with " << tools::counted(users.size(), "user")
              << " from " << config << '\n';
}

}  // namespace quorl_keys
