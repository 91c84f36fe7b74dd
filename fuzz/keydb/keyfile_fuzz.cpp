// A key file through import into a node's in-memory database, then opened as a database
// of its own. An input that starts like an SQLite database is the file itself; any other
// describes the rows of one (keyfile_rows.h). An import takes every user of the file as a
// plain user or, refused with an error, changes nothing; reading the file's rows, whatever
// they hold, never reads beyond a stored value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "expect.h"
#include "keydb/key_db.h"
#include "keyfile_rows.h"
#include "scratch_file.h"

namespace {

bool same_user(const quorl::user_t& a, const quorl::user_t& b) {
    return a.uid == b.uid && a.name == b.name && a.key == b.key && a.role == b.role;
}

bool contains(const quorl::user_vector_t& users, const quorl::user_t& user) {
    return std::any_of(users.begin(), users.end(),
                       [&](const quorl::user_t& u) { return same_user(u, user); });
}

// A key file with the table and no users: importing it must work on any sound database.
const std::string& empty_keyfile() {
    static const std::string path = [] {
        const std::string p = fuzz::scratch_path("empty.key");
        std::remove(p.c_str());
        quorl::create_keyfile(p, {});
        return p;
    }();
    return path;
}

void import_into_node_db(const std::string& path) {
    quorl::KeyDb node("");
    node.init_node_db();
    const quorl::user_vector_t before = node.list_users_local();
    const quorl::user_t master = node.get_master();

    bool imported = true;
    try {
        node.import_users_from_keyfile(path);
    } catch (const std::exception&) {
        imported = false;
    }
    const quorl::user_vector_t after = node.list_users_local();
    if (!imported) FUZZ_EXPECT(after.size() == before.size());
    for (const quorl::user_t& user : before) FUZZ_EXPECT(contains(after, user));
    for (const quorl::user_t& user : after) {
        if (!contains(before, user)) FUZZ_EXPECT(user.role == quorl::ROLE_USER);
    }
    FUZZ_EXPECT(same_user(node.get_master(), master));
    // The database stays usable after whatever the import did (no transaction or
    // attachment left behind).
    const quorl::user_id_t uid = quorl::uid_from_name("after-import");
    const quorl::aes_key_t key{0xF0, 0x0D};
    const bool taken = std::any_of(after.begin(), after.end(), [&](const quorl::user_t& u) {
        return u.uid == uid || u.key == key;
    });
    if (!taken) {
        node.add_user_local("after-import", key, uid, quorl::ROLE_USER);
        FUZZ_EXPECT(node.key_by_uid(uid) == key);
    }
    node.import_users_from_keyfile(empty_keyfile());
}

void read_as_own_db(const std::string& path) {
    try {
        quorl::KeyDb file(path);
        for (const quorl::user_t& user : file.list_users_local()) {
            FUZZ_EXPECT(user.name.size() <= 1u << 20);
            try {
                file.key_by_uid(user.uid);
            } catch (const std::exception&) {
            }
        }
        file.get_master();
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char magic[] = "SQLite format 3";
    const bool raw = size >= sizeof magic && std::memcmp(data, magic, sizeof magic) == 0;
    const std::string path =
        raw ? fuzz::write_scratch_file(data, size) : fuzz::scratch_path("rows.key");
    if (!raw) {
        fuzz::ByteReader in(data, size);
        fuzz::write_keyfile_from_rows(in, path);
    }
    import_into_node_db(path);
    read_as_own_db(path);
    return 0;
}
