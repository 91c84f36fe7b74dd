// SIGHUP (systemctl reload): the key database reread, the open links of deleted or changed
// users ended and the others kept; the configuration reread and checked. And the log's
// level prefixes under the journal, and the warning about the built-in users.
#include <csignal>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "bridge_protocol.h"
#include "server_process.h"
#include "sim_process.h"

using namespace ovra_test;
using testing_tools::TempDir;

namespace {

const Bytes gsts_code = text("gsts");

// Runs the key tool and expects exit status 0. A failed ASSERT leaves only this function: the
// failure is recorded, but the calling test goes on.
void keys(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QUORL_KEYS_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const tools::RunResult run = tools::run_process(argv);
    ASSERT_EQ(run.status, 0) << run.err;
}

// Opens device 1 on link and asks its status; whether the answer came.
bool answers(RawClient& client, quorl::conn_id_t link) {
    // Only the arrival of both replies counts, not their bytes. Each call sends the open request
    // again, so a link can be probed repeatedly, before and after a reload.
    const BridgeProtocol v3(*version_table(3));
    const DevId one(1, 0, 0, 0);
    const std::optional<Bytes> opened = client.ask(link, v3.create_open_request(one));
    return opened && client.ask(link, v3.create_cmd_request(one, &gsts_code, 9)).has_value();
}

void write_file(const std::string& path, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so the text is complete before a caller signals the server.
    std::ofstream(path, std::ios::trunc) << text;
}

// A key database with three users and, for each, an exported key file for the client side. dir has
// to stay the first member: the paths below are initialised from it, in order of declaration.
struct Lab {
    TempDir dir;
    std::string db = dir.path("server.db");
    std::string alice = dir.path("alice.key");
    std::string bob = dir.path("bob.key");
    std::string carol = dir.path("carol.key");
    Lab() {
        keys({"create", db});
        for (const char* name : {"alice", "bob", "carol"}) {
            keys({"add", db, name});
            keys({"export", db, name, dir.path(std::string(name) + ".key")});
        }
    }
};

}  // namespace

// Three users with one link each, one of each fate: alice is deleted, bob gets a new key, carol is
// untouched. Hence the counts expected after the first reload: 2 users left, 2 deleted or changed,
// 2 links ended, 1 kept.
TEST(OvraServerReload, EndsTheLinksOfDeletedAndChangedUsersAndKeepsTheOthers) {
    Lab lab;
    ServerProcess server({"--keys", lab.db, "--simulate", "1"});
    RawClient alice(lab.alice), bob(lab.bob), carol(lab.carol);
    const quorl::conn_id_t a = alice.link(), b = bob.link(), c = carol.link();
    ASSERT_TRUE(answers(alice, a) && answers(bob, b) && answers(carol, c));

    keys({"delete", lab.db, "alice"});
    // Changes the server's database only; bob's client still holds the key exported earlier, so it
    // can no longer link.
    keys({"change-key", lab.db, "bob"});
    // Refused from the next link at once, before any reload: the node reads the database
    // at each handshake.
    EXPECT_EQ(alice.try_link(), quorl::conn_id_invalid);
    // The open links keep their keys until the reload.
    EXPECT_TRUE(answers(alice, a));

    server.process().send_signal(SIGHUP);
    ASSERT_TRUE(wait_for_log(server.process(),
                             "reloaded: 2 users, 2 deleted or changed, "
                             "2 links ended, 1 kept"))
        << server.process().err();
    // Looked up without waiting, so the server has to log the reason for each ended link before
    // the summary line awaited above.
    EXPECT_NE(server.process().err().find(" of user alice ended: deleted"), std::string::npos);
    EXPECT_NE(server.process().err().find(" of user bob ended: key changed"), std::string::npos);
    // A client may notice the end of its link later than the server logs it, so this polls for up
    // to 5 seconds (50 times 100 ms) and stops once both links are gone.
    for (int i = 0; i < 50 && (alice.has_link(a) || bob.has_link(b)); ++i) quorl::sleep_ms(100);
    EXPECT_FALSE(alice.has_link(a));
    EXPECT_FALSE(bob.has_link(b));
    EXPECT_TRUE(answers(carol, c));
    EXPECT_EQ(bob.try_link(), quorl::conn_id_invalid);  // the old key

    // A second reload with nothing changed ends nothing.
    server.process().send_signal(SIGHUP);
    // Changes are counted against the previous reload, not against the start: alice's deletion and
    // bob's new key must not show up again.
    ASSERT_TRUE(wait_for_log(server.process(),
                             "reloaded: 2 users, 0 deleted or changed, "
                             "0 links ended, 1 kept"))
        << server.process().err();
    EXPECT_TRUE(answers(carol, c));
    server.process().send_signal(SIGTERM);
    EXPECT_EQ(server.process().wait(10s), 0) << server.process().err();
}

// A link whose version its user's new link policy no longer allows ends at the reload.
TEST(OvraServerReload, EndsTheLinksThatANewLinkPolicyNoLongerAllows) {
    Lab lab;
    // carol's copy speaks the described link only; the server lets her use both, for now.
    keys({"set-link", lab.db, "carol", "both"});
    // This edits carol's own key file, not the server's database, so the link she opens is a
    // described one.
    keys({"set-link", lab.carol, "carol", "described"});
    ServerProcess server({"--keys", lab.db, "--simulate", "1"});
    RawClient alice(lab.alice), carol(lab.carol);
    const quorl::conn_id_t a = alice.link(), c = carol.link();
    ASSERT_TRUE(answers(alice, a) && answers(carol, c));

    // Rules out the version of carol's open link, though neither her key nor her presence in the
    // database changes.
    keys({"set-link", lab.db, "carol", "hardened"});
    // alice's policy changes too, but still allows her link. The reload therefore has to judge the
    // link's version, not merely whether the policy differs.
    keys({"set-link", lab.db, "alice", "both"});
    server.process().send_signal(SIGHUP);
    ASSERT_TRUE(wait_for_log(server.process(), "1 links ended, 1 kept")) << server.process().err();
    EXPECT_NE(server.process().err().find(" of user carol ended: may use hardened links only"),
              std::string::npos)
        << server.process().err();
    for (int i = 0; i < 50 && carol.has_link(c); ++i) quorl::sleep_ms(100);
    EXPECT_FALSE(carol.has_link(c));
    EXPECT_TRUE(answers(alice, a)) << "a hardened link that both still allows stays";
    // Her file allows described links only and the server now hardened ones only, so no version is
    // left in common.
    EXPECT_EQ(carol.try_link(), quorl::conn_id_invalid);
    server.process().send_signal(SIGTERM);
    EXPECT_EQ(server.process().wait(10s), 0) << server.process().err();
}

// One server and one open link go through all the cases, so each reload also has to leave carol's
// link working, whatever the file said.
TEST(OvraServerReload, RereadsTheConfigurationAndKeepsTheRunningOneWhenItIsWrong) {
    Lab lab;
    const std::string config = lab.dir.path("config.json");
    const std::string good = R"({"simulate": ["1"], "keys": ")" + lab.db + R"("})";
    write_file(config, good);
    ServerProcess server({"--config", config});
    RawClient carol(lab.carol);
    const quorl::conn_id_t c = carol.link();
    ASSERT_TRUE(answers(carol, c));

    struct Case {
        const char* what;
        std::string text;
        const char* logged;
    };
    // The order matters. The first two texts are refused, the third is valid but changes settings
    // that wait for the next start, and the last returns to the starting text, so it must report 3
    // users, no changes and carol's link kept.
    const Case cases[] = {
        {"truncated", good.substr(0, good.size() / 2),
         "reload: configuration refused, the running one kept: configuration"},
        {"unknown member", R"({"simulate": ["1"], "port": 1})", "unknown member \"port\""},
        {"devices and versions changed",
         R"({"simulate": ["1", "2"], "versions": [3], "keys": ")" + lab.db + R"("})",
         "reload: the configuration changes devices, versions, which take effect at the next "
         "start"},
        {"the same again", good, "reloaded: 3 users, 0 deleted or changed, 0 links ended, 1 kept"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        write_file(config, test.text);
        server.process().send_signal(SIGHUP);
        EXPECT_TRUE(wait_for_log(server.process(), test.logged)) << server.process().err();
        // A refusal is logged as "reload: ", which does not contain "reloaded: ". In the first
        // case this therefore needs a second line, the summary of the key database being reread
        // despite the refused configuration.
        EXPECT_TRUE(wait_for_log(server.process(), "reloaded: ")) << server.process().err();
        EXPECT_TRUE(answers(carol, c));
    }
    server.process().send_signal(SIGTERM);
    EXPECT_EQ(server.process().wait(10s), 0) << server.process().err();
}

// Started as systemd starts it, standard error being the stream JOURNAL_STREAM names,
// every line carries its level; otherwise none does.
TEST(OvraServerReload, LogLinesCarryTheirLevelUnderTheJournal) {
    TempDir dir;
    const std::string log = dir.path("journal.log");
    // The shell first points standard error at the log, then sets JOURNAL_STREAM to that file's
    // device and inode numbers, as in "2049:131", so the two agree. The final exec replaces the
    // shell, so the signal sent later reaches the server itself. Device 7 names a path that is
    // never created, to provoke a warning.
    const std::string script =
        "exec 2>\"$1\"; JOURNAL_STREAM=$(stat -L -c %d:%i \"$1\") exec \"$2\" --simulate 1 "
        "--device 7=com://" +
        dir.path("none") + " --verbose";
    // The "sh" after the script becomes $0, which makes the log $1 and the server's path $2.
    tools::ChildProcess server({"/bin/sh", "-c", script, "sh", log, OVRA_SERVER_PATH});
    // Standard error goes to the file, so this line can only come from standard output; it shows
    // that the server is up before a client links.
    ASSERT_TRUE(server.read_line(10s).has_value());
    RawClient client;
    // Besides checking the server, this produces the requests whose debug lines are looked for
    // below.
    ASSERT_TRUE(answers(client, client.link()));
    server.send_signal(SIGTERM);
    // The log is read only after the server has exited, so no line is still being written.
    ASSERT_EQ(server.wait(10s), 0);
    std::ifstream file(log);
    std::string line, all;
    bool warned_builtin = false, warned_device = false, debug_request = false;
    while (std::getline(file, line)) {
        all += line + "\n";
        // The prefix is a syslog priority in angle brackets, 0 to 7: "<4>" marks a warning and
        // "<7>" a debug message.
        EXPECT_TRUE(line.size() > 3 && line[0] == '<' && line[2] == '>' && line[1] >= '0' &&
                    line[1] <= '7')
            << line;
        // Each flag stays set once some line has matched; rfind with position 0 matches only at
        // the start of a line.
        warned_builtin |= line.rfind("<4>ovra-server: warning: no key database given", 0) == 0;
        warned_device |= line.rfind("<4>ovra-server: device 000000000000000000000007", 0) == 0;
        debug_request |= line.rfind("<7>ovra-server: link ", 0) == 0;
    }
    EXPECT_TRUE(warned_builtin && warned_device && debug_request) << all;

    ServerProcess plain({"--simulate", "1"});
    plain.process().send_signal(SIGTERM);
    ASSERT_EQ(plain.process().wait(10s), 0);
    // Tests the start of the whole output, so the first line must begin with the program's name
    // and not with a level.
    EXPECT_EQ(plain.process().err().rfind("ovra-server: warning: no key database given", 0), 0u)
        << plain.process().err();
}
