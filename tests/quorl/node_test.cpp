// A node without the network: construction on key files, settings, helpers, link-id
// bookkeeping and the debug lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include "../windows/mkdtemp.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "keydb/key_db.h"
#include "keydb/predefined_users.h"
#include "debug_line.h"
#include "node/link_ids.h"
#include "node/link_table.h"
#include "quorl.h"
#include "zf_log.h"

namespace {

TEST(NodeTest, TemporaryDatabaseHoldsTheBuiltInUsers) {
    quorl::Quorl node("", false);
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
        quorl::KeyDb source("");
        source.init_node_db();
        source.export_user_to_keyfile(quorl::predefined_users().at(1).uid, path);
    }
    {
        quorl::Quorl node(path, true);
        const auto users = node.list_users_local();
        ASSERT_EQ(users.size(), 1u);
        EXPECT_EQ(users[0].name, "test-user-02");
        EXPECT_EQ(users[0].role, 1);
    }
    std::remove(path.c_str());
    try {
        quorl::Quorl missing(path, false);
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
        quorl::Quorl missing(":memory:", false);
        ADD_FAILURE() << "a missing key file was replaced by a temporary database";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot open sqlite");
    }
    const quorl::user_t& only = quorl::predefined_users().at(2);
    quorl::create_keyfile(":memory:", {{only.uid, only.name, only.key, 1}});
    {
        quorl::Quorl node(":memory:", false);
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
    EXPECT_EQ(quorl::hex_encode(std::vector<uint8_t>{0xff}), "FF");
}

TEST(LinkIdsTest, AnIdIsHeldUntilItsHolderGoes) {
    quorl::LinkIds ids;
    const quorl::conn_id_t id = 0xC0FFEE;
    EXPECT_FALSE(ids.take(quorl::conn_id_invalid));
    {
        std::optional<quorl::LinkIds::Held> first = ids.take(id);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->id(), id);
        EXPECT_FALSE(ids.take(id));
        // A move hands the hold on: the moved-from holder gives nothing back.
        quorl::LinkIds::Held moved(std::move(*first));
        first.reset();
        EXPECT_FALSE(ids.take(id));
        EXPECT_TRUE(ids.take(id + 1));  // another id, given back at once
    }
    EXPECT_TRUE(ids.take(id));
}

// Connect ids come from the C generator: seeded alike, a table draws the same one again
// only once its holder is gone. Accepted ids count up.
TEST(LinkIdsTest, TheTablePassesOverHeldIdsAndReusesGivenBackOnes) {
    quorl::LinkTable table;
    using kind = quorl::LinkTable::id_kind;
    std::srand(7);
    std::optional<quorl::LinkIds::Held> first = table.reserve_id(kind::connect);
    std::srand(7);
    const quorl::LinkIds::Held second = table.reserve_id(kind::connect);
    EXPECT_NE(second.id(), first->id());
    const quorl::conn_id_t drawn = first->id();
    first.reset();
    std::srand(7);
    EXPECT_EQ(table.reserve_id(kind::connect).id(), drawn);

    const quorl::LinkIds::Held a = table.reserve_id(kind::accepted);
    const quorl::LinkIds::Held b = table.reserve_id(kind::accepted);
    EXPECT_NE(a.id(), quorl::conn_id_invalid);
    EXPECT_GT(b.id(), a.id());
}

// The node's debug lines as the bridge library's kit delivers them: the record's level and
// message, and the operation's name where the source location goes.
class DebugLineTest : public ::testing::Test {
protected:
    struct Line {
        int level;
        std::string text;
        std::string message;
    };

    void SetUp() override { level_ = zf_log_get_output_level(); }
    void TearDown() override {
        zf_log_set_output_v(ZF_LOG_PUT_STD, nullptr, zf_log_out_stderr_callback);
        zf_log_set_output_level(level_);
    }
    void capture(int level) {
        zf_log_set_output_level(level);
        zf_log_set_output_v(ZF_LOG_PUT_SRC | ZF_LOG_PUT_MSG, &lines_, &DebugLineTest::keep);
    }
    static void keep(const zf_log_message* msg, void* arg) {
        static_cast<std::vector<Line>*>(arg)->push_back(
            {msg->lvl, std::string(msg->buf, msg->p), std::string(msg->msg_b, msg->p)});
    }

    std::vector<Line> lines_;
    int level_ = 0;
};

TEST_F(DebugLineTest, ReachTheKitAtDebugLevelUnderTheOperationsName) {
    capture(ZF_LOG_DEBUG);
    quorl::Quorl node("", false);
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(lines_.front().level, ZF_LOG_DEBUG);
    EXPECT_EQ(lines_.front().text, "Quorl@quorl:0 Opening temporary in-memory keyfile");
    EXPECT_EQ(lines_.front().message, "Opening temporary in-memory keyfile");
}

TEST_F(DebugLineTest, NoneAboveDebugLevelAndNoArgumentEvaluated) {
    capture(ZF_LOG_INFO);
    { quorl::Quorl node("", false); }
    bool evaluated = false;
    auto probe = [&] {
        evaluated = true;
        return "x";
    };
    QUORL_LOGD("test", "%s", probe());
    EXPECT_FALSE(evaluated);
    EXPECT_TRUE(lines_.empty());
}

}  // namespace
