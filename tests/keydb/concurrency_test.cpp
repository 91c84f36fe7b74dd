// One database used from several threads at once, as a node's threads use it.
#include <atomic>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "fixture.h"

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
    for (uint8_t i = 1; i <= 4; ++i) db.add_user_local("u", key_of(static_cast<uint8_t>(i * 16)), uid_of(i));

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
                const user_id_t uid = db.add_user_local("temp", key_of(200));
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

}  // namespace
