// The tool's remote commands against a server node on loopback. Each test runs in a
// network namespace of its own (the CTest launcher makes it), so the fixed port is free.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <gmock/gmock.h>

#include "fixture.h"
#include "keydb/fingerprint.h"
#include "keydb/predefined_users.h"
#include "quorl.h"
#include "hex.h"
#include "tool_runner.h"

using namespace quorl;
using keydb_test::key_of;
using keydb_test::TempDir;
using keydb_test::uid_of;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tool_test::hex;
using tool_test::Result;

namespace {

// What every remote command says on standard error once its link is open.
const std::string described_link = "quorl-keys: 127.0.0.1: described link\n";

// True once something listens on TCP port 49150 of this namespace.
bool port_listening() {
    // The kernel prints ports in hex, so 49150 shows as BFFE. A listening socket has an all-zero
    // remote end, and 0A is the LISTEN state, so connections on the same port do not match. This
    // table holds IPv4 sockets only.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line))
        if (line.find(":BFFE 00000000:0000 0A") != std::string::npos) return true;
    return false;
}

bool wait_for_listener() {
    // 300 tries with 10 ms sleeps give the node about three seconds before this gives up and
    // returns false.
    for (int i = 0; i < 300; ++i) {
        if (port_listening()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class RemoteToolTest : public ::testing::Test {
protected:
    // A server node whose key file holds the built-in users, root-user being its master.
    void start_server() {
        create_keyfile(server_db(), predefined_users());
        server = std::make_unique<Quorl>(server_db(), true);
        server->connect();
        ASSERT_TRUE(wait_for_listener()) << "the server node did not start listening";
    }
    Result run(const std::vector<std::string>& args, const std::string& input = "") {
        return tool_test::run_tool(dir.file(""), args, input);
    }
    Result remote(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"remote", "127.0.0.1"});
        return run(args, input);
    }
    std::string server_db() const { return dir.file("server.db"); }
    user_vector_t server_users() { return server->list_users_local(); }

    TempDir dir;
    // Declared after dir so that it is destroyed first: the node goes away before the folder
    // holding its key file.
    std::unique_ptr<Quorl> server;
};

TEST_F(RemoteToolTest, ListHidesKeysUnlessAsked) {
    start_server();
    const Result hidden = remote({"list"});
    ASSERT_EQ(hidden.code, 0) << hidden.err;
    const Result shown = remote({"list", "--show-keys"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    for (const user_t& user : predefined_users()) {
        // The fingerprint tells the key without showing it.
        const std::string fingerprint = key_fingerprint(user.key);
        EXPECT_THAT(hidden.out, HasSubstr(hex(user.uid) + " " + fingerprint + " " + user.name));
        EXPECT_THAT(hidden.out, Not(HasSubstr(hex(user.key))));
        EXPECT_THAT(shown.out, HasSubstr(hex(user.uid) + " " + hex(user.key) + " " + fingerprint +
                                         " " + user.name));
    }
}

TEST_F(RemoteToolTest, AddChangeKeyAndDeleteChangeTheServer) {
    start_server();
    const aes_key_t key = key_of(0x21);
    const Result added = remote({"add", "alice", "--key-stdin"}, hex(key) + "\n");
    ASSERT_EQ(added.code, 0) << added.err;
    EXPECT_THAT(added.out, Not(HasSubstr(hex(key))));
    user_vector_t users = server_users();
    ASSERT_EQ(users.size(), 5u);
    EXPECT_EQ(users[4].name, "alice");
    EXPECT_EQ(users[4].key, key);
    EXPECT_EQ(users[4].role, ROLE_USER);
    EXPECT_EQ(added.out, "added user alice with id " + hex(users[4].uid) + " on 127.0.0.1\n");

    // A second alice only when asked for; the node itself would take it.
    const Result same_name = remote({"add", "alice"});
    EXPECT_EQ(same_name.code, 1);
    EXPECT_EQ(same_name.err, described_link +
                                 "quorl-keys: 127.0.0.1: a user named alice exists already (id " +
                                 hex(users[4].uid) + "); --allow-duplicate-name adds another\n");
    EXPECT_EQ(server_users().size(), 5u);
    const Result allowed = remote({"add", "alice", "--allow-duplicate-name"});
    ASSERT_EQ(allowed.code, 0) << allowed.err;
    ASSERT_EQ(server_users().size(), 6u);
    ASSERT_EQ(remote({"delete", hex(server_users()[5].uid)}).code, 0);

    // The server skips a user whose key it has; the tool must not call that a success.
    const Result duplicate = remote({"add", "bob", "--key-stdin"}, hex(key));
    EXPECT_EQ(duplicate.code, 1);
    EXPECT_EQ(duplicate.err,
              described_link + "quorl-keys: 127.0.0.1: another user already has this key\n");
    EXPECT_EQ(server_users().size(), 5u);

    const aes_key_t new_key = key_of(0x42);
    const Result changed = remote({"change-key", "alice", "--key-stdin"}, hex(new_key));
    ASSERT_EQ(changed.code, 0) << changed.err;
    EXPECT_EQ(server->key_by_uid(users[4].uid), new_key);

    const Result deleted = remote({"delete", hex(users[4].uid)});
    ASSERT_EQ(deleted.code, 0) << deleted.err;
    EXPECT_EQ(server_users(), predefined_users());
}

// A user added by a peer may use both link versions; set-link, or add's --link, narrows it.
TEST_F(RemoteToolTest, LinksOfTheServersUsers) {
    start_server();
    ASSERT_EQ(remote({"add", "alice"}).code, 0);
    const Result hardened = remote({"add", "bob", "--link", "hardened"});
    ASSERT_EQ(hardened.code, 0) << hardened.err;
    EXPECT_THAT(hardened.out, HasSubstr("\nbob may now use hardened links only on 127.0.0.1\n"));
    const auto policy_of = [&](const std::string& name) {
        for (const user_t& user : server_users())
            if (user.name == name) return server->link_policy_by_uid(user.uid);
        ADD_FAILURE() << "no " << name;
        return LinkPolicy::described;
    };
    EXPECT_EQ(policy_of("alice"), LinkPolicy::both);
    EXPECT_EQ(policy_of("bob"), LinkPolicy::hardened);

    const Result set = remote({"set-link", "test-user-03", "both"});
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(set.out, "test-user-03 may now use hardened and described links on 127.0.0.1\n");
    EXPECT_EQ(policy_of("test-user-03"), LinkPolicy::both);

    const Result unknown = remote({"set-link", "nobody", "both"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_EQ(unknown.err, described_link + "quorl-keys: 127.0.0.1: unknown user nobody\n");
    const Result bad = remote({"set-link", "alice", "strong"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_THAT(bad.err, HasSubstr("must be hardened, described or both, not strong"));
    EXPECT_EQ(policy_of("alice"), LinkPolicy::both);
}

// A master that may use the hardened link administers over one; one whose policies on the
// two sides leave no common link is told so in one line, not sent looking for a node.
TEST_F(RemoteToolTest, NamesTheLinkVersionAndAPolicyRefusal) {
    start_server();
    const user_t& root = predefined_users().at(3);
    server->set_link_policy_local(root.uid, LinkPolicy::both);
    create_keyfile(dir.file("hardened.key"), {root});
    KeyDb(dir.file("hardened.key")).set_link_policy(root.uid, LinkPolicy::hardened);
    const Result hardened =
        remote({"--keyfile", "hardened.key", "set-link", "test-user-01", "hardened"});
    ASSERT_EQ(hardened.code, 0) << hardened.err;
    EXPECT_EQ(hardened.err, "quorl-keys: 127.0.0.1: hardened link\n");
    EXPECT_EQ(server->link_policy_by_uid(uid_from_name("test-user-01")), LinkPolicy::hardened);

    server->set_link_policy_local(root.uid, LinkPolicy::described);
    const Result refused = remote({"--keyfile", "hardened.key", "list"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_THAT(refused.out, IsEmpty());
    EXPECT_EQ(refused.err, "quorl-keys: 127.0.0.1: user root-user may use described links only\n");
    EXPECT_THAT(refused.err, Not(HasSubstr("check that a quorl node runs there")));
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
}

TEST_F(RemoteToolTest, RefusalsOfTheServer) {
    start_server();
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"delete", "nobody"}, described_link + "quorl-keys: 127.0.0.1: unknown user nobody\n"},
        {{"set-master", hex(uid_of(3))},
         described_link + "quorl-keys: 127.0.0.1: unknown user " + hex(uid_of(3)) + "\n"},
        // Refused before any link is opened.
        {{"add", std::string(129, 'n')},
         "quorl-keys: 127.0.0.1: the name is longer than 128 bytes\n"},
    };
    for (const Case& c : cases) {
        const Result refused = remote(c.args);
        EXPECT_EQ(refused.code, 1) << c.args[0];
        EXPECT_EQ(refused.err, c.error) << c.args[0];
        EXPECT_THAT(refused.out, IsEmpty());
    }
    EXPECT_EQ(server_users(), predefined_users());
}

TEST_F(RemoteToolTest, OnlyTheServersMasterMayAdminister) {
    start_server();
    // A key file whose master the server knows as a plain user.
    const user_t& plain = predefined_users()[0];
    create_keyfile(dir.file("plain.key"), {{plain.uid, plain.name, plain.key, ROLE_MASTER}});
    const Result as_plain = remote({"--keyfile", "plain.key", "list"});
    EXPECT_EQ(as_plain.code, 1);
    EXPECT_EQ(as_plain.err, described_link + "quorl-keys: 127.0.0.1: permission denied\n");

    // Moving the master away from root-user locks the built-in identity out.
    const Result moved = remote({"set-master", "test-user-01"});
    ASSERT_EQ(moved.code, 0) << moved.err;
    EXPECT_EQ(moved.out, "master of 127.0.0.1 is now test-user-01\n");
    EXPECT_EQ(server->get_master().uid, plain.uid);
    const Result as_root = remote({"delete", "test-user-02"});
    EXPECT_EQ(as_root.code, 1);
    EXPECT_EQ(as_root.err, described_link + "quorl-keys: 127.0.0.1: permission denied\n");
    EXPECT_EQ(server_users().size(), 4u);

    const Result as_new_master = remote({"--keyfile", "plain.key", "list"});
    EXPECT_EQ(as_new_master.code, 0) << as_new_master.err;
}

TEST_F(RemoteToolTest, NoLinkNoServerAndBadKeyFiles) {
    // Nothing listens yet.
    const Result refused = remote({"list"});
    EXPECT_EQ(refused.code, 4);
    EXPECT_THAT(refused.err, HasSubstr("quorl-keys: 127.0.0.1: cannot connect"));
    EXPECT_THAT(refused.err, HasSubstr("check that a quorl node runs there"));

    start_server();
    create_keyfile(dir.file("stranger.key"), {{uid_of(9), "stranger", key_of(9), ROLE_MASTER}});
    const Result stranger = remote({"--keyfile", "stranger.key", "list"});
    EXPECT_EQ(stranger.code, 4);
    EXPECT_THAT(stranger.err, HasSubstr("quorl-keys: 127.0.0.1: no link: the node did not "
                                        "accept user stranger's key (" +
                                        quorl::key_fingerprint(key_of(9)) + ")"));

    create_keyfile(dir.file("empty.key"), {});
    const Result empty = remote({"--keyfile", "empty.key", "list"});
    EXPECT_EQ(empty.code, 1);
    EXPECT_EQ(empty.err, "quorl-keys: empty.key: has no master to connect as\n");

    const Result missing = remote({"--keyfile", "missing.key", "list"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "quorl-keys: missing.key: no such file\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.key")));

    const Result unknown_host = run({"remote", "no-such-host.invalid", "list"});
    EXPECT_EQ(unknown_host.code, 4);
    EXPECT_THAT(unknown_host.err, HasSubstr("quorl-keys: no-such-host.invalid: unknown host"));
}

TEST_F(RemoteToolTest, ASilentPeerIsNoAnswer) {
    // Accepts connections (the kernel does, from the backlog) and never says a word.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(49150);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // accept() is never called; the kernel still completes the handshake, so the tool connects and
    // then waits for a reply that does not come.
    ASSERT_EQ(listen(listener, 4), 0);
    const auto started = std::chrono::steady_clock::now();
    const Result silent = remote({"list"});
    const auto waited = std::chrono::steady_clock::now() - started;
    close(listener);
    EXPECT_EQ(silent.code, 4);
    EXPECT_THAT(silent.err, HasSubstr("quorl-keys: 127.0.0.1: no link"));
    // The tool has to give up by itself within this limit. The steady clock keeps the measure free
    // of system time changes.
    EXPECT_LT(waited, std::chrono::seconds(30));
}

}  // namespace
