// Prepared SQLite statements for the key database: parameters are always bound, never
// pasted into the text, and every failure becomes a std::runtime_error with the
// database's message.
#ifndef KORVEX_QUORL_KEYDB_STATEMENT_H
#define KORVEX_QUORL_KEYDB_STATEMENT_H

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include <sqlite3.h>

namespace quorl::sql {

// Holds the connection's own mutex for one whole operation, so that another thread can
// neither slip a statement into this operation's transaction nor overwrite its error
// message before it is read.
class ConnectionLock {
public:
    explicit ConnectionLock(sqlite3* db) : mutex_(sqlite3_db_mutex(db)) {
        sqlite3_mutex_enter(mutex_);
    }
    ~ConnectionLock() { sqlite3_mutex_leave(mutex_); }
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;

private:
    sqlite3_mutex* mutex_;
};

class Statement {
public:
    // Prepares the first statement of sql; *tail (if given) receives the rest of the text.
    Statement(sqlite3* db, const char* sql, const char** tail = nullptr);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // False when sql held no statement (only blanks or comments).
    bool empty() const { return stmt_ == nullptr; }

    // Indexes start at 1; every value is copied by the database.
    void bind_blob(int index, const uint8_t* data, std::size_t size);
    void bind_text(int index, const std::string& text);
    void bind_int(int index, int value);

    // Back to the start with no values bound, ready for its next use; a statement kept for
    // the connection's life is reset after every use, so that it holds no read lock.
    void reset();

    // True while a row is ready, false once done; anything else throws.
    bool step();
    // Steps once and requires done.
    void run();

    // The index of a result column by its qualified name ("Users.key"); throws if absent.
    int column(const std::string& qualified_name) const;

    // Column readers. A stored value shorter than N is zero-filled, a longer one cut.
    template <std::size_t N>
    std::array<uint8_t, N> bytes(int col) const {
        std::array<uint8_t, N> out{};
        const void* data = sqlite3_column_blob(stmt_, col);
        const int size = sqlite3_column_bytes(stmt_, col);
        if (data != nullptr && size > 0)
            std::memcpy(out.data(), data, std::min<std::size_t>(N, size));
        return out;
    }
    std::string text(int col) const;
    int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }

private:
    [[noreturn]] void fail() const;

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    std::map<std::string, int> columns_;
};

// Resets a kept statement when the operation that uses it ends, however it ends.
class ResetOnExit {
public:
    explicit ResetOnExit(Statement& statement) : statement_(statement) {}
    ~ResetOnExit() { statement_.reset(); }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    Statement& statement_;
};

// Prepares and runs each statement of script in turn. bind(n, statement) binds the
// parameters of the n-th statement (from 0) before it runs.
void run_script(sqlite3* db, const char* script,
                const std::function<void(int, Statement&)>& bind = nullptr);

[[noreturn]] void throw_db_error(sqlite3* db);

}  // namespace quorl::sql

#endif
