// A node without the network: construction on key files, settings, helpers, link-id
// bookkeeping and the log line buffer.
#include <gtest/gtest.h>

#include <unistd.h>

#include "../windows/mkdtemp.h"

#include <filesystem>
#include <fstream>

#include "node/countable.h"
#include "keydb/key_db.h"
#include "keydb/predefined_users.h"
#include "log_helper.h"
#include "node/link_table.h"
#include "quorl.h"
#include "zf_log.h"

namespace {

TEST(NodeTest, TemporaryDatabaseHoldsTheBuiltInUsers) {
    quorl::Quorl node("", false, false);
    EXPECT_EQ(node.list_users_local(), quorl::predefined_users());
    EXPECT_EQ(node.get_master().name, "root-user");
    EXPECT_EQ(node.port(), 49150);
    EXPECT_FALSE(node.is_server());
    EXPECT_TRUE(node.list_connections().empty());
}

TEST(NodeTest, ExistingKeyFileKeepsItsUsersAndMissingOneFails) {
    // One name per process: other build trees may run this test at the same time.
    const std::string path =
        ::testing::TempDir() + "node_test_keys_" + std::to_string(getpid()) + ".db";
    std::remove(path.c_str());
    {
        quorl::Quorl source("", false, false);
        source.export_user_to_keyfile(quorl::predefined_users().at(1).uid, path);
    }
    {
        quorl::Quorl node(path, true, false);
        const auto users = node.list_users_local();
        ASSERT_EQ(users.size(), 1u);
        EXPECT_EQ(users[0].name, "test-user-02");
        EXPECT_EQ(users[0].role, 1);
    }
    std::remove(path.c_str());
    try {
        quorl::Quorl missing(path, false, false);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot open sqlite");
    }
}

// A key file named ":memory:" is that file, not a private database in its place.
TEST(NodeTest, KeyFileNamedLikeSqlitesMemoryDatabaseIsAFile) {
#ifdef _WIN32
    GTEST_SKIP() << "':' cannot stand in a Windows file name";
#endif
    std::string folder = ::testing::TempDir() + "node_test_XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string before = std::filesystem::current_path().string();
    std::filesystem::current_path(folder);
    try {
        quorl::Quorl missing(":memory:", false, false);
        ADD_FAILURE() << "a missing key file was replaced by a temporary database";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot open sqlite");
    }
    const quorl::user_t& only = quorl::predefined_users().at(2);
    quorl::create_keyfile(":memory:", {{only.uid, only.name, only.key, 1}});
    {
        quorl::Quorl node(":memory:", false, false);
        EXPECT_EQ(node.get_master().name, only.name);
        EXPECT_EQ(node.list_users_local().size(), 1u);
    }
    std::filesystem::current_path(before);
    std::filesystem::remove_all(folder);
}

TEST(NodeTest, HexEncode) {
    const uint8_t two[] = {10, 27};
    EXPECT_EQ(quorl::hex_encode(two, 2), "0A 1B");
    EXPECT_EQ(quorl::hex_encode(std::vector<uint8_t>{}), "");
    EXPECT_EQ(quorl::hex_encode(std::string("\xff")), "FF");
}

TEST(CountableTest, IdIsHeldUntilItsLastHolderGoes) {
    const quorl::conn_id_t id = 0xC0FFEE;
    {
        auto reserved = quorl::Countable::reserve_if_free(id);
        ASSERT_TRUE(reserved);
        EXPECT_FALSE(quorl::Countable::reserve_if_free(id));
        quorl::Countable copy(*reserved);
        EXPECT_EQ(copy.count(), 2);
        EXPECT_EQ(&copy.mutex(), &reserved->mutex());
        reserved.reset();
        EXPECT_EQ(copy.count(), 1);
        EXPECT_TRUE(quorl::Countable::in_use(id));
    }
    EXPECT_FALSE(quorl::Countable::in_use(id));
}

// Accepted links draw ids from one counter and pass over ids that an ending link still holds.
TEST(CountableTest, AcceptedIdsSkipHeldOnes) {
    quorl::LinkTable table;
    const auto lock = table.lock();
    auto first = table.reserve_id(lock, quorl::LinkTable::id_kind::accepted);
    ASSERT_TRUE(first);
    const quorl::conn_id_t next = first->id() + 1;
    auto held = quorl::Countable::reserve_if_free(next);
    ASSERT_TRUE(held);
    auto second = table.reserve_id(lock, quorl::LinkTable::id_kind::accepted);
    ASSERT_TRUE(second);
    EXPECT_NE(second->id(), next);
    EXPECT_NE(second->id(), quorl::conn_id_invalid);
    EXPECT_NE(second->id(), first->id());
}

class LogHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        level_ = zf_log_get_output_level();
        zf_log_set_output_level(ZF_LOG_DEBUG);
    }
    void TearDown() override { zf_log_set_output_level(level_); }
    int level_ = 0;
};

TEST_F(LogHelperTest, PiecesThatDoNotFitAreDropped) {
    quorl::quorl_log_helper line;
    const std::string piece(300, 'a');
    for (int i = 0; i < 4; ++i) line << piece.c_str();
    EXPECT_EQ(line.text().size(), 900u);  // the fourth would pass 1024
    line << std::string(1147, 'b');
    EXPECT_EQ(line.text().size(), 2047u);
    line << std::string(1, 'c');
    EXPECT_EQ(line.text().size(), 2047u);
}

TEST_F(LogHelperTest, NumbersAndIdBytes) {
    quorl::quorl_log_helper line;
    const uint8_t id[32] = {1, 255};
    line << "n=" << 42ul;
    line.bytes(id);
    EXPECT_EQ(line.text().substr(0, 12), "n=42 1 255 0");
    EXPECT_EQ(line.text().size(), 4u + 2 + 4 + 30 * 2);
}

TEST(LogHelperOff, NothingIsComposedAboveDebugLevel) {
    const int level = zf_log_get_output_level();
    zf_log_set_output_level(ZF_LOG_WARN);
    bool evaluated = false;
    auto probe = [&] {
        evaluated = true;
        return std::string("x");
    };
    QUORL_LOG("test", probe());
    EXPECT_FALSE(evaluated);
    zf_log_set_output_level(level);
}

}  // namespace
