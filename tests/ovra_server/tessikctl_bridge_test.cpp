// tessikctl's commands that ask a network device server: the devices it offers and its
// protocol version, against the real server, and what a person reads when none answers.
#include <gtest/gtest.h>

#include "child_process.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <fstream>
#include <unistd.h>
#include "server_process.h"
#include "sim_process.h"

using namespace ovra_test;
using testing_tools::TempDir;

namespace {

// Puts the path of the built tool in front, so that the tests give only the arguments a person
// would type.
tools::RunResult tessikctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TESSIKCTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return tools::run_process(argv, "", 20s);
}

// Ids are listed with 24 hexadecimal digits: device 1 appears as 23 zeros and a 1, while the
// second id has its full length already and is printed unchanged.
TEST(TessikctlBridge, ScanListsTheServersDevicesAsUrisThatOpen) {
    ServerProcess server({"--simulate", "1", "--simulate", "12345678ABCD01020000FFFF"});
    const tools::RunResult scan = tessikctl({"scan", "127.0.0.1"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(scan.out,
              "ovra://127.0.0.1/000000000000000000000001\n"
              "ovra://127.0.0.1/12345678ABCD01020000FFFF\n");
    const tools::RunResult json = tessikctl({"--json", "scan", "127.0.0.1"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out,
              "[\"ovra://127.0.0.1/000000000000000000000001\","
              "\"ovra://127.0.0.1/12345678ABCD01020000FFFF\"]\n");
    // Uses a URI exactly as scan printed it, which shows that the listed form can be given back to
    // the tool.
    const tools::RunResult identity =
        tessikctl({"ovra://127.0.0.1/12345678ABCD01020000FFFF", "identity"});
    EXPECT_EQ(identity.status, 0) << identity.err;
    EXPECT_NE(identity.out.find("Text1: TESSIK-SIM"), std::string::npos) << identity.out;
}

TEST(TessikctlBridge, ServerVersionAndAnEmptyServer) {
    ServerProcess server({});
    const tools::RunResult version = tessikctl({"server-version", "127.0.0.1"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "ProtocolVersion: 3\nLinkVersion: described\n");
    const tools::RunResult json = tessikctl({"--json", "server-version", "127.0.0.1"});
    EXPECT_EQ(json.out, "{\"ProtocolVersion\":3,\"LinkVersion\":\"described\"}\n");
    const tools::RunResult scan = tessikctl({"scan", "127.0.0.1"});
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(scan.out, "");
    EXPECT_NE(scan.err.find("127.0.0.1 offers no devices"), std::string::npos) << scan.err;
}

// A version 1 server has no version request: it is found out by its version 1 device
// list, and the tool says why it gives 1.
TEST(TessikctlBridge, ServerVersionOfAVersionOneServerSaysSo) {
    ServerProcess server({"--simulate", "1", "--versions", "1"});
    const tools::RunResult version = tessikctl({"server-version", "127.0.0.1"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "ProtocolVersion: 1\nLinkVersion: described\n");
    EXPECT_EQ(version.err,
              "tessikctl: 127.0.0.1 speaks protocol 1 only, which has no version request; it "
              "answered a version 1 device list\n");
}

tools::RunResult quorl_keys(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QUORL_KEYS_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return tools::run_process(argv, "", 20s);
}

// The bridge's node opens its links as the master of KORVEX_KEY_FILE: a hardened link for a
// user who may use it, and, for a user whom the two sides' policies leave no common link,
// one line on each side that says so, never "no server".
TEST(TessikctlBridge, ServerVersionNamesTheLinkVersionAndAPolicyRefusal) {
    TempDir dir;
    const std::string db = dir.path("server.db");
    const std::string hardened = dir.path("hardened.key"), refused = dir.path("refused.key");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"create", db, "--builtin-users"},
          {"set-link", db, "test-user-01", "hardened"},
          {"export", db, "test-user-01", hardened},
          {"export", db, "test-user-02", refused},
          // The client's copy says hardened only; the server knows a described user.
          {"set-link", refused, "test-user-02", "hardened"}}) {
        const tools::RunResult done = quorl_keys(args);
        ASSERT_EQ(done.status, 0) << done.err;
    }
    ServerProcess server({"--keys", db, "--simulate", "1"});
    const auto as = [](const std::string& key_file, std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/env", "KORVEX_KEY_FILE=" + key_file, TESSIKCTL_PATH});
        return tools::run_process(args, "", 20s);
    };
    const tools::RunResult version = as(hardened, {"server-version", "127.0.0.1"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "ProtocolVersion: 3\nLinkVersion: hardened\n");

    // The server's own policy, as its answer to the hardened opening said it.
    const char* const cause = "user test-user-02 may use described links only";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"server-version", "127.0.0.1"},
          {"ovra://127.0.0.1/000000000000000000000001", "status"}}) {
        SCOPED_TRACE(args[0]);
        const tools::RunResult run = as(refused, args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(cause), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("bridge code"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("ovra-server runs there"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    server.process().send_signal(SIGTERM);
    ASSERT_EQ(server.process().wait(10s), 0);
    EXPECT_NE(server.process().err().find("link refused: user test-user-02 may use described "
                                          "links only"),
              std::string::npos)
        << server.process().err();
}

// No server: one line with the bridge's code, its text and what to check; no link is
// exit status 4, as a device that cannot be reached.
TEST(TessikctlBridge, NoServerNamesTheBridgeCodeAndWhatToCheck) {
    for (const char* command : {"scan", "server-version"}) {
        SCOPED_TRACE(command);
        // No server is started in this test, so nothing else may listen on port 49150 of this
        // machine while it runs.
        const tools::RunResult run = tessikctl({command, "127.0.0.1"});
        EXPECT_EQ(run.status, 4);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(std::string("tessikctl: ") + command +
                               " of 127.0.0.1 failed: bridge code 10: Network connection "
                               "setting (quorl) error. The server could not be reached on "
                               "port 49150"),
                  std::string::npos)
            << run.err;
    }
}

// A device command on an ovra: URI: the bridge's code and text, and what its library
// logged, instead of the device library's bare "failed to create ovra device".
TEST(TessikctlBridge, OpeningADeviceWithoutServerNamesTheBridgeCode) {
    const tools::RunResult run = tessikctl({"ovra://127.0.0.1/1", "status"});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("tessikctl: cannot open ovra://127.0.0.1/1: bridge code 10: Network "
                           "connection setting (quorl) error. The server could not be reached "
                           "on port 49150"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("(the bridge library logged: Catch exception at quorl connect, addr: "
                           "127.0.0.1, text: "),
              std::string::npos)
        << run.err;

    // A server without that device: the server's refusal.
    ServerProcess server({"--simulate", "2"});
    const tools::RunResult unknown = tessikctl({"ovra://127.0.0.1/1", "status"});
    EXPECT_EQ(unknown.status, 4);
    EXPECT_NE(unknown.err.find("bridge code 0xFFBC (-68, the server's): Server tells that the "
                               "device cannot be opened. The server offers no device of that id"),
              std::string::npos)
        << unknown.err;
}

// The key fingerprint that a line of `quorl-keys list` shows for name.
std::string listed_fingerprint(const std::string& db, const std::string& name) {
    const tools::RunResult list = tools::run_process({QUORL_KEYS_PATH, "list", db}, "", 20s);
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < name.size() || line.compare(line.size() - name.size(), name.size(), name))
            continue;
        const size_t at = line.find("sha256:");
        if (at != std::string::npos) return line.substr(at, 15);
    }
    return "";
}

// A server that closes the link in the handshake refused this side's key: the line says
// so, naming the user and its key's fingerprint, which `quorl-keys list` shows for the key
// file and `ovra-server --verbose` for the server's users; exit status 1, no raw log line.
TEST(TessikctlBridge, AServerThatRefusesTheKeyNamesTheUserAndTheFingerprint) {
    const std::string dir = "/tmp/ovra-refused-" + std::to_string(getpid());
    ASSERT_EQ(tools::run_process({"/bin/mkdir", "-p", dir}).status, 0);
    const std::string own = dir + "/alice.db", builtin = dir + "/builtin.db";
    ASSERT_EQ(tools::run_process({QUORL_KEYS_PATH, "create", own}).status, 0);
    ASSERT_EQ(tools::run_process({QUORL_KEYS_PATH, "add", own, "alice", "--master"}).status, 0);
    ASSERT_EQ(tools::run_process({QUORL_KEYS_PATH, "create", builtin, "--builtin-users"}).status,
              0);
    const std::string alice = listed_fingerprint(own, "alice");
    const std::string root = listed_fingerprint(builtin, "root-user");
    ASSERT_FALSE(alice.empty());
    ASSERT_FALSE(root.empty());

    auto server =
        std::make_unique<ServerProcess>(std::vector<std::string>{"--simulate", "1", "--verbose"});
    const std::string refusal = "the server at 127.0.0.1 did not accept user alice's key (" +
                                alice + "): unknown user or another key";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ovra://127.0.0.1/1", "status"},
          std::vector<std::string>{"scan", "127.0.0.1"}}) {
        SCOPED_TRACE(args.front());
        std::vector<std::string> argv{"/usr/bin/env", "KORVEX_KEY_FILE=" + own, TESSIKCTL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const tools::RunResult run = tools::run_process(argv, "", 20s);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // The device library's own log, all a tessik application sees without the bridge's,
    // names the likely cause too.
    const tools::RunResult verbose =
        tools::run_process({"/usr/bin/env", "KORVEX_KEY_FILE=" + own, TESSIKCTL_PATH, "-v",
                            "ovra://127.0.0.1/1", "status"},
                           "", 20s);
    EXPECT_NE(verbose.err.find("bridge code 2: the bridge library could not open the connection "
                               "(the server was reached but gave no link: it did not accept this "
                               "side's key, or did not finish the handshake)"),
              std::string::npos)
        << verbose.err;
    server->process().send_signal(SIGTERM);
    server->process().wait(10s);
    const std::string said = server->process().err();
    server.reset();
    tools::run_process({"/bin/rm", "-rf", dir});
    EXPECT_NE(said.find("ovra-server: warning: no key database given, so the built-in users are "
                        "served"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("ovra-server: master root-user key " + root + "\n"), std::string::npos)
        << said;
}

// A server lost during a watch: the watch ends at once as "lost" with status 4 and its
// summary, and no raw line of the bridge library reaches the terminal.
TEST(TessikctlBridge, AServerLostDuringAWatchEndsItAsLost) {
    auto server = std::make_unique<ServerProcess>(std::vector<std::string>{"--simulate", "1"});
    tools::ChildProcess watch({TESSIKCTL_PATH, "ovra://127.0.0.1/1", "status", "--watch", "60",
                               "--interval", "0.1", "--csv"});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(watch.read_line(10s));
    server.reset();
    EXPECT_EQ(watch.wait(20s), 4);
    const std::string& err = watch.err();
    EXPECT_NE(err.find("tessikctl: status on ovra://127.0.0.1/1 failed: lost: bridge code "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(" samples of status in "), std::string::npos) << err;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("tessikctl: ", 0), 0u) << line;
}

TEST(TessikctlBridge, SimulatedInstrumentsReportTheModelFile) {
    // The process id keeps test runs going on at the same time from sharing the file.
    const std::string model = "/tmp/ovra-model-" + std::to_string(getpid()) + ".json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server reads it. The model is partial: Text2 is not given and must keep its default,
    // checked below.
    std::ofstream(model)
        << R"({"identity": {"Text1": "REMOTE-3"}, "adc_gain": {"GainValues": [4, 5]}})";
    {
        // The inner block ends this server before the model file is rewritten.
        ServerProcess server({"--simulate", "1", "--model", model});
        const tools::RunResult identity = tessikctl({"ovra://127.0.0.1/1", "identity"});
        EXPECT_NE(identity.out.find("Text1: REMOTE-3\nText2: resistance meter\n"),
                  std::string::npos)
            << identity.out << identity.err;
        EXPECT_EQ(tessikctl({"ovra://127.0.0.1/1", "adc-gain"}).out, "GainValues: 4 5\n");
    }
    // Opening truncates the old model. One gain instead of two is valid JSON but not a valid
    // model.
    std::ofstream(model) << R"({"adc_gain": {"GainValues": [4]}})";
    // Run directly because ServerProcess waits for a ready line and throws without one, whereas
    // here the exit status and the message are wanted.
    const tools::RunResult bad =
        tools::run_process({OVRA_SERVER_PATH, "--simulate", "1", "--model", model}, "", 10s);
    std::remove(model.c_str());
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "ovra-server: --model " + model +
                           ": adc_gain.GainValues must be an array of 2 numbers\n");
}

// The three cases are a device URI before a command that wants a host, a missing host, and a
// missing URI. Status 2 sets these usage errors apart from 1 for a refusal and 4 for no
// connection.
TEST(TessikctlBridge, AUriAndAHostDoNotMix) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"udp://127.0.0.1:5000", "scan"},
          std::vector<std::string>{"server-version"}, std::vector<std::string>{"status"}}) {
        const tools::RunResult run = tessikctl(args);
        EXPECT_EQ(run.status, 2) << args.front() << ": " << run.err;
    }
}

}  // namespace
