// One database used from several threads at once, as a node's threads use it, and one
// key file used through several connections at once, as a node and the tool use it.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "fixture.h"
#include "keydb/uuid.h"

using namespace quorl;
using keydb_test::key_of;
using keydb_test::TempDir;
using keydb_test::uid_of;

namespace {

TEST(Concurrency, TransactionsOfDifferentThreadsDoNotMix) {
    TempDir dir;
    const std::string import_file = dir.file("import.key");
    KeyDb db("");
    init_db(db.handle(), {});
    db.add_user_local("boss", key_of(0), uid_of(0), ROLE_MASTER);
    for (uint8_t i = 1; i <= 4; ++i)
        db.add_user_local("u", key_of(static_cast<uint8_t>(i * 16)), uid_of(i), ROLE_USER);

    constexpr int ROUNDS = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Each thread repeatedly moves the master; another lists and looks keys up; another
    // adds and removes users of its own.
    for (uint8_t t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                try {
                    db.set_master_local(uid_of(static_cast<uint8_t>((round + t) % 5)));
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            try {
                db.get_master();
                db.key_by_uid(uid_of(1));
                db.list_users_local();
            } catch (const std::exception&) {
                ++failures;
            }
        }
    });
    threads.emplace_back([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            try {
                const user_id_t uid = db.add_user_local("temp", key_of(200), LinkPolicy::both);
                db.del_user_local(uid);
            } catch (const std::exception&) {
                ++failures;
            }
        }
    });
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    int masters = 0;
    for (const user_t& user : db.list_users_local()) masters += user.role == ROLE_MASTER;
    EXPECT_EQ(masters, 1);
    EXPECT_NE(sqlite3_get_autocommit(db.handle()), 0);
}

// Writers on connections of their own (one per addition, as the tool opens one per run)
// while the node's connection looks keys up, as handshakes do, and moves its master. A
// writer that found the file locked must wait its turn instead of losing its change.
TEST(Concurrency, ConnectionsOfOneKeyFileWaitForEachOther) {
    TempDir dir;
    const std::string path = dir.file("shared.key");
    create_keyfile(path, {{uid_of(0), "boss", key_of(0), ROLE_MASTER},
                          {uid_of(1), "u", key_of(1), ROLE_USER}});
    KeyDb node(path);

    constexpr int WRITERS = 4;
    constexpr int ADDITIONS = 30;
    constexpr int LOOKUPS = 300;
    constexpr int MOVES = 20;
    std::atomic<int> lost{0}, refused_lookups{0}, failed_moves{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < ADDITIONS; ++i) {
                try {
                    KeyDb db(path);
                    db.get_master();
                    db.add_user_local("w", key_of(static_cast<uint8_t>(2 + w * ADDITIONS + i)),
                                      uuid_to_uid(new_uuid_v1()), ROLE_USER);
                } catch (const std::exception&) {
                    ++lost;
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < LOOKUPS; ++i) {
            try {
                if (node.key_by_uid(uid_of(1)) != key_of(1)) ++refused_lookups;
            } catch (const std::exception&) {
                ++refused_lookups;
            }
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < MOVES; ++i) {
            try {
                node.set_master_local(uid_of(static_cast<uint8_t>(i % 2)));
            } catch (const std::exception&) {
                ++failed_moves;
            }
        }
    });
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(lost.load(), 0) << "of " << WRITERS * ADDITIONS << " additions";
    EXPECT_EQ(refused_lookups.load(), 0) << "of " << LOOKUPS << " key lookups";
    EXPECT_EQ(failed_moves.load(), 0) << "of " << MOVES << " master moves";
    const user_vector_t users = KeyDb(path).list_users_local();
    EXPECT_EQ(users.size(), 2u + WRITERS * ADDITIONS - lost.load());
    EXPECT_EQ(std::count_if(users.begin(), users.end(),
                            [](const user_t& u) { return u.role == ROLE_MASTER; }),
              1);
}

}  // namespace
