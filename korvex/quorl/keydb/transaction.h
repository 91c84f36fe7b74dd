// One atomic group of statements on a key database connection: a write transaction of its
// own, or a savepoint inside the transaction that the caller already holds (a tool that
// holds the write lock across several operations).
#ifndef KORVEX_QUORL_KEYDB_TRANSACTION_H
#define KORVEX_QUORL_KEYDB_TRANSACTION_H

struct sqlite3;

namespace quorl::sql {

// Call under the connection's lock (ConnectionLock). Rolled back unless committed.
class Transaction {
public:
    explicit Transaction(sqlite3* db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    sqlite3* db_;
    bool nested_;
    bool open_ = true;
};

}  // namespace quorl::sql

#endif
