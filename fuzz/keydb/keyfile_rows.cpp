/*
 * Builds an SQLite file whose schema, row count and cell values all come from the fuzz input, in
 * that order. Creating the table and preparing the insert must succeed or the run aborts, while a
 * row that fails to insert is passed over. Cells are bound without regard to the declared column
 * types, so a reader of the file meets values of unexpected kinds and sizes.
 */
#include "keyfile_rows.h"

#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "expect.h"

namespace fuzz {

namespace {

constexpr int MAX_ROWS = 16;

// The real schema, a table without constraints, one without the triggers, and one that
// lacks a column the import selects.
const char* const TABLES[] = {
    ("CREATE TABLE Users (uuid TEXT UNIQUE NOT NULL PRIMARY KEY, name TEXT NOT NULL, role INTEGER "
     "NOT NULL, key BLOB (16) NOT NULL UNIQUE);"
     "CREATE TRIGGER SingleMasterInsert BEFORE INSERT ON Users FOR EACH ROW WHEN NEW.role = 1 "
     "BEGIN "
     "SELECT RAISE (ABORT, 'master already exists') WHERE EXISTS(SELECT 1 FROM Users WHERE role = "
     "1); END;"),
    "CREATE TABLE Users (uuid, name, role, key);",
    "CREATE TABLE Users (uuid TEXT UNIQUE NOT NULL PRIMARY KEY, name TEXT NOT NULL, role INTEGER "
    "NOT NULL, key BLOB (16) NOT NULL UNIQUE);",
    "CREATE TABLE Users (uuid, name, role);",
};

void bind_value(ByteReader& in, sqlite3_stmt* insert, int column) {
    const uint8_t kind = in.u8();
    switch (kind % 6) {
        case 0:
            sqlite3_bind_null(insert, column);
            break;
        case 1:
            // The top bit of kind shifts the range down by 2^31: an input of 0 gives 0 for kind
            // 0x01 but -2147483648 for kind 0x85.
            sqlite3_bind_int64(insert, column,
                               static_cast<int64_t>(in.u32()) - (kind & 0x80 ? 1LL << 31 : 0));
            break;
        case 2:
            sqlite3_bind_double(insert, column, static_cast<double>(in.u32()) / 7.0);
            break;
        case 3: {
            const std::vector<uint8_t> text = in.bytes(in.u8());
            // SQLITE_TRANSIENT makes SQLite take its own copy, needed because the vector is gone
            // before the statement runs.
            sqlite3_bind_text(insert, column, reinterpret_cast<const char*>(text.data()),
                              static_cast<int>(text.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            // Mostly the sizes that matter: a user id's 32 bytes, a key's 16, a few off.
            const size_t sizes[] = {32, 16, 31, 33, 15, 17, 0, 1};
            // Bits 3 to 5 pick the size: kind 4 gives 32 and kind 10 gives 16. With the top bit
            // set, the next input byte is the size.
            const size_t n = kind & 0x80 ? in.u8() : sizes[(kind >> 3) % 8];
            std::vector<uint8_t> blob = in.bytes(n);
            // Fills up to n when the input runs out, so the chosen size holds even then.
            blob.resize(n, static_cast<uint8_t>(kind));
            sqlite3_bind_blob(insert, column, blob.data(), static_cast<int>(blob.size()),
                              SQLITE_TRANSIENT);
            break;
        }
    }
}

}  // namespace

void write_keyfile_from_rows(ByteReader& in, const std::string& path) {
    // A table left from an earlier run would make CREATE TABLE fail and abort.
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    FUZZ_EXPECT(sqlite3_open(path.c_str(), &db) == SQLITE_OK);
    const uint8_t shape = in.u8() % (sizeof TABLES / sizeof TABLES[0]);
    FUZZ_EXPECT(sqlite3_exec(db, TABLES[shape], nullptr, nullptr, nullptr) == SQLITE_OK);
    // The last schema has no key column, so its insert takes three values.
    const int columns = shape == 3 ? 3 : 4;
    sqlite3_stmt* insert = nullptr;
    FUZZ_EXPECT(sqlite3_prepare_v2(db,
                                   columns == 4 ? "INSERT INTO Users VALUES (?, ?, ?, ?);"
                                                : "INSERT INTO Users VALUES (?, ?, ?);",
                                   -1, &insert, nullptr) == SQLITE_OK);
    const int rows = in.u8() % (MAX_ROWS + 1);
    for (int row = 0; row < rows; ++row) {
        for (int column = 1; column <= columns; ++column) bind_value(in, insert, column);
        sqlite3_step(insert);  // rows the table's own constraints refuse are simply absent
        // The statement must be reset before new values can be bound, also after a refused row.
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
    }
    // Must come before the close, which SQLite refuses while a statement is still open.
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

}  // namespace fuzz
