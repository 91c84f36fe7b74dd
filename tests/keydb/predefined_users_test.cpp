// The built-in users and a node's temporary database.
#include <cstring>
#include <sstream>

#include <gmock/gmock.h>

#include "configured_keys.h"
#include "fixture.h"
#include "keydb/predefined_users.h"

using namespace quorl;

namespace {

// Splits the configured list at commas and reads two hex digits per key byte, so "0a" at the start
// of an entry makes byte 0 equal to 10. An entry that is too short makes substr or stoi throw,
// which fails the test.
std::vector<aes_key_t> configured_keys() {
    std::vector<aes_key_t> keys;
    std::stringstream list(QUORL_TEST_PREDEFINED_KEYS);
    std::string hex;
    while (std::getline(list, hex, ',')) {
        aes_key_t key{};
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        keys.push_back(key);
    }
    return keys;
}

TEST(PredefinedUsers, NamesIdsRolesAndConfiguredKeys) {
    const user_vector_t& users = predefined_users();
    const std::vector<aes_key_t> keys = configured_keys();
    // Both sizes are asserted before the loop, which indexes names and keys by the position of the
    // user.
    ASSERT_EQ(users.size(), 4u);
    ASSERT_EQ(keys.size(), 4u);
    const char* names[] = {"test-user-01", "test-user-02", "test-user-03", "root-user"};
    for (std::size_t i = 0; i < users.size(); ++i) {
        user_id_t uid{};
        // The expected id is the name's bytes with zeros behind them. Only the entry at index 3 is
        // the master.
        std::copy(names[i], names[i] + std::strlen(names[i]), uid.begin());
        EXPECT_EQ(users[i], (user_t{uid, names[i], keys[i], i == 3 ? ROLE_MASTER : ROLE_USER}));
    }
}

// On an empty database init_node_db creates the schema and adds the built-in users in their order.
// Unlike init_db it may be called again on the same database, as the end of the test does.
TEST(PredefinedUsers, TemporaryNodeDatabaseHoldsExactlyThem) {
    KeyDb db("");
    db.init_node_db();
    EXPECT_EQ(db.list_users_local(), predefined_users());
    EXPECT_EQ(db.get_master().name, "root-user");
    EXPECT_EQ(db.key_by_uid(uid_from_name("root-user")), predefined_users()[3].key);

    // Memory only: the connection's main database has no file behind it.
    const char* file = sqlite3_db_filename(db.handle(), "main");
    // SQLite returns null or an empty string for a database without a file, so both are accepted.
    EXPECT_TRUE(file == nullptr || *file == '\0');
    sqlite3_stmt* pragma = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.handle(), "PRAGMA temp_store;", -1, &pragma, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(pragma), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(pragma, 0), 2) << "temporary tables and indices in memory";
    sqlite3_finalize(pragma);

    // A second start on the same database changes nothing.
    db.init_node_db();
    EXPECT_EQ(db.list_users_local(), predefined_users());
}

}  // namespace
