// The Users table, its single-master triggers, and the first users of a new database.
#include <stdexcept>

#include "key_db.h"
#include "statement.h"
#include "zf_log.h"

namespace quorl {
namespace {

// The triggers keep at most one row with role 1. They fire per row, so a second master within one
// multi-row INSERT aborts too. The update trigger also finds the row being changed: setting role 1
// on the present master aborts, and a handover must demote the old master first.
const char* const SCHEMA[] = {
    "CREATE TABLE Users (uuid TEXT UNIQUE NOT NULL PRIMARY KEY, name TEXT NOT NULL, role INTEGER "
    "NOT NULL, key BLOB (16) NOT NULL UNIQUE);",
    "CREATE TRIGGER SingleMasterInsert BEFORE INSERT ON Users FOR EACH ROW WHEN NEW.role = 1 BEGIN "
    "SELECT RAISE (ABORT, 'master already exists') WHERE EXISTS(SELECT 1 FROM Users WHERE role = "
    "1); "
    "END;",
    "CREATE TRIGGER SingleMasterUpdate BEFORE UPDATE OF role ON Users FOR EACH ROW WHEN NEW.role = "
    "1  "
    "BEGIN SELECT RAISE (ABORT, 'master already exists') WHERE EXISTS(SELECT 1 FROM Users WHERE "
    "role = "
    "1); END;",
};

// The role comes from two fixed strings, leaving three parameters per user: a user and then a
// master give "(?, ?, 2, ?),(?, ?, 1, ?)". An empty list would leave VALUES without rows, so
// init_db skips it.
std::string insert_users_sql(const user_vector_t& users) {
    std::string sql = "INSERT INTO Users VALUES ";
    for (std::size_t i = 0; i < users.size(); ++i) {
        const uint8_t role = users[i].role;
        if (role != ROLE_MASTER && role != ROLE_USER)
            throw std::invalid_argument("user.role == 1 || user.role == 2");
        if (i > 0) sql += ",";
        sql += role == ROLE_MASTER ? "(?, ?, 1, ?)" : "(?, ?, 2, ?)";
    }
    return sql + ";";
}

}  // namespace

void init_db(sqlite3* db, const user_vector_t& users) {
    sql::ConnectionLock lock(db);
    for (const char* statement : SCHEMA) sql::Statement(db, statement).run();
    if (!users.empty()) {
        // Built before BEGIN, so a bad role throws with no transaction open.
        const std::string insert = insert_users_sql(users);
        sql::Statement(db, "BEGIN IMMEDIATE;").run();
        try {
            // Scoped to the try block, so it is finalized before the handler rolls back.
            sql::Statement statement(db, insert.c_str());
            // Runs on across users: the first takes parameters 1 to 3, the second 4 to 6.
            int index = 1;
            for (const user_t& user : users) {
                statement.bind_blob(index++, user.uid.data(), user.uid.size());
                statement.bind_text(index++, user.name);
                statement.bind_blob(index++, user.key.data(), user.key.size());
            }
            statement.run();
            sql::Statement(db, "COMMIT;").run();
        } catch (...) {
            // Leave the connection usable, not inside a half-done transaction.
            sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            throw;
        }
    }
    ZF_LOGD("Database initialized)");
}

}  // namespace quorl
