/*
 * Checks version 1 UUIDs made on several threads at once and the user id derived from one. Each
 * thread fills its own vector, and the lists are merged only after the joins, so the test needs no
 * lock.
 */
#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "keydb/uuid.h"

using namespace quorl;

namespace {

TEST(Uuid, VersionOneAndUniqueAcrossThreads) {
    constexpr int PER_THREAD = 2000;
    std::vector<std::vector<UUID>> made(4);
    std::vector<std::thread> threads;
    for (auto& list : made)
        threads.emplace_back([&list] {
            for (int i = 0; i < PER_THREAD; ++i) list.push_back(new_uuid_v1());
        });
    for (std::thread& thread : threads) thread.join();

    std::set<UUID> unique;
    for (const auto& list : made)
        for (const UUID& uuid : list) {
            // The version sits in the high four bits of byte 6, so 0x1F >> 4 gives 1; bytes 0x80
            // to 0xBF all shift to 2.
            EXPECT_EQ(uuid[6] >> 4, 1) << "version";
            EXPECT_EQ(uuid[8] >> 6, 2) << "RFC 4122 variant";
            unique.insert(uuid);
        }
    // The set swallows duplicates, so a single collision leaves fewer than 4 * 2000 = 8000
    // entries.
    EXPECT_EQ(unique.size(), made.size() * PER_THREAD);
}

TEST(Uuid, UserIdIsTheUuidThenZeros) {
    const UUID uuid = new_uuid_v1();
    const user_id_t uid = uuid_to_uid(uuid);
    EXPECT_TRUE(std::equal(uuid.begin(), uuid.end(), uid.begin()));
    EXPECT_TRUE(std::all_of(uid.begin() + 16, uid.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
