// The older binary config format: 48-byte records of id and key, the first the master.
#include <fstream>
#include <vector>

#include <gmock/gmock.h>

#include "fixture.h"
#include "keydb/old_config.h"

using namespace quorl;
using keydb_test::key_of;
using keydb_test::TempDir;
using ::testing::ThrowsMessage;

namespace {

// Builds one record: the name at offset 0, zeros up to AUTH_DATA_LENGTH, then the key. The name
// must not be longer than AUTH_DATA_LENGTH, or it would run into the key's place.
std::vector<uint8_t> record(const std::string& name, const aes_key_t& key) {
    std::vector<uint8_t> bytes(AUTH_DATA_LENGTH + AES_KEY_LENGTH, 0);
    std::copy(name.begin(), name.end(), bytes.begin());
    std::copy(key.begin(), key.end(), bytes.begin() + AUTH_DATA_LENGTH);
    return bytes;
}

std::string write_file(const TempDir& dir, const std::string& name,
                       const std::vector<uint8_t>& bytes) {
    const std::string path = dir.file(name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the path is returned. Binary mode keeps Windows from altering bytes
    // that look like line ends.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
}

// The left operand is taken by value, so a chain of + builds a new buffer and leaves its operands
// unchanged.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(OldConfig, RecordsBecomeMasterThenUsers) {
    TempDir dir;
    const std::string name32(32, 'z');  // no zero byte: the whole id is the name
    const auto bytes = record("alpha", key_of(1)) + record(name32, key_of(2)) +
                       record("", key_of(3)) + std::vector<uint8_t>(4, 0xEE);
    // Three records of 48 bytes and 4 stray bytes make 148. The stray bytes are no full record and
    // must not become a fourth user.
    ASSERT_EQ(bytes.size(), 148u);
    const user_vector_t users = extract_from_old_config(write_file(dir, "config.bin", bytes));
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0], (user_t{uid_from_name("alpha"), "alpha", key_of(1), ROLE_MASTER}));
    EXPECT_EQ(users[1], (user_t{uid_from_name(name32), name32, key_of(2), ROLE_USER}));
    EXPECT_EQ(users[2], (user_t{user_id_t{}, "", key_of(3), ROLE_USER}));
}

// The number of users is the size divided by 48, rounded down: 47 bytes give 0, 95 give 1 and 100
// give 2. An empty file is not an error. The records at 96 bytes are identical and both come back,
// so duplicates are not filtered here.
TEST(OldConfig, ShortAndOddSizes) {
    TempDir dir;
    const struct {
        std::size_t size;
        std::size_t users;
    } cases[] = {{0, 0}, {1, 0}, {47, 0}, {48, 1}, {95, 1}, {96, 2}, {100, 2}};
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes(c.size, 0x41);
        const user_vector_t users =
            extract_from_old_config(write_file(dir, "f" + std::to_string(c.size), bytes));
        EXPECT_EQ(users.size(), c.users) << c.size << " bytes";
        if (!users.empty()) {
            EXPECT_EQ(users[0].role, ROLE_MASTER);
        }
    }
}

TEST(OldConfig, UnreadableAndOversizedFilesAreRefused) {
    TempDir dir;
    EXPECT_THAT([&] { extract_from_old_config(dir.file("missing")); },
                ThrowsMessage<std::runtime_error>("bad binary config file"));
    // With an empty name this is the folder itself, which is refused in the same way as a missing
    // file.
    EXPECT_THAT([&] { extract_from_old_config(dir.file("")); },
                ThrowsMessage<std::runtime_error>("bad binary config file"));

    // The largest accepted file, then one record more.
    const std::string largest = dir.file("largest.bin");
    {
        std::ofstream out(largest, std::ios::binary);
        // Seeking to the last byte and writing it gives a file of 65536 * 48 = 3145728 bytes
        // without writing the rest, which reads as zeros.
        out.seekp(65536 * 48 - 1);
        out.put('\0');
    }
    EXPECT_EQ(extract_from_old_config(largest).size(), 65536u);
    {
        // Append mode keeps the existing content, so the file now holds 65537 records, one above
        // the limit.
        std::ofstream out(largest, std::ios::binary | std::ios::app);
        out << std::string(48, 'x');
    }
    EXPECT_THAT([&] { extract_from_old_config(largest); },
                ThrowsMessage<std::runtime_error>("binary config file too large"));

    const std::string big = dir.file("big.bin");
    {
        std::ofstream out(big, std::ios::binary);
        // 64 MiB, about 21 times the largest accepted size, must give the same error as one record
        // too many.
        out.seekp(64 * 1024 * 1024 - 1);
        out.put('\0');
    }
    EXPECT_THAT([&] { extract_from_old_config(big); },
                ThrowsMessage<std::runtime_error>("binary config file too large"));
}

TEST(OldConfig, ImportedUsersGoThroughTheDatabaseRules) {
    // Two records with the same key: a database refuses the second.
    TempDir dir;
    const auto bytes = record("one", key_of(1)) + record("two", key_of(1));
    const user_vector_t users = extract_from_old_config(write_file(dir, "dup.bin", bytes));
    KeyDb db("");
    // The reader returns both records unchecked, and init_db then refuses the second key. The
    // empty list below shows that the first user was taken back as well.
    EXPECT_THROW(init_db(db.handle(), users), std::runtime_error);
    EXPECT_TRUE(db.list_users_local().empty());
}

}  // namespace
