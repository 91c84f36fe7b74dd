// The tool's local commands: what they change, what they print, and their exit codes.
#include <fcntl.h>
#include <csignal>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <gmock/gmock.h>

#include "fixture.h"
#include "keydb/fingerprint.h"
#include "keydb/old_config.h"
#include "keydb/predefined_users.h"
#include "hex.h"
#include "tool_runner.h"

using namespace quorl;
using keydb_test::key_of;
using keydb_test::TempDir;
using keydb_test::uid_of;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using tool_test::hex;
using tool_test::Result;

namespace {

// A key must not appear in lower or upper case.
::testing::Matcher<std::string> lacks_key(const aes_key_t& key) {
    std::string upper = hex(key);
    // The cast matters: toupper is undefined for negative char values. hex() gives lower case, so
    // this copy covers a tool that prints capitals.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return AllOf(Not(HasSubstr(hex(key))), Not(HasSubstr(upper)));
}

// Each test gets a folder of its own. The tool is run in that folder and given bare names such as
// keys.db, which is why its messages can be compared word for word; checks made in this process
// open the same file through path().
class ToolTest : public ::testing::Test {
protected:
    Result run(const std::vector<std::string>& args, const std::string& input = "") {
        return tool_test::run_tool(dir.file(""), args, input);
    }
    std::string path(const std::string& name) const { return dir.file(name); }

    // A database with the built-in users, made by the tool.
    void create_builtin() {
        // The helper returns void because ASSERT needs that. A failure here leaves only the
        // helper, not the test that called it.
        const Result created = run({"create", "keys.db", "--builtin-users"});
        ASSERT_EQ(created.code, 0) << created.err;
    }

    TempDir dir;
};

TEST_F(ToolTest, CreateListAndShowKeys) {
    create_builtin();
    struct stat info {};
    ASSERT_EQ(stat(path("keys.db").c_str(), &info), 0);
    // The mask drops the file type bits. A file that holds keys must be readable and writable by
    // its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const Result hidden = run({"list", "keys.db"});
    ASSERT_EQ(hidden.code, 0) << hidden.err;
    const Result shown = run({"list", "keys.db", "--show-keys"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    for (const user_t& user : predefined_users()) {
        // The fingerprint tells the key without showing it.
        const std::string fingerprint = key_fingerprint(user.key);
        // The row is id, fingerprint, name. With --show-keys the key stands between id and
        // fingerprint, so the second pattern could not match the hidden listing.
        EXPECT_THAT(hidden.out, HasSubstr(hex(user.uid) + " " + fingerprint + " " + user.name));
        EXPECT_THAT(hidden.out, lacks_key(user.key));
        EXPECT_THAT(shown.out, HasSubstr(hex(user.uid) + " " + hex(user.key) + " " + fingerprint +
                                         " " + user.name));
    }
    EXPECT_THAT(hidden.out, HasSubstr("master  " + hex(uid_from_name("root-user"))));

    // An existing database is refused with exit code 1, which the tests here expect when the work
    // itself fails; code 2 is for a wrong command line.
    const Result again = run({"create", "keys.db"});
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.err, "quorl-keys: keys.db: file exists\n");
}

TEST_F(ToolTest, AddDrawsAFreshKeyAndHidesIt) {
    ASSERT_EQ(run({"create", "keys.db"}).code, 0);
    const Result first = run({"add", "keys.db", "alice"});
    const Result second = run({"add", "keys.db", "bob", "--show-keys"});
    ASSERT_EQ(first.code, 0) << first.err;
    ASSERT_EQ(second.code, 0) << second.err;

    KeyDb db(path("keys.db"));
    // The checks below rely on the users being listed in the order they were added: alice first,
    // then bob.
    const user_vector_t users = db.list_users_local();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].role, ROLE_USER);
    EXPECT_NE(users[0].key, users[1].key);
    EXPECT_NE(users[0].key, aes_key_t{});
    EXPECT_EQ(first.out,
              "added user alice with id " + hex(users[0].uid) + " (hardened links only)\n");
    // Only the addition with --show-keys may print its key. For alice even the success message
    // must keep it back.
    EXPECT_THAT(first.out, lacks_key(users[0].key));
    EXPECT_EQ(second.out, "added user bob with id " + hex(users[1].uid) + " and key " +
                              hex(users[1].key) + " (hardened links only)\n");
}

// New users may use hardened links only unless told otherwise; built-in users, and users
// of files written before link policies, the described link only.
TEST_F(ToolTest, LinksOfEachUserAreChosenAndShown) {
    create_builtin();
    // One addition: the extra options, the user's name, the policy to be stored and the words the
    // tool prints for it. Names must be unique, since the listing is matched to this table by
    // name.
    struct Added {
        std::vector<std::string> args;
        const char* name;
        LinkPolicy links;
        const char* text;
    } added[] = {
        {{}, "alice", LinkPolicy::hardened, "hardened links only"},
        {{"--master"}, "boss", LinkPolicy::hardened, "hardened links only"},
        {{"--link", "both"}, "bob", LinkPolicy::both, "hardened and described links"},
        {{"--link", "described"}, "carol", LinkPolicy::described, "described links only"},
    };
    ASSERT_EQ(run({"create", "fresh.db"}).code, 0);
    for (const Added& a : added) {
        SCOPED_TRACE(a.name);
        std::vector<std::string> args = {"add", "fresh.db", a.name};
        args.insert(args.end(), a.args.begin(), a.args.end());
        const Result result = run(args);
        ASSERT_EQ(result.code, 0) << result.err;
        EXPECT_THAT(result.out, HasSubstr(std::string("(") + a.text + ")\n"));
    }
    KeyDb fresh(path("fresh.db"));
    const Result listed = run({"list", "fresh.db"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    EXPECT_THAT(listed.out, StartsWith("links     role    id"));
    for (const user_t& user : fresh.list_users_local()) {
        // Looks each listed user up by name, so the check does not depend on the order of the
        // listing. The assertion that follows must come before a is dereferenced.
        const Added* a = std::find_if(std::begin(added), std::end(added),
                                      [&](const Added& x) { return user.name == x.name; });
        ASSERT_NE(a, std::end(added));
        EXPECT_EQ(fresh.link_policy(user.uid), a->links) << user.name;
        const std::string links = link_policy_name(a->links);
        // The first column is ten characters wide: "described" has nine letters and gets one
        // blank. The role column is eight wide. A policy name longer than ten would make the
        // subtraction wrap round.
        EXPECT_THAT(listed.out,
                    HasSubstr(links + std::string(10 - links.size(), ' ') +
                              (user.role == ROLE_MASTER ? "master  " : "user    ") + hex(user.uid) +
                              " " + key_fingerprint(user.key) + " " + user.name + "\n"));
    }

    const Result builtin = run({"list", "keys.db"});
    for (const user_t& user : predefined_users())
        EXPECT_THAT(builtin.out,
                    HasSubstr("described " +
                              std::string(user.role == ROLE_MASTER ? "master  " : "user    ") +
                              hex(user.uid)));

    const Result set = run({"set-link", "keys.db", "test-user-02", "hardened"});
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(set.out, "test-user-02 may now use hardened links only\n");
    EXPECT_EQ(KeyDb(path("keys.db")).link_policy(uid_from_name("test-user-02")),
              LinkPolicy::hardened);

    // Code 2 marks a value or argument refused on the command line, code 1 a user that the
    // database does not know. "Hardened" with a capital is refused, so policy names are matched by
    // case.
    struct Refused {
        std::vector<std::string> args;
        int code;
        const char* error;
    } refused[] = {
        {{"set-link", "keys.db", "test-user-02", "Hardened"},
         2,
         "links: must be hardened, described or both, not Hardened"},
        {{"set-link", "keys.db", "test-user-02"}, 2, "links is required"},
        {{"set-link", "keys.db", "nobody", "both"}, 1, "keys.db: unknown user nobody"},
        {{"add", "keys.db", "x", "--link", "all"},
         2,
         "--link: must be hardened, described or both, not all"},
        {{"add", "keys.db", "y", "--link", "1"}, 2, "not 1"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.args.back());
        const Result result = run(r.args);
        EXPECT_EQ(result.code, r.code);
        EXPECT_THAT(result.err, HasSubstr(r.error));
    }
    // The policy is still the one stored before the refusals, and the count is still the four
    // built-in users, so neither x nor y was added.
    EXPECT_EQ(KeyDb(path("keys.db")).link_policy(uid_from_name("test-user-02")),
              LinkPolicy::hardened);
    EXPECT_EQ(KeyDb(path("keys.db")).list_users_local().size(), 4u);
}

TEST_F(ToolTest, KeyFilesWithoutLinkPoliciesListAndChange) {
    sqlite3* old = nullptr;
    ASSERT_EQ(sqlite3_open(path("old.db").c_str(), &old), SQLITE_OK);
    // Fills the file through the library instead of the tool's create command, so that the tool
    // meets a database it did not make itself.
    init_db(old, predefined_users());
    sqlite3_close(old);
    const Result listed = run({"list", "old.db"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    for (const user_t& user : predefined_users())
        EXPECT_THAT(listed.out, HasSubstr("described ")) << user.name;
    const Result set = run({"set-link", "old.db", "root-user", "both"});
    ASSERT_EQ(set.code, 0) << set.err;
    // Setting a policy must work on such a file too. The comparison after it shows that the users,
    // with their keys and roles, stay as they were.
    EXPECT_EQ(KeyDb(path("old.db")).master_link_policy(), LinkPolicy::both);
    EXPECT_EQ(KeyDb(path("old.db")).list_users_local(), predefined_users());
}

TEST_F(ToolTest, GivenKeysComeFromStandardInput) {
    ASSERT_EQ(run({"create", "keys.db"}).code, 0);
    const aes_key_t key = key_of(0x30);
    // The key is sent with a line end here and without one in the duplicate case below, and both
    // forms must be read as a key.
    const Result added = run({"add", "keys.db", "carol", "--key-stdin"}, hex(key) + "\n");
    ASSERT_EQ(added.code, 0) << added.err;
    EXPECT_THAT(added.out, lacks_key(key));
    EXPECT_EQ(KeyDb(path("keys.db")).list_users_local().at(0).key, key);

    // Empty input, too few digits, and 32 characters of which two are not hexadecimal: the length
    // alone must not be enough.
    struct Case {
        const char* input;
        int code;
        const char* error;
    } cases[] = {
        {"", 2, "the key on standard input must be 32 hexadecimal digits"},
        {"0011", 2, "the key on standard input must be 32 hexadecimal digits"},
        {"zz112233445566778899aabbccddeeff", 2,
         "the key on standard input must be 32 hexadecimal digits"},
    };
    for (const Case& c : cases) {
        const Result refused = run({"add", "keys.db", "dave", "--key-stdin"}, c.input);
        EXPECT_EQ(refused.code, c.code) << c.input;
        EXPECT_THAT(refused.err, HasSubstr(c.error)) << c.input;
    }
    // A stream that never ends its line is refused, not read without end.
    const Result endless = tool_test::run_tool(path(""), {"add", "keys.db", "dave", "--key-stdin"},
                                               "", "", ".stdout", "/dev/zero");
    EXPECT_EQ(endless.code, 2);
    EXPECT_THAT(endless.err, HasSubstr("the key on standard input must be 32 hexadecimal digits"));

    // The key is carol's, so it is well formed and gets as far as the database. That makes it code
    // 1 instead of 2, and the message must not repeat the key.
    const Result duplicate = run({"add", "keys.db", "dave", "--key-stdin"}, hex(key));
    EXPECT_EQ(duplicate.code, 1);
    EXPECT_EQ(duplicate.err, "quorl-keys: keys.db: another user already has this key\n");
    EXPECT_THAT(duplicate.err, lacks_key(key));
    EXPECT_EQ(KeyDb(path("keys.db")).list_users_local().size(), 1u);
}

TEST_F(ToolTest, RefusedChangesSayWhyAndChangeNothing) {
    create_builtin();
    // The limit is 128 bytes, so 129 is the shortest name that must be refused.
    const std::string name129(129, 'n');
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"add", "keys.db", "boss", "--master"},
         "quorl-keys: keys.db: there is already a master (set-master moves the role)\n"},
        {{"add", "keys.db", name129}, "quorl-keys: keys.db: the name is longer than 128 bytes\n"},
        {{"delete", "keys.db", "nobody"}, "quorl-keys: keys.db: unknown user nobody\n"},
        {{"change-key", "keys.db", hex(uid_of(7))},
         "quorl-keys: keys.db: unknown user " + hex(uid_of(7)) + "\n"},
        {{"set-master", "keys.db", "nobody"}, "quorl-keys: keys.db: unknown user nobody\n"},
        {{"set-master", "keys.db", hex(uid_of(7))},
         "quorl-keys: keys.db: unknown user " + hex(uid_of(7)) + "\n"},
        {{"export", "keys.db", "nobody", "out.key"}, "quorl-keys: keys.db: unknown user nobody\n"},
        {{"list", "missing.db"}, "quorl-keys: missing.db: no such file\n"},
        {{"import", "keys.db", "missing.key"}, "quorl-keys: missing.key: no such file\n"},
    };
    // Taken once before all the cases: one comparison at the end then shows that no refusal
    // changed a user, a key or a role.
    const user_vector_t before = KeyDb(path("keys.db")).list_users_local();
    for (const Case& c : cases) {
        const Result refused = run(c.args);
        EXPECT_EQ(refused.code, 1) << c.args[0];
        EXPECT_EQ(refused.err, c.error) << c.args[0];
        EXPECT_THAT(refused.out, IsEmpty()) << c.args[0];
    }
    EXPECT_EQ(KeyDb(path("keys.db")).list_users_local(), before);
    // A refused export must not leave an empty key file behind, and listing a missing database
    // must not create it, which SQLite does by default when it opens a file.
    EXPECT_FALSE(std::filesystem::exists(path("out.key")));
    EXPECT_FALSE(std::filesystem::exists(path("missing.db")));
}

// Runs of the tool at the same time take turns with the key database; none of them is
// refused because another one holds its lock.
TEST_F(ToolTest, ASecondUserOfTheSameNameOnlyWhenAllowed) {
    ASSERT_EQ(run({"create", "keys.db"}).code, 0);
    ASSERT_EQ(run({"add", "keys.db", "alice"}).code, 0);
    const user_vector_t first = KeyDb(path("keys.db")).list_users_local();
    ASSERT_EQ(first.size(), 1u);

    // The empty string stands for no option. keys.db was created without built-in users and has no
    // master, so with --master too the name is the only ground for the refusal.
    for (const char* flag : {"", "--master"}) {
        std::vector<std::string> args{"add", "keys.db", "alice"};
        if (*flag) args.push_back(flag);
        const Result again = run(args);
        EXPECT_EQ(again.code, 1) << flag;
        EXPECT_EQ(again.err, "quorl-keys: keys.db: a user named alice exists already (id " +
                                 hex(first[0].uid) + "); --allow-duplicate-name adds another\n");
        EXPECT_THAT(again.out, IsEmpty());
    }
    EXPECT_EQ(KeyDb(path("keys.db")).list_users_local(), first) << "nothing was added";

    // Names differ by case or by a trailing blank: different names.
    EXPECT_EQ(run({"add", "keys.db", "Alice"}).code, 0);
    EXPECT_EQ(run({"add", "keys.db", "alice "}).code, 0);
    const Result allowed = run({"add", "--allow-duplicate-name", "keys.db", "alice"});
    EXPECT_EQ(allowed.code, 0) << allowed.err;
    // The first alice, Alice, "alice " with its blank, and the second alice that the option
    // allowed.
    EXPECT_EQ(KeyDb(path("keys.db")).list_users_local().size(), 4u);
}

// Runs that add the same name at the same time: the name check and the insert are one
// step, so exactly one of them gets it. (Without that, about every second round of 12
// keeps more than one.)
TEST_F(ToolTest, ConcurrentAdditionsOfOneNameKeepOne) {
    for (int round = 0; round < 4; ++round) {
        // Each round has a new database, so the race for the name starts afresh.
        const std::string db = "round" + std::to_string(round) + ".db";
        ASSERT_EQ(run({"create", db}).code, 0);
        const std::string command = "cd " + tool_test::quoted(path("")) +
                                    " && for run in $(seq 12); do " +
                                    tool_test::quoted(QUORL_KEYS_TOOL) + " add " + db +
                                    " same >/dev/null 2>&1 & done; wait";
        // A plain wait returns 0 whatever the background runs returned, so this only shows that
        // the shell did its work. Eleven of the twelve runs are expected to fail; the number of
        // users kept is the real check.
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(KeyDb(path(db)).list_users_local().size(), 1u) << "round " << round;
    }
}

TEST_F(ToolTest, CountsReadAsSentences) {
    // One record of the old format: 48 bytes with the name at the start.
    std::vector<uint8_t> one(48, 0);
    std::copy_n("boss", 4, one.begin());
    std::ofstream(path("one.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(one.data()), one.size());
    // The cases run in this order and build on each other: import-old makes one.db, which the last
    // two import. Together they cover 0, 1 and several users, so that "1 user" stays singular.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"create", "empty.db"}, "created key database empty.db with 0 users\n"},
        {{"create", "keys.db", "--builtin-users"}, "created key database keys.db with 4 users\n"},
        {{"import-old", "one.bin", "one.db"},
         "created key database one.db with 1 user from one.bin\n"},
        {{"import", "empty.db", "one.db"}, "imported 1 user from one.db\n"},
        {{"import", "keys.db", "one.db"}, "imported 1 user from one.db\n"},
    };
    for (const Case& c : cases) {
        const Result result = run(c.args);
        EXPECT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
    }
    // empty.db now holds boss; with root-user it holds two users to import at once.
    ASSERT_EQ(run({"export", "keys.db", "root-user", "root.key"}).code, 0);
    ASSERT_EQ(run({"import", "empty.db", "root.key"}).code, 0);
    ASSERT_EQ(run({"create", "other.db"}).code, 0);
    const Result two = run({"import", "other.db", "empty.db"});
    EXPECT_EQ(two.code, 0) << two.err;
    EXPECT_EQ(two.out, "imported 2 users from empty.db\n");
}

TEST_F(ToolTest, ConcurrentAdditionsAreAllKept) {
    ASSERT_EQ(run({"create", "keys.db"}).code, 0);
    constexpr int RUNS = 3;
    constexpr int ADDITIONS = 25;
    // Three loops run side by side, each adding 25 users in turn. The names w1-1 to w3-25 are all
    // different, so an addition can fail only for another reason than its name, and every failure
    // adds a line to lost.txt.
    std::string command =
        "cd " + tool_test::quoted(path("")) + " && for run in $(seq " + std::to_string(RUNS) +
        "); do (for i in $(seq " + std::to_string(ADDITIONS) + "); do " +
        tool_test::quoted(QUORL_KEYS_TOOL) +
        " add keys.db w$run-$i >/dev/null 2>>lost-$run.err || echo lost >>lost.txt; done) & "
        "done; wait";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string lost = tool_test::read_all(path("lost.txt"));
    EXPECT_EQ(std::count(lost.begin(), lost.end(), '\n'), 0)
        << "additions lost of " << RUNS * ADDITIONS
        << "; first run's errors: " << tool_test::read_all(path("lost-1.err"));
    // 3 times 25, so 75 users. This also catches an addition that reported success but was not
    // stored.
    EXPECT_EQ(KeyDb(path("keys.db")).list_users_local().size(),
              static_cast<std::size_t>(RUNS * ADDITIONS));
}

TEST_F(ToolTest, UsersAreNamedByIdOrUniqueName) {
    ASSERT_EQ(run({"create", "keys.db"}).code, 0);
    ASSERT_EQ(run({"add", "keys.db", "twin"}).code, 0);
    ASSERT_EQ(run({"add", "keys.db", "twin", "--allow-duplicate-name"}).code, 0);
    ASSERT_EQ(run({"add", "keys.db", "solo"}).code, 0);

    const Result ambiguous = run({"delete", "keys.db", "twin"});
    EXPECT_EQ(ambiguous.code, 1);
    EXPECT_EQ(ambiguous.err,
              "quorl-keys: keys.db: several users are named twin; give the user's id instead\n");

    // Listed in the order of adding: twin, twin, solo. The copy is taken before the deletion, so
    // index 2 still means solo afterwards.
    const user_vector_t users = KeyDb(path("keys.db")).list_users_local();
    // The id picks one of the two users that the name could not tell apart.
    ASSERT_EQ(run({"delete", "keys.db", hex(users[0].uid)}).code, 0);
    const Result master = run({"set-master", "keys.db", "solo"});
    EXPECT_EQ(master.code, 0) << master.err;
    EXPECT_EQ(master.out, "master is now solo\n");
    KeyDb db(path("keys.db"));
    EXPECT_EQ(db.list_users_local().size(), 2u);
    EXPECT_EQ(db.get_master().uid, users[2].uid);
}

TEST_F(ToolTest, ChangeKeyReplacesTheKey) {
    create_builtin();
    const aes_key_t key = key_of(0x55);
    const Result changed = run({"change-key", "keys.db", "test-user-02", "--key-stdin"}, hex(key));
    ASSERT_EQ(changed.code, 0) << changed.err;
    EXPECT_EQ(changed.out, "changed the key of test-user-02\n");
    EXPECT_EQ(KeyDb(path("keys.db")).key_by_uid(uid_from_name("test-user-02")), key);

    // Without --key-stdin the tool draws a key itself. Its value cannot be known here, so the test
    // only asks that it is no longer the given one.
    const Result random = run({"change-key", "keys.db", "test-user-02"});
    ASSERT_EQ(random.code, 0) << random.err;
    EXPECT_NE(KeyDb(path("keys.db")).key_by_uid(uid_from_name("test-user-02")), key);
}

TEST_F(ToolTest, ExportAndImportMoveAUser) {
    create_builtin();
    const Result exported = run({"export", "keys.db", "test-user-01", "one.key"});
    ASSERT_EQ(exported.code, 0) << exported.err;
    EXPECT_EQ(exported.out, "exported test-user-01 to one.key\n");
    struct stat info {};
    ASSERT_EQ(stat(path("one.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A key file carries its user as master, though in keys.db the master is root-user.
    EXPECT_EQ(KeyDb(path("one.key")).get_master().name, "test-user-01");

    // Never over an existing file, key file or not.
    { std::ofstream(path("notes.txt")) << "keep me"; }
    const Result over = run({"export", "keys.db", "test-user-02", "notes.txt"});
    EXPECT_EQ(over.code, 1);
    EXPECT_EQ(over.err, "quorl-keys: notes.txt: file exists\n");
    // The refusal must come before the file is opened for writing, or the text would be lost.
    EXPECT_EQ(tool_test::read_all(path("notes.txt")), "keep me");
    const Result nowhere = run({"export", "keys.db", "test-user-02", "missing/two.key"});
    EXPECT_EQ(nowhere.code, 1);
    EXPECT_EQ(nowhere.err,
              "quorl-keys: missing/two.key: cannot create the key file; check that its folder "
              "exists and may be "
              "written\n");

    ASSERT_EQ(run({"create", "other.db"}).code, 0);
    const Result imported = run({"import", "other.db", "one.key"});
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(imported.out, "imported 1 user from one.key\n");
    const user_vector_t users = KeyDb(path("other.db")).list_users_local();
    ASSERT_EQ(users.size(), 1u);
    // The role is not taken over: the user was master in the key file and arrives as an ordinary
    // user.
    EXPECT_EQ(users[0].role, ROLE_USER);

    const Result twice = run({"import", "other.db", "one.key"});
    EXPECT_EQ(twice.code, 1);
    EXPECT_THAT(twice.err, StartsWith("quorl-keys: one.key: "));
    // The second import finds the user already there and must leave the database with one user,
    // not two.
    EXPECT_EQ(KeyDb(path("other.db")).list_users_local().size(), 1u);

    const Result plain = run({"import", "other.db", "notes.txt"});
    EXPECT_EQ(plain.code, 1);
    EXPECT_EQ(plain.err, "quorl-keys: notes.txt: not a key database\n");

    // A folder exists but cannot be opened as a file, so it has a message of its own, apart from a
    // missing file and from one with other content.
    std::filesystem::create_directory(path("folder"));
    const Result folder = run({"import", "other.db", "folder"});
    EXPECT_EQ(folder.code, 1);
    EXPECT_EQ(folder.err, "quorl-keys: folder: cannot open the key database\n");
}

// Names that SQLite by itself reads as no file (a private in-memory database) or as a URI
// are files like any other; an empty name is refused before anything is opened.
TEST_F(ToolTest, KeyFileNamesAreAlwaysFiles) {
    create_builtin();
    const std::string names[] = {":memory:", ":x", "file:a.db",
                                 "file::memory:", "file:b?mode=memory"};
    int n = 0;
    for (const std::string& name : names) {
        const Result exported = run({"export", "keys.db", "test-user-01", name});
        ASSERT_EQ(exported.code, 0) << name << ": " << exported.err;
        EXPECT_EQ(exported.out, "exported test-user-01 to " + name + "\n");
        // path() puts the folder in front, so this opens an ordinary file of that name. It
        // succeeds only if the tool wrote a real file, not a database in memory.
        EXPECT_EQ(KeyDb(path(name)).get_master().name, "test-user-01") << name;

        const Result listed = run({"list", name});
        EXPECT_EQ(listed.code, 0) << name << ": " << listed.err;
        EXPECT_THAT(listed.out, HasSubstr(" test-user-01\n")) << name;

        const std::string other = "other-" + std::to_string(n++) + ".db";
        ASSERT_EQ(run({"create", other}).code, 0);
        const Result imported = run({"import", other, name});
        EXPECT_EQ(imported.code, 0) << name << ": " << imported.err;
        EXPECT_EQ(KeyDb(path(other)).list_users_local().size(), 1u) << name;

        // create refuses a file that exists, so the exported one has to go before the same name is
        // tried again.
        std::filesystem::remove(path(name));
        const Result created = run({"create", name, "--builtin-users"});
        EXPECT_EQ(created.code, 0) << name << ": " << created.err;
        EXPECT_EQ(KeyDb(path(name)).list_users_local(), predefined_users()) << name;
    }

    // One case for each command that takes a file name. The exit code must be 2, as for other
    // command line errors, and not that of a missing file.
    const std::vector<std::vector<std::string>> empty_names = {
        {"export", "keys.db", "test-user-01", ""},
        {"import", "keys.db", ""},
        {"create", ""},
        {"list", ""},
        {"import-old", "", "old.db"},
        {"remote", "--keyfile", "", "127.0.0.1", "list"},
    };
    const user_vector_t before = KeyDb(path("keys.db")).list_users_local();
    for (const std::vector<std::string>& args : empty_names) {
        const Result refused = run(args);
        EXPECT_EQ(refused.code, 2) << args[0];
        EXPECT_THAT(refused.err, HasSubstr(": the file name is empty")) << args[0];
    }
    EXPECT_EQ(KeyDb(path("keys.db")).list_users_local(), before);
    // import-old was given a good name for its output, but the empty input name must stop it
    // before it creates anything.
    EXPECT_FALSE(std::filesystem::exists(path("old.db")));
}

TEST_F(ToolTest, FilesThatAreNotKeyDatabases) {
    { std::ofstream(path("notes.txt")) << "not sqlite at all, but long enough to look at"; }
    const Result listed = run({"list", "notes.txt"});
    EXPECT_EQ(listed.code, 1);
    EXPECT_EQ(listed.err, "quorl-keys: notes.txt: not a key database\n");
    // Looking at a file that is no key database must not turn it into one or alter it.
    EXPECT_EQ(tool_test::read_all(path("notes.txt")),
              "not sqlite at all, but long enough to look at");
}

TEST_F(ToolTest, ADatabaseOfAnotherUserIsPermissionDenied) {
    // Root may open any file, so the tool runs as an unprivileged user then.
    std::string as_user;
    if (geteuid() == 0) {
        as_user = "setpriv --reuid=nobody --regid=nogroup --clear-groups";
        // Tries the whole chain once with --help: setpriv may be absent, or user nobody may be
        // unable to reach the tool. The test is then skipped, as a failure would say nothing about
        // the tool.
        const std::string probe =
            as_user + " " + tool_test::quoted(QUORL_KEYS_TOOL) + " --help >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0)
            GTEST_SKIP()
                << "running as root, and the tool cannot be run as user nobody through setpriv";
        // Lets user nobody pass through the folder to the file without being able to list it.
        // Otherwise the denial could come from the folder and not from the file.
        ASSERT_EQ(chmod(path("").c_str(), 0711), 0);
    }
    ASSERT_EQ(run({"create", "locked.db"}).code, 0);
    // Mode 0 shuts out the owner as well, so without root the tool can run as the current user and
    // as_user stays empty.
    ASSERT_EQ(chmod(path("locked.db").c_str(), 0), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", "locked.db"},
          std::vector<std::string>{"import-old", "locked.db", "x.db"}}) {
        const Result denied = tool_test::run_tool(path(""), args, "", as_user);
        EXPECT_EQ(denied.code, 1) << args[0];
        EXPECT_EQ(denied.err, "quorl-keys: locked.db: permission denied\n") << args[0];
    }
}

TEST_F(ToolTest, ImportOldConfig) {
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    // Two records of 48 bytes make 96; the 4 bytes left over must not become a third user. In each
    // record the name is at 0 and the key at 32, so the second record has them at 48 and 80.
    std::vector<uint8_t> two(100, 0);
    std::copy_n("boss", 4, two.begin());
    std::copy_n("worker", 6, two.begin() + 48);
    for (int i = 0; i < 16; ++i) {
        two[32 + i] = static_cast<uint8_t>(i + 1);
        two[80 + i] = static_cast<uint8_t>(i + 100);
    }
    write("two.bin", two);
    const Result made = run({"import-old", "two.bin", "old.db"});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_EQ(made.out, "created key database old.db with 2 users from two.bin\n");
    // The tool must store just what the library reads from the same bytes, names, keys and roles
    // alike.
    EXPECT_EQ(KeyDb(path("old.db")).list_users_local(), extract_from_old_config(path("two.bin")));

    std::vector<uint8_t> clash(96, 0);  // two records with the same key
    write("clash.bin", clash);
    const Result refused = run({"import-old", "clash.bin", "clash.db"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "quorl-keys: clash.db: another user already has this key\n");
    // The database is created before the clash is found or not at all; either way a failed import
    // must leave no file, which would also block the next try.
    EXPECT_FALSE(std::filesystem::exists(path("clash.db")));

    {
        std::ofstream big(path("big.bin"), std::ios::binary);
        // Seeking first and then writing one byte gives a file of 16 MiB and 1 byte without
        // writing the rest, just over a limit of 16 MiB.
        big.seekp(16 * 1024 * 1024);
        big.put('\0');
    }
    const Result oversized = run({"import-old", "big.bin", "big.db"});
    EXPECT_EQ(oversized.code, 1);
    EXPECT_EQ(oversized.err, "quorl-keys: big.bin: binary config file too large\n");
    EXPECT_FALSE(std::filesystem::exists(path("big.db")));

    const Result existing = run({"import-old", "two.bin", "old.db"});
    EXPECT_EQ(existing.code, 1);
    EXPECT_EQ(existing.err, "quorl-keys: old.db: file exists\n");
}

TEST_F(ToolTest, NamesReachTheTerminalEscaped) {
    ASSERT_EQ(run({"create", "keys.db"}).code, 0);
    // The name holds an escape character and a line end. Printed raw, the first could clear the
    // screen and the second could forge a row in the listing.
    ASSERT_EQ(run({"add", "keys.db", "evil\x1b[2Jname\n"}).code, 0);
    const Result listed = run({"list", "keys.db"});
    ASSERT_EQ(listed.code, 0);
    EXPECT_THAT(listed.out, HasSubstr(" evil\\x1b[2Jname\\x0a\n"));
}

TEST_F(ToolTest, OutputThatCannotBeWrittenIsAFailure) {
    create_builtin();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", "keys.db"},
          std::vector<std::string>{"add", "keys.db", "dora"}}) {
        // Writing to /dev/full always fails for lack of space. Output is often buffered, so the
        // tool has to notice the failure when it flushes, too. Whether dora was stored is not
        // looked at here.
        const Result full = tool_test::run_tool(path(""), args, "", "", "/dev/full");
        EXPECT_EQ(full.code, 1) << args[0];
        EXPECT_THAT(full.err, HasSubstr("cannot write to standard output")) << args[0];
    }
}

TEST_F(ToolTest, RemoteNameTooLongIsRefusedBeforeConnecting) {
    // No server is started for this test, so a tool that connected first would report a connection
    // error instead of this message.
    const Result result = run({"remote", "127.0.0.1", "add", std::string(129, 'n')});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "quorl-keys: 127.0.0.1: the name is longer than 128 bytes\n");
}

// The child's wait status, waiting at most 10 s; a child still running then is killed.
int wait_bounded(pid_t child) {
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
        // With WNOHANG the call returns 0 while the child runs, so the loop makes at most 1000
        // tries of 10 ms each.
        if (waitpid(child, &status, WNOHANG) == child) return status;
        usleep(10000);
    }
    kill(child, SIGKILL);
    // SIGKILL cannot be caught, so this wait ends, and it also clears away the dead child. The
    // status returned then shows a signal, not an exit.
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the tool did not end within 10 s";
    return status;
}

// The process state letter of pid ('S' while it sleeps), or 0.
char state_of(pid_t pid) {
    const std::string stat = tool_test::read_all("/proc/" + std::to_string(pid) + "/stat");
    // The line reads like "812 (quorl-keys) S 811". The name in brackets may itself hold a bracket
    // and a blank, so the last ") " is searched, and the letter stands two places after it. An
    // empty text gives 0.
    const auto end = stat.rfind(") ");
    return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

// The user is deleted by another connection after the tool found it and before its change:
// the database itself must refuse to move the master to nobody.
TEST_F(ToolTest, SetMasterOfAUserDeletedMeanwhileChangesNothing) {
    create_builtin();
    // The state expected at the end: the built-in users without test-user-03. It is worked out
    // before the second connection takes its lock.
    const user_vector_t kept = [&] {
        user_vector_t users = KeyDb(path("keys.db")).list_users_local();
        const auto deleted = [](const user_t& u) { return u.name == "test-user-03"; };
        users.erase(std::remove_if(users.begin(), users.end(), deleted), users.end());
        return users;
    }();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path("keys.db").c_str(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 5000);
    // Holds the write lock: the tool can still read, but its change waits.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;DELETE FROM Users WHERE name='test-user-03';",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);

    // All strings are built before the fork, so the child has little to do but redirect its output
    // and start the tool.
    const std::string tool = QUORL_KEYS_TOOL;
    const std::string db = path("keys.db");
    const std::string out = path("race.out");
    const std::string err = path("race.err");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        execl(tool.c_str(), tool.c_str(), "set-master", db.c_str(), "test-user-03",
              static_cast<char*>(nullptr));
        // Reached only if the tool could not be started. _exit keeps the child from going on as a
        // second test run, and 127 cannot be mistaken for the expected code 1.
        _exit(127);
    }
    // Commit once the tool sleeps, waiting for the lock (at most 3 s, well inside its 5 s).
    for (int i = 0; i < 300 && state_of(child) != 'S'; ++i) usleep(10000);
    // Makes the deletion final and frees the write lock at once, so the waiting change goes on
    // against a database that no longer has the user.
    EXPECT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    const int status = wait_bounded(child);

    // Code 1 is the tool's own refusal; a run that was killed or never started does not pass.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << tool_test::read_all(out);
    // The tool found the user gone either when it listed or when it changed the database.
    EXPECT_THAT(tool_test::read_all(err),
                ::testing::AnyOf("quorl-keys: " + db + ": user not found\n",
                                 "quorl-keys: " + db + ": unknown user test-user-03\n"));
    EXPECT_THAT(tool_test::read_all(out), IsEmpty());
    KeyDb after(path("keys.db"));
    EXPECT_EQ(after.list_users_local(), kept);
    // The old master must keep the role: taking it away and giving it to the new one has to
    // succeed or fail as a whole.
    EXPECT_EQ(after.get_master().name, "root-user");
}

// "add keys.db typist --key-stdin" with its standard input on a pseudo-terminal.
class TypedKeyTest : public ToolTest {
protected:
    // Starts the tool anew for each test and leaves it running, waiting for its key. The test
    // types into terminal, and the tool reads from device, the other end of the pair.
    void SetUp() override {
        ASSERT_EQ(run({"create", "keys.db"}).code, 0);
        ASSERT_EQ(openpty(&terminal, &device, nullptr, nullptr, nullptr), 0);
        const std::string tool = QUORL_KEYS_TOOL;
        const std::string db = path("keys.db");
        const std::string err = path("typed.err");
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(device, STDIN_FILENO);
            const int log = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            execl(tool.c_str(), tool.c_str(), "add", db.c_str(), "typist", "--key-stdin",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    void TearDown() override {
        // Covers a test that stopped early on an ASSERT: the tool must not outlive it. A child
        // already waited for is left alone, since its number may belong to another process by
        // then.
        if (child > 0 && !ended) wait_bounded(child);
        close(terminal);
        close(device);
    }
    bool echo_on() {
        termios mode{};
        tcgetattr(device, &mode);
        // The echo setting belongs to the terminal, not to a process, so what the tool sets can be
        // seen here. This is why device stays open in the test after the fork.
        return (mode.c_lflag & ECHO) != 0;
    }
    // Waits (at most 5 s) until the tool has turned echo off for its prompt.
    bool prompted() {
        for (int i = 0; i < 500 && echo_on(); ++i) usleep(10000);
        return !echo_on();
    }
    int end() {
        // Set before waiting, so that TearDown never waits for the same child twice.
        ended = true;
        return wait_bounded(child);
    }

    int terminal = -1;
    int device = -1;
    pid_t child = -1;
    bool ended = false;
};

TEST_F(TypedKeyTest, AKeyTypedAtATerminalIsNotEchoed) {
    // Type the key only once echo is off, as a person would after the prompt.
    EXPECT_TRUE(prompted()) << "echo stays on while the key is typed";
    const aes_key_t key = key_of(42);
    const std::string line = hex(key) + "\n";
    // The line end is needed: a terminal in its usual line mode hands input to the reader only
    // when the line is complete.
    ASSERT_EQ(write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    EXPECT_EQ(WEXITSTATUS(end()), 0) << tool_test::read_all(path("typed.err"));
    EXPECT_TRUE(echo_on()) << "echo is back on afterwards";

    // If nothing was echoed there may be nothing to read, and a blocking read would hang. A result
    // of -1 or 0 then counts as empty text.
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    char shown[256] = {};
    const ssize_t got = read(terminal, shown, sizeof shown - 1);
    EXPECT_THAT(std::string(shown, got > 0 ? static_cast<size_t>(got) : 0), lacks_key(key));
    EXPECT_THAT(tool_test::read_all(path("typed.err")),
                HasSubstr("key (32 hexadecimal digits, not shown)"));
    const user_vector_t users = KeyDb(path("keys.db")).list_users_local();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].key, key);
}

TEST_F(TypedKeyTest, CtrlCAtTheKeyPromptTurnsEchoBackOn) {
    ASSERT_TRUE(prompted()) << "the prompt never turned echo off";
    // Sent with kill because the child never made the pseudo-terminal its controlling terminal, so
    // a Ctrl-C typed there would not become a signal for it.
    kill(child, SIGINT);
    const int status = end();
    // The tool has to restore the echo and then still die of the signal, so that a calling shell
    // sees an interruption and not an ordinary exit.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
        << "ends as Ctrl-C ends a program";
    EXPECT_TRUE(echo_on()) << "echo is back on";
    EXPECT_TRUE(KeyDb(path("keys.db")).list_users_local().empty());
}

TEST_F(ToolTest, CommandLineErrors) {
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{}, 2},         {{"frobnicate"}, 2},
        {{"list"}, 2},   {{"list", "keys.db", "--no-such-flag"}, 2},
        {{"--help"}, 0}, {{"add", "--help"}, 0},
    };
    for (const Case& c : cases) {
        const Result result = run(c.args);
        // The first case has no arguments, so args[0] may not be read there.
        EXPECT_EQ(result.code, c.code) << (c.args.empty() ? "(nothing)" : c.args[0]);
        // Both streams are joined because only some text is asked for, wherever help and errors
        // are printed.
        EXPECT_THAT(result.out + result.err, Not(IsEmpty()));
    }
}

// Options anywhere after their command, and a wrong word named with the nearest right one.
TEST_F(ToolTest, CommandLineNamesWhatIsWrong) {
    ASSERT_EQ(run({"create", "keys.db"}).code, 0);
    // An empty err means that the text is not compared, as for the very long word and for the runs
    // that succeed. The last two cases put an option before the file name, which must work as well
    // as after it.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {{"lsit", "keys.db"},
         2,
         "quorl-keys: unknown command 'lsit'; did you mean 'list'?\n"
         "Run 'quorl-keys --help' for the usage.\n"},
        {{"remote", "127.0.0.1", "lst"},
         2,
         "quorl-keys: unknown command 'lst' after 'remote'; did you mean 'list'?\n"
         "Run 'quorl-keys remote --help' for the usage.\n"},
        {{"remote", "list", "127.0.0.1"},
         2,
         "quorl-keys: 'list' was taken as host; give host first: quorl-keys remote host list\n"
         "Run 'quorl-keys remote --help' for the usage.\n"},
        {{"list", "keys.db", "--show-key"},
         2,
         "quorl-keys: unknown option '--show-key'; did you mean '--show-keys'?\n"
         "Run 'quorl-keys list --help' for the usage.\n"},
        {{"list", "keys.db", "--master"},
         2,
         "quorl-keys: '--master' is an option of add, not of list\n"
         "Run 'quorl-keys list --help' for the usage.\n"},
        {{"add", "keys.db", "bob", "carol"},
         2,
         "quorl-keys: unexpected argument 'carol'\nRun 'quorl-keys add --help' for the usage.\n"},
        {{std::string(100000, 'q')}, 2, ""},
        {{"list", "--show-keys", "keys.db"}, 0, ""},
        {{"add", "--show-keys", "keys.db", "dave"}, 0, ""},
    };
    for (const Case& c : cases) {
        const Result result = run(c.args);
        // Only the first 20 characters name the case, or a failure with the word of 100000 letters
        // would flood the test's output.
        EXPECT_EQ(result.code, c.code) << c.args[0].substr(0, 20) << " " << result.err;
        if (!c.err.empty()) {
            EXPECT_EQ(result.err, c.err);
        }
        EXPECT_LT(result.err.size(), 300u) << "a long word is cut short in the message";
    }
}

}  // namespace
