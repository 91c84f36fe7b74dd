// Key files: opening, creating, exporting one user and importing a file's users.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <fstream>

#include <gmock/gmock.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <aclapi.h>
#include <windows.h>
#endif

#include "fixture.h"

using namespace quorl;
using keydb_test::key_of;
using keydb_test::TempDir;
using keydb_test::uid_of;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// Wine keeps no access lists of its own: it shows one made from the Unix mode bits.
bool access_lists_kept() {
    // Wine's ntdll exports wine_get_version and the one of Windows does not, so a null address
    // means real access lists.
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr;
}

// Whether only the user running the test may use the file: its access list is protected
// from inheritance and holds one entry, full access for that user. Under wine this cannot
// be seen; the test says so in its output and its XML properties.
::testing::AssertionResult owner_only(const std::string& path) {
    // The check passes under wine without looking, so a pass there proves nothing about access.
    // The property and the printed note are the only trace of that.
    if (!access_lists_kept()) {
        ::testing::Test::RecordProperty("owner_only", "not checked: wine keeps no access lists");
        std::cout << "note: owner-only access of " << path << " not checked under wine\n";
        return ::testing::AssertionSuccess();
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return ::testing::AssertionFailure() << "no access list for " << path;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    // TokenUser fills in a TOKEN_USER followed by the SID its pointer refers to, so the buffer has
    // to be larger than the struct alone.
    unsigned char user[256];
    DWORD size = sizeof user;
    GetTokenInformation(token, TokenUser, user, size, &size);
    CloseHandle(token);
    void* ace = nullptr;
    // GetAce runs only when the list exists and has exactly one entry. In every other case ace
    // stays null, and the test below looks at one before it reads through allowed.
    const bool one = dacl != nullptr && dacl->AceCount == 1 && GetAce(dacl, 0, &ace);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // Protected means that no entries are inherited from the folder. The mask must contain all
    // bits of FILE_ALL_ACCESS, so a read-only entry fails. SidStart is the first word of the SID
    // stored inside the entry, hence its address is compared with the SID of the process's user.
    const bool ok = (control & SE_DACL_PROTECTED) && one &&
                    allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                    (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS &&
                    EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
    LocalFree(descriptor);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << path << " is not private to its user (" << (dacl ? dacl->AceCount : 0)
           << " entries, control " << control << ")";
}
#else
::testing::AssertionResult owner_only(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return ::testing::AssertionFailure() << "no " << path;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    // The match is exact: 0644 fails, and so does 0400.
    const unsigned mode = info.st_mode & 07777;
    if (mode == 0600u) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " has mode " << std::oct << mode;
}
#endif

// Makes the process's umask permissive, so that only the code under test can keep a file
// private.
class OpenUmask {
public:
    // umask returns the mask it replaces, which the destructor puts back. The mask belongs to the
    // whole process: with 0, a file created with mode 0666 really gets 0666, so a private mode
    // must come from the code that creates the file.
    OpenUmask() : old_(umask(0)) {}
    ~OpenUmask() { umask(old_); }

private:
    mode_t old_;
};

// Each test starts with two users in db, a master with id and key 1 and a plain user with id and
// key 2. Tests that add or import users pick other seeds unless they want a clash.
class KeyFileTest : public ::testing::Test {
protected:
    KeyFileTest() : db("") {
        init_db(db.handle(), {});
        db.add_user_local("boss", key_of(1), uid_of(1), ROLE_MASTER);
        db.add_user_local("worker", key_of(2), uid_of(2), ROLE_USER);
    }
    TempDir dir;
    KeyDb db;
};

// KeyDb opens existing files and does not create them. The second check matters because an open
// that allowed creation could leave an empty file behind a mistyped path.
TEST_F(KeyFileTest, MissingFileIsNotCreated) {
    const std::string path = dir.file("missing.db");
    EXPECT_THAT([&] { KeyDb opened(path); },
                ThrowsMessage<std::runtime_error>("cannot open sqlite"));
    EXPECT_FALSE(fs::exists(path));
}

// The role changes twice on the way. Worker is ROLE_USER in db, becomes ROLE_MASTER in the
// exported file, where it is the sole user, and is ROLE_USER again after the import.
TEST_F(KeyFileTest, ExportWritesOnePrivateMasterAndImportMakesItAUser) {
    OpenUmask open_umask;
    const std::string path = dir.file("worker.key");
    db.export_user_to_keyfile(uid_of(2), path);
    EXPECT_TRUE(owner_only(path));
    {
        // The block closes this connection before the file is imported below.
        KeyDb exported(path);
        EXPECT_EQ(exported.list_users_local(),
                  (user_vector_t{{uid_of(2), "worker", key_of(2), ROLE_MASTER}}));
    }

    KeyDb other("");
    init_db(other.handle(), {});
    // The importing database has its own master. If the import kept the role found in the file,
    // there would be two, which the single-master rule refuses.
    other.add_user_local("local master", key_of(7), uid_of(7), ROLE_MASTER);
    other.import_users_from_keyfile(path);
    const user_vector_t users = other.list_users_local();
    ASSERT_EQ(users.size(), 2u);
    // Index 1 is the imported user, since the list follows the order of insertion and the local
    // master went in first.
    EXPECT_EQ(users[1], (user_t{uid_of(2), "worker", key_of(2), ROLE_USER}));
    EXPECT_EQ(other.get_master().uid, uid_of(7));
}

// Three ways an export fails: the target exists, the user is unknown, the folder is missing. None
// of them may damage or leave behind a file.
TEST_F(KeyFileTest, ExportRefusals) {
    const std::string existing = dir.file("existing.key");
    db.export_user_to_keyfile(uid_of(1), existing);
    const auto size_before = fs::file_size(existing);

    EXPECT_THAT([&] { db.export_user_to_keyfile(uid_of(2), existing); },
                ThrowsMessage<std::runtime_error>(HasSubstr("already exists")));
    // The user count and the size are both compared, so neither an appended user nor a rewritten
    // file would pass unnoticed.
    EXPECT_EQ(KeyDb(existing).list_users_local().size(), 1u);
    EXPECT_EQ(fs::file_size(existing), size_before);

    EXPECT_THAT([&] { db.export_user_to_keyfile(uid_of(9), dir.file("nobody.key")); },
                ThrowsMessage<std::runtime_error>("User not found"));
    // An unknown user must not leave an empty key file at the target.
    EXPECT_FALSE(fs::exists(dir.file("nobody.key")));

    EXPECT_THAT([&] { db.export_user_to_keyfile(uid_of(1), dir.file("no/such/dir.key")); },
                ThrowsMessage<std::runtime_error>("cannot open sqlite connection for export"));
}

TEST_F(KeyFileTest, PathsWithUriCharactersAreFileNames) {
#ifdef _WIN32
    // '?', '"' and ':' cannot stand in a Windows file name.
    const char* const names[] = {"b#x", "c%41", "d'e", "with blank"};
#else
    // Each name would mean something else if it were handed on unescaped. In an SQLite URI '?'
    // starts the options, '#' starts a fragment and "%41" is read as 'A', so "c%41" would become
    // "cA". Quotes would end a string or a name if the path were pasted into SQL.
    const char* const names[] = {"a?mode=memory", "b#x", "c%41", "d'e\"f", "file:g", "with blank"};
#endif
    for (const char* name : names) {
        const std::string path = dir.file(name);
        db.export_user_to_keyfile(uid_of(2), path);
        // Checked apart from the import: if export and import misread the name in the same way,
        // the import alone would still succeed.
        EXPECT_TRUE(fs::exists(path)) << name;
        KeyDb other("");
        init_db(other.handle(), {});
        other.import_users_from_keyfile(path);
        EXPECT_EQ(other.list_users_local().size(), 1u) << name;
    }
    // A relative path stays relative to the working directory.
    const fs::path before = fs::current_path();
    // The working directory belongs to the whole process, so it is put back before the result is
    // looked up by its full path.
    fs::current_path(dir.file(""));
    db.export_user_to_keyfile(uid_of(2), "relative.key");
    fs::current_path(before);
    EXPECT_TRUE(fs::exists(dir.file("relative.key")));
}

#ifdef _WIN32
// Drive paths, with backslashes or slashes, and relative paths with backslashes are the
// files they name (behind "./" a drive path would name a folder "C:").
TEST_F(KeyFileTest, WindowsPathsAreFiles) {
    const std::string drive = dir.file("drive.key");
    // The test needs a path of the form "C:\...": characters 1 and 2 must be the colon and the
    // backslash.
    ASSERT_EQ(drive.substr(1, 2), ":\\") << drive;
    std::string slashes = dir.file("slashes.key");
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    fs::create_directory(dir.file("sub"));
    const fs::path before = fs::current_path();
    fs::current_path(dir.file(""));
    db.export_user_to_keyfile(uid_of(2), "sub\\relative.key");
    fs::current_path(before);
    for (const std::string& path : {drive, slashes, dir.file("sub\\relative.key")}) {
        // The relative file was already exported above, and a second export to the same path would
        // be refused, so only the other two are written here.
        if (path != dir.file("sub\\relative.key")) db.export_user_to_keyfile(uid_of(2), path);
        EXPECT_TRUE(fs::exists(path)) << path;
        KeyDb other("");
        init_db(other.handle(), {});
        other.import_users_from_keyfile(path);
        EXPECT_EQ(other.list_users_local().size(), 1u) << path;
    }
}
#endif

// In the folder it names for as long as it lives.
class WorkingDirectory {
public:
    // The old folder is saved before the change, so the destructor can return to it. A local
    // object of this class ends before the fixture's dir, so the process has left the temporary
    // folder by the time it is removed.
    explicit WorkingDirectory(const std::string& path) : before_(fs::current_path()) {
        fs::current_path(path);
    }
    ~WorkingDirectory() { fs::current_path(before_); }

private:
    fs::path before_;
};

// Relative names that SQLite by itself would read as no file at all (a private in-memory
// database) or as a URI with options are files in the working directory, for every way a
// key file is opened.
TEST_F(KeyFileTest, NamesThatSqliteReadsSpeciallyAreFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "names with ':' are no file names on Windows";
#endif
    const char* const names[] = {
        ":memory:", ":x", "file:a.db", "file::memory:", "file:b?mode=memory", "file:"};
    const user_t own{uid_of(5), "own", key_of(5), ROLE_MASTER};
    WorkingDirectory in_dir(dir.file(""));
    for (const char* name : names) {
        // An open that let SQLite interpret ":memory:" would succeed with an empty private
        // database. The expected failure shows that the name is looked up as a file.
        EXPECT_THAT([&] { KeyDb missing(name); },
                    ThrowsMessage<std::runtime_error>("cannot open sqlite"))
            << name;
        EXPECT_FALSE(fs::exists(dir.file(name))) << name;

        create_keyfile(name, {own});
        // Written under the short name and read back under the full path: this finds the users
        // only if both lead to the same file in the working directory.
        EXPECT_EQ(KeyDb(dir.file(name)).list_users_local(), user_vector_t{own}) << name;
        {
            KeyDb node(name);  // as a node opens its key file
            // init_node_db must leave the existing user alone and not add the built-in ones, which
            // it does on an empty database.
            node.init_node_db();
            EXPECT_EQ(node.list_users_local(), user_vector_t{own}) << name;
        }
        KeyDb other("");
        init_db(other.handle(), {});
        // Import is another way to open a key file and has to treat the name alike. The user
        // arrives as ROLE_USER although the file says ROLE_MASTER.
        other.import_users_from_keyfile(name);
        EXPECT_EQ(other.list_users_local(),
                  (user_vector_t{{uid_of(5), "own", key_of(5), ROLE_USER}}))
            << name;

        // Export refuses an existing target, so the file made by create_keyfile has to go first.
        fs::remove(dir.file(name));
        db.export_user_to_keyfile(uid_of(2), name);
        EXPECT_EQ(KeyDb(dir.file(name)).list_users_local(),
                  (user_vector_t{{uid_of(2), "worker", key_of(2), ROLE_MASTER}}))
            << name;
    }
}

// Create and import reject the empty path with a message of their own, while export reports a
// failed open. The checks after them show that no user was added, no transaction was left open and
// no file appeared in the working directory.
TEST_F(KeyFileTest, AnEmptyPathIsNoKeyFile) {
    WorkingDirectory in_dir(dir.file(""));
    EXPECT_THAT([&] { create_keyfile("", {}); },
                ThrowsMessage<std::runtime_error>("empty key file path"));
    EXPECT_THAT([&] { db.import_users_from_keyfile(""); },
                ThrowsMessage<std::runtime_error>("empty key file path"));
    EXPECT_THAT([&] { db.export_user_to_keyfile(uid_of(2), ""); },
                ThrowsMessage<std::runtime_error>("cannot open sqlite connection for export"));
    EXPECT_EQ(db.list_users_local().size(), 2u);
    EXPECT_NE(sqlite3_get_autocommit(db.handle()), 0);
    EXPECT_TRUE(fs::is_empty(dir.file("")));
}

// The three files fail for different reasons: the key is a duplicate, the file does not exist, the
// content is not a database. The outcome must be the same for all, with two users and no open
// transaction.
TEST_F(KeyFileTest, FailedImportChangesNothingAndLeavesTheDatabaseUsable) {
    // The file's only user has a key the database already has.
    const std::string clash = dir.file("clash.key");
    create_keyfile(clash, {{uid_of(5), "clash", key_of(2), ROLE_MASTER}});
    const std::string good = dir.file("good.key");
    create_keyfile(good, {{uid_of(6), "good", key_of(6), ROLE_MASTER}});
    const std::string missing = dir.file("missing.key");
    const std::string not_a_keyfile = dir.file("plain.txt");
    std::ofstream(not_a_keyfile) << "hello, this is not SQLite";

    for (const std::string& path : {clash, missing, not_a_keyfile}) {
        EXPECT_THROW(db.import_users_from_keyfile(path), std::runtime_error) << path;
        EXPECT_EQ(db.list_users_local().size(), 2u) << path;
        // A nonzero autocommit flag means that no transaction is open. One left open would keep
        // later changes from being committed.
        EXPECT_NE(sqlite3_get_autocommit(db.handle()), 0) << path;
    }
    EXPECT_FALSE(fs::exists(missing)) << "an import only reads";

    // This import runs on the connection that has just seen three failures, so it passes only if
    // they left nothing behind that blocks the next one.
    db.import_users_from_keyfile(good);
    EXPECT_EQ(db.key_by_uid(uid_of(6)), key_of(6));
}

TEST_F(KeyFileTest, CreateKeyfile) {
    OpenUmask open_umask;
    const std::string path = dir.file("new.key");
    create_keyfile(path, {});
    EXPECT_TRUE(owner_only(path));
    EXPECT_TRUE(KeyDb(path).list_users_local().empty());
    // The second call uses the same path and an empty user list, so the existing file is the sole
    // reason for the refusal.
    EXPECT_THAT([&] { create_keyfile(path, {}); },
                ThrowsMessage<std::runtime_error>("file exists"));

    const std::string refused = dir.file("refused.key");
    // The second master breaks the single-master rule, so the call fails on its users and not on
    // its path.
    EXPECT_THROW(create_keyfile(refused, {{uid_of(1), "a", key_of(1), ROLE_MASTER},
                                          {uid_of(2), "b", key_of(2), ROLE_MASTER}}),
                 std::runtime_error);
    EXPECT_FALSE(fs::exists(refused)) << "a refused new file is removed";
}

// The users of an existing key file win over the built-in ones: init_node_db adds nothing when the
// file already has users.
TEST_F(KeyFileTest, NodeDatabaseOnAnExistingKeyFileKeepsItsUsers) {
    const std::string path = dir.file("node.key");
    const user_vector_t users = {{uid_of(3), "only", key_of(3), ROLE_MASTER}};
    create_keyfile(path, users);
    {
        // The node's connection closes with this block, so the last check reads what is on disk
        // through a new connection.
        KeyDb node(path);
        node.init_node_db();
        EXPECT_EQ(node.list_users_local(), users);
    }
    EXPECT_EQ(KeyDb(path).list_users_local(), users) << "nothing changed on disk either";
}

}  // namespace
