// An old binary config file through its reader and into a fresh in-memory key database.
// The reader must give one user per whole 48-byte record, exactly as the record says;
// the database either takes them all or refuses with an error and stays empty.
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "expect.h"
#include "keydb/key_db.h"
#include "keydb/old_config.h"
#include "scratch_file.h"

namespace {

void check_users(const quorl::user_vector_t& users, const uint8_t* data, size_t size) {
    constexpr size_t record = quorl::AUTH_DATA_LENGTH + quorl::AES_KEY_LENGTH;
    FUZZ_EXPECT(users.size() == size / record);
    for (size_t i = 0; i < users.size(); ++i) {
        const uint8_t* r = data + i * record;
        const quorl::user_t& user = users[i];
        FUZZ_EXPECT(std::equal(user.uid.begin(), user.uid.end(), r));
        FUZZ_EXPECT(std::equal(user.key.begin(), user.key.end(), r + quorl::AUTH_DATA_LENGTH));
        const size_t name_length = std::find(r, r + quorl::AUTH_DATA_LENGTH, 0) - r;
        FUZZ_EXPECT(user.name == std::string(reinterpret_cast<const char*>(r), name_length));
        FUZZ_EXPECT(user.role == (i == 0 ? quorl::ROLE_MASTER : quorl::ROLE_USER));
    }
}

int count_rows(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    FUZZ_EXPECT(sqlite3_prepare_v2(db, "SELECT count(*) FROM Users;", -1, &statement, nullptr) ==
                SQLITE_OK);
    FUZZ_EXPECT(sqlite3_step(statement) == SQLITE_ROW);
    const int rows = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quorl::user_vector_t users;
    try {
        users = quorl::extract_from_old_config(fuzz::write_scratch_file(data, size));
    } catch (const std::exception&) {
        FUZZ_EXPECT(size / 48 > 65536);  // refused only for more users than a node ever had
        return 0;
    }
    check_users(users, data, size);

    sqlite3* db = nullptr;
    FUZZ_EXPECT(sqlite3_open(":memory:", &db) == SQLITE_OK);
    bool imported = true;
    try {
        quorl::init_db(db, users);
    } catch (const std::exception&) {
        imported = false;  // two records with one id or one key
    }
    FUZZ_EXPECT(count_rows(db) == (imported ? static_cast<int>(users.size()) : 0));
    sqlite3_close(db);
    return 0;
}
