// Adding, changing, deleting and listing users of one database.
#include <algorithm>
#include <string>

#include <gmock/gmock.h>

#include "capture.h"
#include "fixture.h"

using namespace quorl;
using keydb_test::EmptyDb;
using keydb_test::key_of;
using keydb_test::uid_of;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

namespace {

using UsersTest = EmptyDb;

// Each of the three overloads is tried with one character over the limit, which must store
// nothing, and with exactly the limit. The three accepted users share one name, so names need not
// be unique.
TEST_F(UsersTest, NamesUpToTheLimitAreStoredByEveryOverload) {
    const std::string longest(USERNAME_LENGTH, 'n');
    const std::string too_long(USERNAME_LENGTH + 1, 'n');
    EXPECT_THAT([&] { db.add_user_local(too_long, key_of(1), LinkPolicy::described); },
                ThrowsMessage<std::runtime_error>("name too long"));
    EXPECT_THAT(
        [&] { db.add_user_local(too_long, key_of(2), uid_of(2), ROLE_USER, LinkPolicy::both); },
        ThrowsMessage<std::runtime_error>("name too long"));
    EXPECT_THAT([&] { db.add_user_local(too_long, key_of(3), uid_of(3), ROLE_USER); },
                ThrowsMessage<std::runtime_error>("name too long"));
    EXPECT_TRUE(db.list_users_local().empty());

    db.add_user_local(longest, key_of(1), LinkPolicy::described);
    db.add_user_local(longest, key_of(2), uid_of(2), ROLE_USER, LinkPolicy::both);
    db.add_user_local(longest, key_of(3), uid_of(3), ROLE_MASTER);
    const user_vector_t users = db.list_users_local();
    ASSERT_EQ(users.size(), 3u);
    for (const user_t& user : users) EXPECT_EQ(user.name, longest);
}

TEST_F(UsersTest, ValuesRoundTripUnchanged) {
    // Every byte value, zeros inside the id included, and a name that is SQL text.
    user_t user{uid_of(0), "x'); DROP TABLE Users; --\n\"", key_of(0xF0), ROLE_MASTER};
    // A zero inside the id would end it early if it were handled as C text, and 31 is the last
    // byte, so the full length has to be stored and read back.
    user.uid[5] = 0;
    user.uid[31] = 0xFF;
    db.add_user_local(user.name, user.key, user.uid, user.role);
    const user_vector_t users = db.list_users_local();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0], user);
    EXPECT_EQ(db.key_by_uid(user.uid), user.key);
}

TEST_F(UsersTest, NewIdsAreFreshAndGetRoleUser) {
    const user_id_t first = db.add_user_local("a", key_of(1), LinkPolicy::described);
    const user_id_t second = db.add_user_local("b", key_of(2), LinkPolicy::hardened);
    EXPECT_NE(first, second);
    for (const user_id_t& uid : {first, second})
        EXPECT_EQ(std::count(uid.begin() + 16, uid.end(), 0), 16)
            << "only 16 bytes come from the UUID";
    const user_vector_t users = db.list_users_local();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].role, ROLE_USER);
    // The list gives users in the order they were added, which ties the second entry to the second
    // id.
    EXPECT_EQ(users[1].uid, second);
}

// The overload without a role skips a repeated key and returns an id that belongs to nobody; the
// one with a role reports the clash, whether the key or the id is taken.
TEST_F(UsersTest, DuplicatesAreSkippedWithoutRoleAndRejectedWithRole) {
    db.add_user_local("first", key_of(1), uid_of(1), ROLE_USER);

    // Same key, new id: the id comes back, nothing is added.
    const user_id_t fresh = db.add_user_local("same key", key_of(1), LinkPolicy::hardened);
    EXPECT_NE(fresh, uid_of(1));
    EXPECT_EQ(db.list_users_local().size(), 1u);

    EXPECT_THAT([&] { db.add_user_local("same key", key_of(1), uid_of(2), ROLE_USER); },
                ThrowsMessage<std::runtime_error>(HasSubstr("UNIQUE constraint failed")));
    EXPECT_THAT([&] { db.add_user_local("same id", key_of(2), uid_of(1), ROLE_USER); },
                ThrowsMessage<std::runtime_error>(HasSubstr("UNIQUE constraint failed")));
    const user_vector_t users = db.list_users_local();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].name, "first");
}

TEST_F(UsersTest, ChangeKeyAndDelete) {
    db.add_user_local("a", key_of(1), uid_of(1), ROLE_USER);
    db.add_user_local("b", key_of(2), uid_of(2), ROLE_USER);

    db.change_key_local(uid_of(1), key_of(3));
    EXPECT_EQ(db.key_by_uid(uid_of(1)), key_of(3));
    EXPECT_THAT([&] { db.change_key_local(uid_of(1), key_of(2)); },
                ThrowsMessage<std::runtime_error>(HasSubstr("UNIQUE constraint failed")));
    // The refused change must leave key 3 in place, neither the key of user b nor the original key
    // 1.
    EXPECT_EQ(db.key_by_uid(uid_of(1)), key_of(3));
    // Changing the key of an unknown id, or deleting that id, is no error and touches no other
    // user.
    EXPECT_NO_THROW(db.change_key_local(uid_of(9), key_of(9)));

    EXPECT_NO_THROW(db.del_user_local(uid_of(9)));
    EXPECT_EQ(db.list_users_local().size(), 2u);
    db.del_user_local(uid_of(1));
    EXPECT_THAT([&] { db.key_by_uid(uid_of(1)); },
                ThrowsMessage<std::runtime_error>("key not found"));
    EXPECT_EQ(db.key_by_uid(uid_of(2)), key_of(2));
}

TEST_F(UsersTest, ListFilterSeesEveryRowInOrder) {
    for (uint8_t i = 1; i <= 4; ++i)
        db.add_user_local("u" + std::to_string(i), key_of(i), uid_of(i), ROLE_USER);
    std::vector<std::string> seen;
    // The filter is called for the rejected rows too: it notes u1 to u4 in order and keeps the two
    // with ids 2 and 4.
    const user_vector_t even = db.list_users_local([&](user_t& user) {
        seen.push_back(user.name);
        return user.uid == uid_of(2) || user.uid == uid_of(4);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"u1", "u2", "u3", "u4"}));
    ASSERT_EQ(even.size(), 2u);
    EXPECT_EQ(even[0].name, "u2");
    EXPECT_EQ(even[1].name, "u4");
}

TEST_F(UsersTest, ShortStoredValuesAreReadWithoutOverrun) {
    // Rows written by other software may hold short ids and keys.
    ASSERT_EQ(sqlite3_exec(db.handle(), "INSERT INTO Users VALUES (x'0102', 'short', 2, x'AA');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const user_vector_t users = db.list_users_local();
    ASSERT_EQ(users.size(), 1u);
    // Expected are the stored bytes at the front and zeros for the rest: the id is 1, 2 and then
    // zeros, the key 0xAA and then zeros.
    user_id_t uid{};
    uid[0] = 1;
    uid[1] = 2;
    aes_key_t key{};
    key[0] = 0xAA;
    EXPECT_EQ(users[0].uid, uid);
    EXPECT_EQ(users[0].key, key);
}

TEST_F(UsersTest, LogLinesNameTheIdButNeverTheKey) {
    const aes_key_t key = key_of(0xA0);
    user_id_t uid{};
    uid[0] = 10;
    uid[1] = 27;
    std::vector<CapturedLine> lines;
    {
        // Only the message part is collected, at debug level. The lines are copied out before the
        // capture ends with this block.
        Capture capture(ZF_LOG_PUT_MSG, ZF_LOG_DEBUG);
        db.add_user_local("logged", key, uid, ROLE_USER);
        db.change_key_local(uid, key_of(0xB0));
        db.del_user_local(uid);
        lines = capture.lines;
    }
    // The capture puts back the output callback but not the level, which would otherwise stay at
    // debug for later tests.
    zf_log_set_output_level(ZF_LOG_WARN);
    std::string ids;
    // Each byte gets a space in front, and the expected text has one after the colon as well, so
    // two spaces stand before the 10, then 27, 0 and so on.
    for (const uint8_t byte : uid) ids += " " + std::to_string(byte);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "User created(uid: " + ids + ")");
    EXPECT_EQ(lines[1].message, "User key changed(uid: " + ids + ")");
    EXPECT_EQ(lines[2].message, "User deleted(uid: " + ids + ")");
    for (const CapturedLine& line : lines) {
        EXPECT_THAT(line.message, Not(HasSubstr(" 160 ")));  // first key byte
        // 0xB0 is 176, as 0xA0 is 160. The spaces make only a whole number match, and the id's
        // bytes are 10, 27 and 0, so the id itself cannot cause a hit.
        EXPECT_THAT(line.message, Not(HasSubstr(" 176 ")));
    }
}

}  // namespace
