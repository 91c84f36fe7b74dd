// The single master: the triggers, set_master_local, get_master, and init_db's roles.
#include <gmock/gmock.h>

#include "fixture.h"

using namespace quorl;
using keydb_test::EmptyDb;
using keydb_test::key_of;
using keydb_test::uid_of;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

namespace {

using MasterTest = EmptyDb;

// SQLite turns autocommit off from BEGIN until COMMIT or ROLLBACK, so 0 means that a transaction
// is still open.
bool in_transaction(sqlite3* db) {
    return sqlite3_get_autocommit(db) == 0;
}

// The refused insert must leave neither a second row nor a changed role on the first one.
TEST_F(MasterTest, SecondMasterIsRefused) {
    db.add_user_local("boss", key_of(1), uid_of(1), ROLE_MASTER);
    EXPECT_THAT([&] { db.add_user_local("other", key_of(2), uid_of(2), ROLE_MASTER); },
                ThrowsMessage<std::runtime_error>("master already exists"));
    EXPECT_EQ(db.list_users_local().size(), 1u);
    EXPECT_EQ(db.get_master().uid, uid_of(1));
}

// Both ends of the move are checked: user 2 gains the role and keeps its name and key, and the old
// master, still first in the list, drops to ROLE_USER. The move must also close its own
// transaction.
TEST_F(MasterTest, SetMasterMovesTheRole) {
    db.add_user_local("boss", key_of(1), uid_of(1), ROLE_MASTER);
    db.add_user_local("user", key_of(2), uid_of(2), ROLE_USER);
    db.set_master_local(uid_of(2));
    const user_t master = db.get_master();
    EXPECT_EQ(master, (user_t{uid_of(2), "user", key_of(2), ROLE_MASTER}));
    EXPECT_EQ(db.list_users_local()[0].role, ROLE_USER);
    EXPECT_FALSE(in_transaction(db.handle()));
}

// Moving the role to nobody would leave a database without a master.
TEST_F(MasterTest, UnknownIdIsRefusedAndChangesNothing) {
    db.add_user_local("boss", key_of(1), uid_of(1), ROLE_MASTER);
    db.add_user_local("user", key_of(2), uid_of(2), ROLE_USER);
    const user_vector_t before = db.list_users_local();
    EXPECT_THAT([&] { db.set_master_local(uid_of(9)); },
                ThrowsMessage<std::runtime_error>("user not found"));
    // Comparing the whole list shows that the old master was not left demoted by the failed move.
    EXPECT_EQ(db.list_users_local(), before);
    EXPECT_EQ(db.get_master().uid, uid_of(1));
    EXPECT_FALSE(in_transaction(db.handle()));
    db.set_master_local(uid_of(1));  // the master itself stays master
    EXPECT_EQ(db.list_users_local(), before);
}

// With the insert trigger in place the second master could not be added, so the trigger is dropped
// to build the broken state. get_master then has to report it and not pick one of the two.
TEST_F(MasterTest, TwoMastersInACorruptDatabaseAreReported) {
    ASSERT_EQ(
        sqlite3_exec(db.handle(), "DROP TRIGGER SingleMasterInsert;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    db.add_user_local("a", key_of(1), uid_of(1), ROLE_MASTER);
    db.add_user_local("b", key_of(2), uid_of(2), ROLE_MASTER);
    // The message is matched whole, letter by letter, so it can only be changed here and in
    // get_master together.
    EXPECT_THAT([&] { db.get_master(); },
                ThrowsMessage<std::runtime_error>(
                    "more then one master found - possible database corruption"));
}

TEST(InitDb, InsertsUsersWithTheirRoles) {
    KeyDb db("");
    const user_vector_t users = {{uid_of(1), "m", key_of(1), ROLE_MASTER},
                                 {uid_of(2), "u", key_of(2), ROLE_USER}};
    init_db(db.handle(), users);
    EXPECT_EQ(db.list_users_local(), users);
    // init_db is for a database without the schema: a second call fails on the existing tables,
    // even with no users to insert.
    EXPECT_THAT([&] { init_db(db.handle(), {}); },
                ThrowsMessage<std::runtime_error>(HasSubstr("already exists")));
}

// Every case starts with a valid master, so the failure comes at the second user. The table can
// only be empty afterwards if the first insert is undone too.
TEST(InitDb, RefusedUsersLeaveNoRowsAndNoOpenTransaction) {
    const user_t master{uid_of(1), "m", key_of(1), ROLE_MASTER};
    const user_t second{uid_of(2), "n", key_of(2), ROLE_MASTER};
    // Role 3 lies just outside the two accepted values, 1 and 2.
    const user_t invalid{uid_of(3), "x", key_of(3), 3};
    struct Case {
        const char* what;
        user_vector_t users;
        const char* error;
    };
    const Case cases[] = {
        {"two masters", {master, second}, "master already exists"},
        {"duplicate key",
         {master, {uid_of(2), "d", key_of(1), ROLE_USER}},
         "UNIQUE constraint failed"},
        {"role 3", {master, invalid}, "user.role == 1 || user.role == 2"},
    };
    for (const Case& c : cases) {
        KeyDb db("");
        // The inner catch checks the text and throws again. Without the outer EXPECT_THROW a call
        // that did not fail would pass unnoticed, and without the rethrow the outer check would
        // see no exception.
        EXPECT_THROW(
            {
                try {
                    init_db(db.handle(), c.users);
                } catch (const std::exception& error) {
                    EXPECT_THAT(error.what(), HasSubstr(c.error)) << c.what;
                    throw;
                }
            },
            std::exception)
            << c.what;
        EXPECT_TRUE(db.list_users_local().empty()) << c.what;
        EXPECT_FALSE(in_transaction(db.handle())) << c.what;
    }
}

}  // namespace
