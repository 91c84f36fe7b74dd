// The command line and the configuration file: what starts, what is refused and why, the
// key database, and remote user administration of the server's node.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "bridge_protocol.h"
#include "server_process.h"
#include "sim_process.h"

using namespace ovra_test;
using testing_tools::TempDir;

namespace {

// Checks the server and its sister tools from outside, as real processes, by exit status, standard
// output and standard error. Runs that must end by themselves go through run_server or
// tools::run_process; tests that need a live server hold a ServerProcess, talk to it through a
// RawClient and compare its replies byte for byte. The verbose log is read after SIGTERM and a
// successful wait, when nothing more can be added to it. Servers listen on the fixed port 49150,
// so one must be gone before the next starts.
tools::RunResult run_server(const std::vector<std::string>& args) {
    std::vector<std::string> argv{OVRA_SERVER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return tools::run_process(argv, "", 20s);
}

// The temporary stream is closed at the end of the statement, so the text is in the file before a
// server is started on it. Binary mode and the string's own length keep zero bytes and line ends
// as given.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Refusals that come before anything listens: usage errors (2) and start failures (1).
TEST(OvraServerCommandLine, RefusesWhatCannotWorkAndSaysWhy) {
    TempDir dir;
    write_file(dir.path("broken.json"), "{\"simulate\": [\"1\"");
    write_file(dir.path("list.json"), "[1, 2]");
    // One letter more than the real member "simulate": ignoring the unknown name would start a
    // server without the device.
    write_file(dir.path("unknown.json"), "{\"simulated\": [\"1\"]}");
    write_file(dir.path("badtype.json"),
               "{\"devices\": [{\"id\": 1, \"uri\": \"udp://127.0.0.1:5000\"}]}");
    write_file(dir.path("baduri.json"),
               "{\"devices\": [{\"id\": \"1\", \"uri\": \"udp://127.0.0.1\"}]}");
    write_file(dir.path("versions.json"), "{\"versions\": [1, 4]}");
    // The brackets balance, so only the depth of 100000 can make this text fail. A parser that
    // recursed without a limit could run out of stack here.
    write_file(dir.path("deep.json"), std::string(100000, '[') + std::string(100000, ']'));
    // 2 << 20 is 2097152 characters, twice the 1 MiB limit, in otherwise well-formed JSON, so size
    // alone is the reason for the refusal.
    write_file(dir.path("huge.json"), "{\"keys\": \"" + std::string(2 << 20, 'k') + "\"}");
    // The explicit length keeps the zero bytes: 19 characters of JSON, the written \0 and the
    // literal's own terminator make 21. Without the length the string would end before the first
    // zero and the file would be a valid configuration.
    write_file(dir.path("zero.json"), std::string("{\"simulate\": [\"1\"]}\0", 21));
    write_file(dir.path("not-a-db"), "this is no key database, it only has a name like one");
    // A plain open for reading waits until a writer comes, so a server that opened the path
    // without looking at its type would hang instead of exiting with 2.
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);  // nobody ever writes to it
    write_file(dir.path("twice.json"), "{\"simulate\": [\"1\"], \"simulate\": [\"2\"]}");
    // The repeated "id" is in a nested object with another member in between; a check of the
    // outermost object, or of neighbouring members, would miss it.
    write_file(dir.path("twice-inside.json"),
               "{\"devices\": [{\"id\": \"1\", \"uri\": \"com:///dev/null\", \"id\": \"2\"}]}");
    // message is a part of standard error that must appear, not the whole text. A configuration
    // file that cannot be used counts as a usage error (2), a key file that cannot be read as a
    // start failure (1). IDs are compared by value: "1" and "0001" are the same device, hence
    // "given twice".
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {"unknown option", {"--frobnicate"}, 2, "--frobnicate"},
        {"device without URI", {"--device", "1"}, 2, "must be ID=URI"},
        {"URI that does not parse", {"--device", "1=udp://"}, 2, "does not parse"},
        {"URI of another kind",
         {"--device", "1=tcp://127.0.0.1:5000"},
         2,
         "neither a com: nor a udp: URI"},
        {"udp URI without a port", {"--device", "1=udp://127.0.0.1"}, 2, "port of 1 to 65535"},
        {"udp URI with a host name", {"--device", "1=udp://localhost:5000"}, 2, "A.B.C.D:PORT"},
        {"udp URI of the broadcast address",
         {"--device", "1=udp://255.255.255.255:5000"},
         2,
         "names no one device"},
        {"udp URI of any address", {"--device", "1=udp://0.0.0.0:5000"}, 2, "names no one device"},
        {"udp URI of the server's own port",
         {"--device", "1=udp://127.0.0.1:49150"},
         2,
         "names port 49150, the server's own"},
        {"a member given twice",
         {"--config", dir.path("twice.json")},
         2,
         "the member \"simulate\" is given twice"},
        {"a member of a device given twice",
         {"--config", dir.path("twice-inside.json")},
         2,
         "the member \"id\" is given twice"},
        {"a FIFO as the configuration", {"--config", dir.path("fifo")}, 2, "is not a regular file"},
        {"id of 25 digits", {"--simulate", std::string(25, '1')}, 2, "1 to 24 hexadecimal digits"},
        {"id with a letter beyond F", {"--simulate", "12G"}, 2, "not a hexadecimal digit"},
        {"id given twice",
         {"--simulate", "1", "--device", "0001=com:///dev/null"},
         2,
         "given twice"},
        {"version 4", {"--versions", "1,4"}, 2, "each must be 1, 2 or 3"},
        {"no versions", {"--versions", ""}, 2, "each must be 1, 2 or 3"},
        {"version twice", {"--versions", "3,3"}, 2, "twice"},
        {"missing config", {"--config", dir.path("missing.json")}, 2, "cannot be read"},
        {"truncated config", {"--config", dir.path("broken.json")}, 2, "not valid JSON"},
        {"config not an object", {"--config", dir.path("list.json")}, 2, "one JSON object"},
        {"unknown member",
         {"--config", dir.path("unknown.json")},
         2,
         "unknown member \"simulated\""},
        {"id not a text",
         {"--config", dir.path("badtype.json")},
         2,
         "\"devices\"[0].id must be a text"},
        {"bad URI in config",
         {"--config", dir.path("baduri.json")},
         2,
         "\"devices\"[0]: device URI"},
        {"bad version in config",
         {"--config", dir.path("versions.json")},
         2,
         "only the numbers 1, 2 and 3"},
        {"deeply nested config", {"--config", dir.path("deep.json")}, 2, "not valid JSON"},
        {"oversized config", {"--config", dir.path("huge.json")}, 2, "longer than 1 MiB"},
        {"config with a zero byte", {"--config", dir.path("zero.json")}, 2, "zero byte"},
        {"missing key file", {"--keys", dir.path("missing.db")}, 1, "cannot read the key file"},
        {"key file that is no database",
         {"--keys", dir.path("not-a-db")},
         1,
         "cannot read the key file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tools::RunResult result = run_server(c.args);
        // EXPECT rather than ASSERT, so that one failing row does not hide the rows after it.
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // The ready line on standard output would mean that the server had begun to serve before
        // it refused.
        EXPECT_EQ(result.out.find("ready"), std::string::npos);
    }
}

TEST(OvraServerCommandLine, RefusesATakenPort) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(49150);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening, not just binding, makes the conflict certain: on Linux two sockets that both set
    // SO_REUSEADDR may share a port as long as neither listens.
    ASSERT_EQ(listen(fd, 1), 0);
    const tools::RunResult result = run_server({"--simulate", "1"});
    // Closed only now, since the port has to stay held for the server's whole run.
    close(fd);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("port 49150 is taken"), std::string::npos) << result.err;
}

// Help that was asked for is a success: status 0, and the text on standard output rather than
// standard error.
TEST(OvraServerCommandLine, HelpNamesEveryOption) {
    const tools::RunResult result = run_server({"--help"});
    EXPECT_EQ(result.status, 0);
    for (const char* option :
         {"--device", "--simulate", "--config", "--keys", "--versions", "--verbose"})
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
}

// The configuration file says what the command line says; the command line adds to it.
TEST(OvraServerCommandLine, ConfigurationFileOffersItsDevicesAndVersions) {
    TempDir dir;
    // Port 0 lets the system pick a free port. The simulator must run before the configuration is
    // written, because sim.uri() supplies the address that goes into it.
    testing_tools::SimProcess sim({"--udp", "127.0.0.1:0"});
    write_file(dir.path("server.json"),
               "{\"devices\": [{\"id\": \"5\", \"uri\": \"" + sim.uri() +
                   "\"}], \"simulate\": [\"6\"], \"keys\": \"\", \"versions\": [3]}");
    ServerProcess server({"--config", dir.path("server.json"), "--simulate", "7", "--verbose"});
    // Device 5 behind UDP and simulated device 6 come from the file, simulated device 7 from the
    // command line: 3 in all.
    EXPECT_NE(server.ready_line().find("with 3 devices"), std::string::npos) << server.ready_line();
    RawClient client;
    const quorl::conn_id_t link = client.link();
    const BridgeProtocol v3(*version_table(3));
    // The word 3 after the header is the number of devices, not the protocol version.
    EXPECT_EQ(client.ask(link, v3.create_enum_request()),
              cat({long_header(252, DevId()), words({3}), identity(DevId(5, 0, 0, 0)),
                   identity(DevId(6, 0, 0, 0)), identity(DevId(7, 0, 0, 0)), words({0})}));
    const DevId dev(5, 0, 0, 0);
    const Bytes gsts = text("gsts");
    // An ASSERT, because a command is refused on a link that has not opened the device. The word 1
    // means opened; a refusal carries 0.
    ASSERT_EQ(client.ask(link, v3.create_open_request(dev)),
              cat({long_header(255, dev), words({1})}));
    // The length 9 is 4 bytes of result code and 5 bytes of status, and the reply announces the
    // same 9 before them.
    EXPECT_EQ(client.ask(link, v3.create_cmd_request(dev, &gsts, 9)),
              cat({long_header(253, dev), words({9}), le_code(0), sim_status_fresh()}));
    // Only version 3 is served: a version 1 request gets nothing.
    EXPECT_EQ(client.ask_then_probe(link, short_header(1, 1, 5), v3.create_version_request()),
              cat({long_header(251, DevId()), words({3})}));

    // The verbose log names link, link version, version, type, device and result of each
    // request.
    server.process().send_signal(SIGTERM);
    // Status 0 also shows that SIGTERM is an orderly end for the server, not a failure.
    ASSERT_EQ(server.process().wait(10s), 0);
    // The log writes device 5 at the full width of 24 hexadecimal digits, however short it was in
    // the configuration.
    EXPECT_NE(server.process().err().find(" (described) version 3 type 3 device "
                                          "000000000000000000000005 code 0"),
              std::string::npos)
        << server.process().err();
    // The client sees nothing of the version 1 request, so this line is the only sign of why it
    // went unanswered.
    EXPECT_NE(server.process().err().find(" version 1 type 1 version not served, no reply"),
              std::string::npos);
}

// A user that may use the hardened link gets one, and the verbose log says so beside the
// described links of the built-in users.
TEST(OvraServerCommandLine, VerboseLogNamesEachLinksVersion) {
    TempDir dir;
    const std::string db = dir.path("server.db");
    // The order matters: the database must exist before set-link changes a user in it, and the
    // export writes the client.key that the first client below loads. The server starts after all
    // three, on the finished database.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"create", db, "--builtin-users"},
          {"set-link", db, "test-user-01", "hardened"},
          {"export", db, "test-user-01", dir.path("client.key")}}) {
        const tools::RunResult done = tools::run_process(
            [&] {
                std::vector<std::string> argv = {QUORL_KEYS_PATH};
                argv.insert(argv.end(), args.begin(), args.end());
                return argv;
            }(),
            "", 20s);
        ASSERT_EQ(done.status, 0) << done.err;
    }
    ServerProcess server({"--keys", db, "--simulate", "1", "--verbose"});
    const BridgeProtocol v3(*version_table(3));
    // Both clients expect the same bytes: the version of the link does not show in the replies of
    // the bridge protocol carried over it.
    const Bytes version_reply = cat({long_header(251, DevId()), words({3})});
    {
        RawClient hardened(dir.path("client.key"));
        EXPECT_EQ(hardened.ask(hardened.link(), v3.create_version_request()), version_reply);
    }
    // Without a key file the client comes as a built-in user, which this database knows because it
    // was created with --builtin-users.
    RawClient described;
    EXPECT_EQ(described.ask(described.link(), v3.create_version_request()), version_reply);
    server.process().send_signal(SIGTERM);
    ASSERT_EQ(server.process().wait(10s), 0);
    const std::string log = server.process().err();
    // The word in brackets is the link's version, the number after it the bridge protocol's. The
    // pattern stops before the type, so it does not depend on how requests are numbered.
    EXPECT_NE(log.find(" (hardened) version 3 type "), std::string::npos) << log;
    EXPECT_NE(log.find(" (described) version 3 type "), std::string::npos) << log;
}

// The server's node is administered remotely, on the built-in users or on a key
// database made with quorl-keys.
TEST(OvraServerCommandLine, ServesAKeyDatabaseAndRemoteAdministration) {
    {
        // First round without --keys, so the users listed are the built-in ones.
        ServerProcess builtin({"--simulate", "1"});
        const tools::RunResult listed =
            tools::run_process({QUORL_KEYS_PATH, "remote", "127.0.0.1", "list"}, "", 20s);
        ASSERT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find("master  726f6f742d75736572"), std::string::npos) << listed.out;
        builtin.process().send_signal(SIGTERM);
        // The second server needs the same port and would exit with status 1 if this one still
        // held it.
        ASSERT_EQ(builtin.process().wait(10s), 0);
    }
    TempDir dir;
    const std::string db = dir.path("server.db");
    const tools::RunResult created =
        tools::run_process({QUORL_KEYS_PATH, "create", db, "--builtin-users"});
    ASSERT_EQ(created.status, 0) << created.err;
    ServerProcess server({"--keys", db, "--simulate", "1"});
    const tools::RunResult listed =
        tools::run_process({QUORL_KEYS_PATH, "remote", "127.0.0.1", "list"}, "", 20s);
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("root-user"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("test-user-03"), std::string::npos) << listed.out;

    // Added through the running server, not in the database file; the second list asks the server
    // again, so the user must have reached the node itself.
    const tools::RunResult added =
        tools::run_process({QUORL_KEYS_PATH, "remote", "127.0.0.1", "add", "alice"}, "", 20s);
    ASSERT_EQ(added.status, 0) << added.err;
    const tools::RunResult again =
        tools::run_process({QUORL_KEYS_PATH, "remote", "127.0.0.1", "list"}, "", 20s);
    EXPECT_NE(again.out.find("alice"), std::string::npos) << again.out;

    // Device traffic still has to work on the server that was just administered.
    RawClient client;
    const quorl::conn_id_t link = client.link();
    const BridgeProtocol v3(*version_table(3));
    const DevId dev(1, 0, 0, 0);
    EXPECT_EQ(client.ask(link, v3.create_open_request(dev)),
              cat({long_header(255, dev), words({1})}));
}

// One exit status means one thing, whichever tool gives it: the same kind of failure gets
// the same status from every tool it can happen to.
TEST(ToolsExitStatus, OneMeaningInEveryTool) {
    TempDir dir;
    // Holds a UDP port for the "address in use" row. The port in address stays 0, so bind picks a
    // free one and getsockname tells which.
    const int taken_udp = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(taken_udp, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken_udp, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(taken_udp, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string busy = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // 0 is success, 1 something that cannot be opened or read, 2 wrong usage, 4 nobody answering.
    // The rows with 4 need a loopback without a running server. "k.db" need not exist: the unknown
    // option has to be refused before the file matters, or the status would be 1.
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        int status;
    } cases[] = {
        {"tessikctl, unknown option", {TESSIKCTL_PATH, "udp://127.0.0.1:9", "status", "-x"}, 2},
        {"tessik-sim, unknown option", {TESSIK_SIM_PATH, "-x"}, 2},
        {"ovra-server, unknown option", {OVRA_SERVER_PATH, "-x"}, 2},
        {"quorl-keys, unknown option", {QUORL_KEYS_PATH, "list", "k.db", "-x"}, 2},
        {"tessikctl, device that cannot be opened",
         {TESSIKCTL_PATH, "com:///nonexistent", "reset"},
         1},
        {"tessik-sim, address in use", {TESSIK_SIM_PATH, "--udp", busy}, 1},
        {"ovra-server, key file it cannot read",
         {OVRA_SERVER_PATH, "--keys", dir.path("none.db")},
         1},
        {"quorl-keys, database it cannot read", {QUORL_KEYS_PATH, "list", dir.path("none.db")}, 1},
        {"tessikctl, no server", {TESSIKCTL_PATH, "scan", "127.0.0.1"}, 4},
        {"quorl-keys, no node", {QUORL_KEYS_PATH, "remote", "127.0.0.1", "list"}, 4},
        {"tessikctl, --version", {TESSIKCTL_PATH, "--version"}, 0},
        {"tessik-sim, --version", {TESSIK_SIM_PATH, "--version"}, 0},
        {"ovra-server, --version", {OVRA_SERVER_PATH, "--version"}, 0},
        {"quorl-keys, --version", {QUORL_KEYS_PATH, "--version"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tools::RunResult r = tools::run_process(c.argv, "", 20s);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Holds both ways: a failure must say something on standard error, and a success must
        // leave it empty.
        EXPECT_EQ(r.err.empty(), c.status == 0) << r.err;
    }
    // Kept open through the loop, or tessik-sim would find the port free and start.
    close(taken_udp);
}

}  // namespace
