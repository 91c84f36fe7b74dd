/*
 * Wraps one SQLite statement from prepare to finalize. The constructor compiles the text and maps
 * result columns to indexes; callers then bind, step and read, and reset before binding again.
 * Failed prepares, binds and steps end in throw_db_error, which reads the connection's latest
 * message, so no other call may come between.
 */
#include "statement.h"

#include <algorithm>
#include <stdexcept>

namespace quorl::sql {

void throw_db_error(sqlite3* db) {
    throw std::runtime_error(sqlite3_errmsg(db));
}

Statement::Statement(sqlite3* db, const char* sql, const char** tail) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, tail) != SQLITE_OK) {
        // A constructor that throws gets no destructor call, so cleanup happens here.
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw_db_error(db);
    }
    const int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i) {
        const char* table = sqlite3_column_table_name(stmt_, i);
        const char* name = sqlite3_column_origin_name(stmt_, i);
        // Expressions have no origin column and are left out; an alias does not change the key.
        if (table != nullptr && name != nullptr) columns_[std::string(table) + "." + name] = i;
    }
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

void Statement::fail() const {
    throw_db_error(db_);
}

void Statement::bind_blob(int index, const uint8_t* data, std::size_t size) {
    if (sqlite3_bind_blob(stmt_, index, data, static_cast<int>(size), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        fail();
}

void Statement::bind_text(int index, const std::string& text) {
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        fail();
}

void Statement::bind_int(int index, int value) {
    if (sqlite3_bind_int(stmt_, index, value) != SQLITE_OK) fail();
}

void Statement::reset() {
    // The result is ignored because it only repeats the last step's error.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail();
}

void Statement::run() {
    if (step()) throw std::runtime_error("statement returned rows where none were expected");
}

int Statement::column(const std::string& qualified_name) const {
    const auto found = columns_.find(qualified_name);
    if (found == columns_.end()) throw std::runtime_error("no result column " + qualified_name);
    return found->second;
}

std::string Statement::text(int col) const {
    // Fetch the text before its size: this call may convert the value, which changes the byte
    // count.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    const int size = sqlite3_column_bytes(stmt_, col);
    return data != nullptr ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

void run_script(sqlite3* db, const char* script, const std::function<void(int, Statement&)>& bind) {
    const char* rest = script;
    for (int n = 0; rest != nullptr && *rest != '\0'; ++n) {
        // Compiled only after the previous statement ran, so it can use a table created just
        // before; rest moves past it.
        Statement statement(db, rest, &rest);
        if (statement.empty()) break;
        if (bind) bind(n, statement);
        statement.run();
    }
}

}  // namespace quorl::sql
