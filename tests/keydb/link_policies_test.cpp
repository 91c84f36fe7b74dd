// Which link versions each user may use: the LinkPolicies table beside Users, its defaults,
// and key files written before it existed (also read-only ones).
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "fixture.h"
#include "keydb/keyfile.h"
#include "keydb/predefined_users.h"

using namespace quorl;
using keydb_test::EmptyDb;
using keydb_test::key_of;
using keydb_test::TempDir;
using keydb_test::uid_of;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

namespace {

constexpr LinkPolicy ALL_POLICIES[] = {LinkPolicy::described, LinkPolicy::hardened,
                                       LinkPolicy::both};

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The text is copied before sqlite3_free releases SQLite's buffer; the pointer can be null
        // when no message could be made.
        const std::string text = error != nullptr ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

// The schema text of every table and trigger, in a stable order.
std::vector<std::string> schema_of(sqlite3* db) {
    std::vector<std::string> rows;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name;", -1, &select,
                       nullptr);
    // Each entry reads type|name|sql|, such as table|Users|CREATE ...|. SQLite keeps a null sql
    // for the indexes it makes itself, so a null column becomes empty text and the entry still
    // counts.
    while (sqlite3_step(select) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < 3; ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, i));
            row += std::string(text != nullptr ? text : "") + "|";
        }
        rows.push_back(row);
    }
    sqlite3_finalize(select);
    return rows;
}

// A key file as software that knows only the Users table writes it.
void write_old_keyfile(const std::string& path, const user_vector_t& users) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // init_db alone creates Users with its indexes and triggers but no LinkPolicies, which is what
    // makes the file old.
    init_db(db, users);
    sqlite3_close(db);
}

// Each policy is checked from both sides: the link versions it lets through, and its name, which
// must parse back to the same policy. For hardened that means described links are refused and
// hardened ones allowed.
TEST(LinkPolicy, AllowedVersionsNamesAndParsing) {
    struct Case {
        LinkPolicy policy;
        bool described, hardened;
    };
    for (const Case& c :
         {Case{LinkPolicy::described, true, false}, Case{LinkPolicy::hardened, false, true},
          Case{LinkPolicy::both, true, true}}) {
        SCOPED_TRACE(link_policy_name(c.policy));
        EXPECT_EQ(link_allowed(c.policy, LinkVersion::described), c.described);
        EXPECT_EQ(link_allowed(c.policy, LinkVersion::hardened), c.hardened);
        EXPECT_EQ(parse_link_policy(link_policy_name(c.policy)), c.policy);
    }
    EXPECT_STREQ(link_policy_name(LinkPolicy::described), "described");
    EXPECT_STREQ(link_policy_name(LinkPolicy::hardened), "hardened");
    EXPECT_STREQ(link_policy_name(LinkPolicy::both), "both");
    EXPECT_STREQ(link_version_name(LinkVersion::described), "described");
    EXPECT_STREQ(link_version_name(LinkVersion::hardened), "hardened");
    // Parsing takes the exact name only: another case, a stray space or newline, a shortened word
    // or empty text gives nullopt rather than a near match or a default.
    for (const char* text : {"", "Hardened", " both", "both ", "describe", "hardened\n", "all"})
        EXPECT_EQ(parse_link_policy(text), std::nullopt) << '"' << text << '"';
    EXPECT_EQ(link_policy_words(LinkPolicy::both), "hardened and described links");
    EXPECT_STREQ(LinkPolicyRefusal("alice", LinkPolicy::hardened).what(),
                 "user alice may use hardened links only");
    EXPECT_STREQ(LinkPolicyRefusal("bob", LinkPolicy::described).what(),
                 "user bob may use described links only");
}

using LinkPoliciesTest = EmptyDb;

// A user with no stored policy, and even an id with no user, reads as described; a policy given at
// creation or set later is read back unchanged.
TEST_F(LinkPoliciesTest, UsersWithoutAPolicyAreDescribedAndEveryPolicyIsKept) {
    db.add_user_local("plain", key_of(1), uid_of(1), ROLE_USER);
    db.add_user_local("plain master", key_of(2), uid_of(2), ROLE_MASTER);
    for (const user_id_t& uid : {uid_of(1), uid_of(2), uid_of(99)})
        EXPECT_EQ(db.link_policy(uid), LinkPolicy::described);
    EXPECT_EQ(db.master_link_policy(), LinkPolicy::described);

    for (const LinkPolicy policy : ALL_POLICIES) {
        SCOPED_TRACE(link_policy_name(policy));
        // Seeds start at 10 here and at 20 below, plus the policy's number, to keep each key new.
        // A repeated key would make this overload skip the user, and the id it returns would read
        // as described.
        const user_id_t uid =
            db.add_user_local("new", key_of(10 + static_cast<int>(policy)), policy);
        EXPECT_EQ(db.link_policy(uid), policy);
        const uint8_t seed = static_cast<uint8_t>(20 + static_cast<int>(policy));
        db.add_user_local("given", key_of(seed), uid_of(seed), ROLE_USER, policy);
        EXPECT_EQ(db.link_policy(uid_of(seed)), policy);
        // Three passes of three changes on the same user: the very first has no earlier policy to
        // replace, the later ones overwrite, including the step from both back to described at the
        // start of a pass.
        for (const LinkPolicy next : ALL_POLICIES) {
            db.set_link_policy(uid_of(1), next);
            EXPECT_EQ(db.link_policy(uid_of(1)), next);
        }
    }
    db.set_link_policy(uid_of(2), LinkPolicy::hardened);
    EXPECT_EQ(db.master_link_policy(), LinkPolicy::hardened);
    EXPECT_THAT([&] { db.set_link_policy(uid_of(99), LinkPolicy::both); },
                ThrowsMessage<std::runtime_error>("user not found"));
    EXPECT_EQ(db.link_policy(uid_of(99)), LinkPolicy::described);
}

TEST_F(LinkPoliciesTest, SkippedOrRefusedAddsStoreNoPolicy) {
    db.add_user_local("first", key_of(1), uid_of(1), ROLE_MASTER, LinkPolicy::both);
    // A duplicate key is skipped silently; its policy must not land on anybody.
    const user_id_t skipped = db.add_user_local("dup key", key_of(1), LinkPolicy::hardened);
    // The returned id was made for a user that was never stored, so it reads as the default; the
    // owner of the key keeps both.
    EXPECT_EQ(db.link_policy(skipped), LinkPolicy::described);
    EXPECT_EQ(db.link_policy(uid_of(1)), LinkPolicy::both);
    // A second master is refused: no user, no policy.
    EXPECT_THAT(
        [&] {
            db.add_user_local("second", key_of(3), uid_of(3), ROLE_MASTER, LinkPolicy::hardened);
        },
        ThrowsMessage<std::runtime_error>(HasSubstr("master already exists")));
    EXPECT_EQ(db.link_policy(uid_of(3)), LinkPolicy::described);
    EXPECT_EQ(db.list_users_local().size(), 1u);
    EXPECT_NE(sqlite3_get_autocommit(db.handle()), 0) << "no transaction left open";
}

TEST_F(LinkPoliciesTest, APolicyEndsWithItsUserAndNoStaleRowOutlivesOne) {
    db.add_user_local("alice", key_of(1), uid_of(1), ROLE_USER, LinkPolicy::hardened);
    db.del_user_local(uid_of(1));
    db.add_user_local("alice again", key_of(1), uid_of(1), ROLE_USER);
    EXPECT_EQ(db.link_policy(uid_of(1)), LinkPolicy::described);

    // Software that knows no policies deletes a user and leaves its row behind.
    db.set_link_policy(uid_of(1), LinkPolicy::hardened);
    exec(db.handle(), "DELETE FROM Users;");
    // The row for this id still says hardened when the user is added, so the add itself has to
    // undo it.
    db.add_user_local("alice once more", key_of(1), uid_of(1), ROLE_USER);
    EXPECT_EQ(db.link_policy(uid_of(1)), LinkPolicy::described);
}

TEST_F(LinkPoliciesTest, InsideTheCallersTransactionAllOrNothing) {
    // SQLite refuses a BEGIN inside an open transaction, so the two calls below have to join this
    // one and leave the commit or rollback to the caller.
    exec(db.handle(), "BEGIN IMMEDIATE;");
    db.add_user_local("alice", key_of(1), uid_of(1), ROLE_USER, LinkPolicy::hardened);
    db.set_link_policy(uid_of(1), LinkPolicy::both);
    EXPECT_EQ(sqlite3_get_autocommit(db.handle()), 0) << "still the caller's transaction";
    exec(db.handle(), "ROLLBACK;");
    EXPECT_TRUE(db.list_users_local().empty());
    EXPECT_EQ(db.link_policy(uid_of(1)), LinkPolicy::described);
}

TEST_F(LinkPoliciesTest, AStoredTextThatIsNoPolicyIsAnError) {
    // A table made by other software, without our check on its values.
    exec(db.handle(), "CREATE TABLE LinkPolicies (uuid TEXT PRIMARY KEY, links TEXT);");
    // This add must store no policy row: the insert below uses the same id, and the primary key
    // would refuse a second one.
    db.add_user_local("odd", key_of(1), uid_of(1), ROLE_USER);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db.handle(), "INSERT INTO LinkPolicies VALUES(?, 'sometimes');", -1, &insert,
                       nullptr);
    // SQLITE_TRANSIENT has SQLite copy the 32 bytes now, since the array from uid_of need not live
    // until the step.
    sqlite3_bind_blob(insert, 1, uid_of(1).data(), 32, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
    EXPECT_THAT([&] { db.link_policy(uid_of(1)); },
                ThrowsMessage<std::runtime_error>("bad link policy in key database"));
    // Ours refuses such a value.
    KeyDb own("");
    init_db(own.handle(), {});
    own.init_node_db();
    EXPECT_THROW(exec(own.handle(), "INSERT INTO LinkPolicies VALUES(x'01', 'sometimes');"),
                 std::runtime_error);
}

TEST(NodeDatabase, BuiltInUsersAreDescribed) {
    KeyDb node("");
    node.init_node_db();
    for (const user_t& user : predefined_users()) {
        SCOPED_TRACE(user.name);
        EXPECT_EQ(node.link_policy(user.uid), LinkPolicy::described);
    }
    EXPECT_EQ(node.master_link_policy(), LinkPolicy::described);
}

// Gives each test its own file holding only the Users table, with its schema recorded before a
// KeyDb opens it, so that a test can tell what opening added and what it left alone.
class OldKeyFileTest : public ::testing::Test {
protected:
    OldKeyFileTest() : path(dir.file("old.key")) {
        write_old_keyfile(path, users);
        sqlite3* raw = open_keyfile(path, "ro");
        old_schema = schema_of(raw);
        sqlite3_close(raw);
    }
    // dir has to stay above path: members are initialised in the order they are declared, and path
    // is built from dir. users likewise is ready when the constructor body writes the file.
    TempDir dir;
    const user_vector_t users = {{uid_of(1), "boss", key_of(1), ROLE_MASTER},
                                 {uid_of(2), "worker", key_of(2), ROLE_USER}};
    std::string path;
    std::vector<std::string> old_schema;
};

TEST_F(OldKeyFileTest, OpensWithItsUsersDescribedAndUsersUntouched) {
    ASSERT_EQ(old_schema.size(), 5u) << "Users, its two indexes and its two triggers";
    {
        // The inner scope closes node, so that the schema below is read from the finished file
        // through a fresh handle.
        KeyDb node(path);
        node.init_node_db();
        EXPECT_EQ(node.list_users_local(), users);
        for (const user_t& user : users)
            EXPECT_EQ(node.link_policy(user.uid), LinkPolicy::described);
        node.set_link_policy(uid_of(2), LinkPolicy::hardened);
        EXPECT_EQ(node.link_policy(uid_of(2)), LinkPolicy::hardened);
    }
    sqlite3* raw = open_keyfile(path, "ro");
    std::vector<std::string> schema = schema_of(raw);
    sqlite3_close(raw);
    EXPECT_THAT(schema, Contains(StartsWith("table|LinkPolicies|")));
    // The name is searched in the whole entry because the table may bring an index of its own,
    // whose entry starts with index|. remove_if keeps the order of the rest, so what remains can
    // be compared directly with old_schema.
    schema.erase(std::remove_if(schema.begin(), schema.end(),
                                [](const std::string& row) {
                                    return row.find("LinkPolicies") != std::string::npos;
                                }),
                 schema.end());
    EXPECT_EQ(schema, old_schema) << "Users, its indexes and triggers as they were";
    EXPECT_EQ(KeyDb(path).list_users_local(), users);
}

TEST_F(OldKeyFileTest, ReadOnlyStaysAsItIsAndAnswersDescribed) {
    KeyDb node(path);
    // What SQLite does for a file it may not write, whoever runs the test.
    exec(node.handle(), "PRAGMA query_only=ON;");
    // With writes refused, init_node_db cannot create LinkPolicies; it must return normally and
    // leave reads to work without the table.
    node.init_node_db();
    EXPECT_EQ(node.list_users_local(), users);
    EXPECT_EQ(node.master_link_policy(), LinkPolicy::described);
    EXPECT_EQ(node.key_by_uid(uid_of(2)), key_of(2));
    EXPECT_THROW(node.set_link_policy(uid_of(2), LinkPolicy::hardened), std::runtime_error);
    EXPECT_EQ(node.link_policy(uid_of(2)), LinkPolicy::described);
    EXPECT_NE(sqlite3_get_autocommit(node.handle()), 0);
    EXPECT_EQ(schema_of(node.handle()), old_schema);
}

TEST_F(OldKeyFileTest, ExportAndImportCarryPolicies) {
    KeyDb source("");
    init_db(source.handle(), {});
    source.add_user_local("alice", key_of(5), uid_of(5), ROLE_USER, LinkPolicy::hardened);
    source.add_user_local("bob", key_of(6), uid_of(6), ROLE_USER, LinkPolicy::both);
    source.add_user_local("carol", key_of(7), uid_of(7), ROLE_USER);
    for (const auto& [seed, policy] :
         {std::pair{5, LinkPolicy::hardened}, std::pair{6, LinkPolicy::both},
          std::pair{7, LinkPolicy::described}}) {
        SCOPED_TRACE(link_policy_name(policy));
        const std::string file = dir.file("user" + std::to_string(seed) + ".key");
        source.export_user_to_keyfile(uid_of(seed), file);
        KeyDb exported(file);
        // The user was added as ROLE_USER, yet its policy is read as the master's: in a file
        // exported for one user, that user is the master.
        EXPECT_EQ(exported.master_link_policy(), policy);

        KeyDb target("");
        // init_db alone leaves the target without LinkPolicies, so the import has to bring the
        // table along with the policy.
        init_db(target.handle(), {});
        target.import_users_from_keyfile(file);
        EXPECT_EQ(target.link_policy(uid_of(seed)), policy);
    }

    // A file without the table brings described users, whatever a row here said before.
    KeyDb target("");
    target.init_node_db();
    target.add_user_local("earlier", key_of(2), uid_of(2), ROLE_USER, LinkPolicy::hardened);
    // Deleting by SQL leaves the hardened row of uid 2 behind. The old file holds a worker with
    // that same id, so the import must reset the policy instead of letting the worker inherit it.
    exec(target.handle(), "DELETE FROM Users WHERE name='earlier';");
    target.import_users_from_keyfile(path);
    for (const user_t& user : users) EXPECT_EQ(target.link_policy(user.uid), LinkPolicy::described);
    EXPECT_NE(sqlite3_get_autocommit(target.handle()), 0);
}

TEST(NewKeyFile, HasTheTableEmpty) {
    TempDir dir;
    const std::string path = dir.file("new.key");
    create_keyfile(path, {{uid_of(1), "boss", key_of(1), ROLE_MASTER}});
    KeyDb db(path);
    // With writes refused from here on, the table can only be there if create_keyfile made it; the
    // SELECT below throws when it is missing.
    exec(db.handle(), "PRAGMA query_only=ON;");
    EXPECT_EQ(db.master_link_policy(), LinkPolicy::described);
    EXPECT_NO_THROW(exec(db.handle(), "SELECT count(*) FROM LinkPolicies;"));
}

}  // namespace
