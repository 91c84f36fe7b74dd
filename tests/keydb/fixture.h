// A fresh key database and a private temporary folder for each test.
#ifndef TESTS_KEYDB_FIXTURE_H
#define TESTS_KEYDB_FIXTURE_H

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "keydb/key_db.h"
#include "../windows/mkdtemp.h"

namespace keydb_test {

// Byte i is seed + 7 * i modulo 256, so key_of(1) begins 1, 8, 15. Byte 0 is the seed itself, so
// different seeds give different keys, which tests rely on where keys must be unique.
inline quorl::aes_key_t key_of(uint8_t seed) {
    quorl::aes_key_t key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + i * 7);
    return key;
}

// Byte i is seed XOR 13 * i, so uid_of(1) begins 1, 12, 27. Two seeds differ in every byte.
inline quorl::user_id_t uid_of(uint8_t seed) {
    quorl::user_id_t uid{};
    for (std::size_t i = 0; i < uid.size(); ++i) uid[i] = static_cast<uint8_t>(seed ^ (i * 13));
    return uid;
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "keydb-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, so pattern names the real folder only after
        // this call.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // With an error code remove_all reports a failure here instead of throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the folder while the original still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// An in-memory database with the schema and no users.
class EmptyDb : public ::testing::Test {
protected:
    EmptyDb() : db("") { quorl::init_db(db.handle(), {}); }
    quorl::KeyDb db;
};

}  // namespace keydb_test

#endif
