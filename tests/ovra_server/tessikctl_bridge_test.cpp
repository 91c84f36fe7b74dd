// tessikctl's commands that ask a network device server: the devices it offers and its
// protocol version, against the real server, and what a person reads when none answers.
#include <gtest/gtest.h>

#include "child_process.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <unistd.h>
#include "server_process.h"
#include "sim_process.h"

using namespace ovra_test;
using testing_tools::TempDir;

namespace {

tools::RunResult tessikctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TESSIKCTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return tools::run_process(argv, "", 20s);
}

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

    const char* const cause = "user test-user-02 may use hardened links only";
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
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("bridge code 65468: Server tells that the device cannot be opened."),
              std::string::npos)
        << unknown.err;
}

TEST(TessikctlBridge, SimulatedInstrumentsReportTheModelFile) {
    const std::string model = "/tmp/ovra-model-" + std::to_string(getpid()) + ".json";
    std::ofstream(model)
        << R"({"identity": {"Text1": "REMOTE-3"}, "adc_gain": {"GainValues": [4, 5]}})";
    {
        ServerProcess server({"--simulate", "1", "--model", model});
        const tools::RunResult identity = tessikctl({"ovra://127.0.0.1/1", "identity"});
        EXPECT_NE(identity.out.find("Text1: REMOTE-3\nText2: resistance meter\n"),
                  std::string::npos)
            << identity.out << identity.err;
        EXPECT_EQ(tessikctl({"ovra://127.0.0.1/1", "adc-gain"}).out, "GainValues: 4 5\n");
    }
    std::ofstream(model) << R"({"adc_gain": {"GainValues": [4]}})";
    const tools::RunResult bad =
        tools::run_process({OVRA_SERVER_PATH, "--simulate", "1", "--model", model}, "", 10s);
    std::remove(model.c_str());
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "ovra-server: --model " + model +
                           ": adc_gain.GainValues must be an array of 2 numbers\n");
}

TEST(TessikctlBridge, AUriAndAHostDoNotMix) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"udp://127.0.0.1:5000", "scan"},
          std::vector<std::string>{"server-version"}, std::vector<std::string>{"status"}}) {
        const tools::RunResult run = tessikctl(args);
        EXPECT_EQ(run.status, 2) << args.front() << ": " << run.err;
    }
}

}  // namespace
