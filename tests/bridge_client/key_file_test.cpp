// KORVEX_KEY_FILE: the bridge node opens that key database and its links authenticate as
// its master; a database that cannot serve gives 4 and names itself in an error line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "keydb/key_db.h"
#include "link_fixture.h"

using namespace bridgetest;

namespace {

class BridgeKeyFileTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        char dir_template[] = "/tmp/korvex-keyfile-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir_ = dir_template;
        // The node is made once per process: start from none.
        Quorl_helper::shutdown_quorl();
    }
    void TearDown() override {
        unsetenv("KORVEX_KEY_FILE");
        Quorl_helper::shutdown_quorl();
        std::system(("rm -rf '" + dir_ + "'").c_str());
        BridgeTest::TearDown();
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }

    std::string dir_;
};

quorl::aes_key_t random_key() {
    quorl::aes_key_t key{};
    std::ifstream("/dev/urandom", std::ios::binary)
        .read(reinterpret_cast<char*>(key.data()), key.size());
    return key;
}

TEST_F(BridgeKeyFileTest, LinksAuthenticateAsTheMasterOfTheKeyFile) {
    fake::FakeServer& server = serve();
    fake::understand(server, 1);
    // The server knows alice only.
    for (const quorl::user_t& user : server.node().list_users_local())
        server.node().del_user_local(user.uid);
    const quorl::aes_key_t key = random_key();
    const quorl::user_t alice{
        server.node().add_user_local("alice", key, quorl::LinkPolicy::described), "alice", key,
        quorl::ROLE_MASTER};
    const std::string keys = path("alice.db");
    quorl::create_keyfile(keys, {alice});

    korvex_conn_t conn;
    EXPECT_EQ(korvex_open_device_connection("ovra://127.0.0.1/1", &conn), 2u);  // as root-user
    Quorl_helper::shutdown_quorl();
    setenv("KORVEX_KEY_FILE", keys.c_str(), 1);
    ASSERT_EQ(korvex_open_device_connection("ovra://127.0.0.1/1", &conn), 0u);
    EXPECT_EQ(korvex_close_device_connection(&conn), 0u);
}

TEST_F(BridgeKeyFileTest, KeyFileThatCannotServeGives4) {
    {
        std::ofstream(path("garbage.db")) << "not a database, not at all";
        std::ofstream empty(path("empty.db"));
    }
    quorl::create_keyfile(path("masterless.db"), {quorl::user_t{quorl::uid_from_name("bob"), "bob",
                                                                random_key(), quorl::ROLE_USER}});
    for (const std::string& file :
         {path("missing/keys.db"), path("garbage.db"), path("masterless.db"), path("empty.db")}) {
        SCOPED_TRACE(file);
        setenv("KORVEX_KEY_FILE", file.c_str(), 1);
        nodetest::LogCapture log;
        korvex_conn_t conn;
        EXPECT_EQ(korvex_open_device_connection("ovra://127.0.0.1/1", &conn), 4u);
        EXPECT_TRUE(is_zero(conn));
        bool named = false;
        for (const std::string& line : log.lines())
            named = named || (line.find("Cannot use key file " + file) == 0);
        EXPECT_TRUE(named);
        // Nothing was kept: the next attempt tries again, and an empty variable means the
        // built-in users (no server here, so the link fails further on).
        setenv("KORVEX_KEY_FILE", "", 1);
        EXPECT_EQ(korvex_open_device_connection("ovra://127.0.0.1/1", &conn), 10u);
        Quorl_helper::shutdown_quorl();
    }
    // Nothing was written into the empty file.
    EXPECT_EQ(std::ifstream(path("empty.db"), std::ios::ate).tellg(), 0);
}

}  // namespace
