#include "transaction.h"

#include "statement.h"

namespace quorl::sql {

Transaction::Transaction(sqlite3* db) : db_(db), nested_(sqlite3_get_autocommit(db) == 0) {
    // IMMEDIATE: a transaction that read first and then wanted to write would be refused at
    // once while another connection writes, instead of waiting its turn.
    Statement(db_, nested_ ? "SAVEPOINT keydb_operation;" : "BEGIN IMMEDIATE;").run();
}

Transaction::~Transaction() {
    if (!open_) return;
    if (nested_) {
        sqlite3_exec(db_, "ROLLBACK TO keydb_operation; RELEASE keydb_operation;", nullptr, nullptr,
                     nullptr);
    } else if (sqlite3_get_autocommit(db_) == 0) {
        sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
}

void Transaction::commit() {
    Statement(db_, nested_ ? "RELEASE keydb_operation;" : "COMMIT;").run();
    open_ = false;
}

}  // namespace quorl::sql
