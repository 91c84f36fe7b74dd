// tessik-sim over UDP, driven with raw datagrams: the exact answers, the settings it keeps
// and every injected fault.
#include "sim_process.h"
#include "udp_client.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace testing_tools;

namespace {

// Starts real simulator processes and talks to them over loopback UDP, comparing the answers byte
// for byte. The fixture starts one simulator and one client per test, so settings, status and
// errors build up within a test but do not leak into the next. A request goes out as code, payload
// and CRC, and the answer is compared either as a list of datagrams, where the boundaries matter,
// or joined, where only the bytes do. A parameterised fixture repeats one exchange under different
// injected faults. The last tests start their own processes to check switches, logging and
// shutdown.
struct Exchange {
    const char* code;
    Bytes request;   // payload, without CRC
    Bytes response;  // expected payload, without CRC
};

// The middle text is exactly 16 characters long, so it needs no padding to fill a field as wide as
// its neighbours.
Bytes identity_payload() {
    return text16("TESSIK-SIM") + bytes("resistance meter") + text16("SN 0000-0001") +
           Bytes{1, 4, 210, 0, 2, 1, 7, 0, 0, 2, 0, 0} + le32(20261220) + Bytes(8, 0);
}

class SimUdp : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, so tests can run side by side; the client takes the
    // real one from the announced URI. Each fault gets a --fault switch of its own.
    explicit SimUdp(std::vector<std::string> faults = {}) {
        std::vector<std::string> args{"--udp", "127.0.0.1:0"};
        for (const std::string& f : faults) args.insert(args.end(), {"--fault", f});
        sim_ = std::make_unique<SimProcess>(args);
        client_ = std::make_unique<UdpClient>(udp_port(sim_->uri()));
    }

    // Sends a request the way the library does (code, payload, CRC as their own
    // datagrams) and returns every datagram of the answer.
    std::vector<Bytes> ask(const std::string& code, const Bytes& payload, size_t answer_size) {
        client_->send(bytes(code));
        if (!payload.empty()) {
            client_->send(payload);
            client_->send(crc_of(payload));
        }
        // The size counts the whole answer: gsts needs 4 code bytes, 5 payload bytes and 2 CRC
        // bytes, so 11. An answer without payload has no CRC either and is 4 bytes.
        return client_->receive(answer_size);
    }
    // The default size fits a bare code, which is both the answer to a setting command and the
    // form of errv and errd.
    Bytes ask_joined(const std::string& code, const Bytes& payload = {}, size_t answer_size = 4) {
        return joined(ask(code, payload, answer_size));
    }

    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<UdpClient> client_;
};

TEST_F(SimUdp, AnswersEveryCommandByteExact) {
    // One simulator answers all rows in turn, so order matters. Commands that write send the
    // values already in force, and rbld, which changes the mode that gsts reports, comes last.
    const Exchange table[] = {
        {"save", {}, {}},
        {"read", {}, {}},
        {"ginf", {}, identity_payload()},
        {"gres",
         {},
         le32(100000) + le32(220000) + le32(4700) + le32(10000) + le32(47000) + le32(1000000)},
        {"dbgr", {}, Bytes(136, 0)},
        {"dbgw", Bytes(136, 0), {}},
        {"updf", {}, {}},
        {"sref", {0, 0}, {}},
        {"aizc", {3}, {}},
        {"aifc", {0}, {}},
        {"gaof", {1, 2}, le32(128 + 16 + 2)},
        {"gafs", {0, 3}, le32(8388000 + 3)},
        {"glbf",
         {},
         le32(8388608) + le32(8390011) + le32(8387120) + le32(8391555) + le32(25) + le32(26)},
        {"gsts", {}, {1, 0, 0, 0, 0}},
        {"rerr", {}, {}},
        {"sync", {0}, {}},
        {"gcal", {}, {0x10, 0x20, 0x30, 0x40}},
        {"scal", {0x10, 0x20, 0x30, 0x40}, {}},
        {"gagn", {}, {1, 1}},
        {"sagn", {1, 1}, {}},
        {"rest", {}, {}},
        {"rbld", {}, {}},
    };
    for (const Exchange& e : table) {
        SCOPED_TRACE(e.code);
        const Bytes expected = frame(e.code, e.response);
        EXPECT_EQ(ask_joined(e.code, e.request, expected.size()), expected);
    }
    EXPECT_TRUE(client_->drain().empty()) << "nothing beyond the answers";
}

TEST_F(SimUdp, AnswerGoesOutAsCodePayloadAndCrcDatagrams) {
    // The CRC bytes written out, so the checksum itself is checked as well.
    const std::vector<Bytes> expected{bytes("gsts"), {1, 0, 0, 0, 0}, {0x19, 0xc0}};
    EXPECT_EQ(ask("gsts", {}, 11), expected);
    EXPECT_EQ(ask("rerr", {}, 4), std::vector<Bytes>{bytes("rerr")});
}

TEST_F(SimUdp, SettingsPersistWhileItRuns) {
    ask_joined("scal", {9, 8, 7, 6});
    EXPECT_EQ(ask_joined("gcal", {}, 10), frame("gcal", {9, 8, 7, 6}));
    ask_joined("sagn", {2, 4});
    EXPECT_EQ(ask_joined("gagn", {}, 8), frame("gagn", {2, 4}));

    // The factor 7 is odd, so i * 7 modulo 256 gives no value twice within 136 bytes, and a moved
    // or swapped byte shows up. For example, i = 37 gives 259, stored as 3.
    Bytes block(136);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    ask_joined("dbgw", block);
    EXPECT_EQ(ask_joined("dbgr", {}, 142), frame("dbgr", block));

    // "save" keeps the current settings; "read" brings them back after a change.
    ask_joined("save");
    // Differs from the saved values, so a read that restored nothing would leave four ones and
    // fail the check below.
    ask_joined("scal", {1, 1, 1, 1});
    ask_joined("read");
    EXPECT_EQ(ask_joined("gcal", {}, 10), frame("gcal", {9, 8, 7, 6}));
}

// The status payload is mode, error flags, reference (low byte first) and sync value. The unknown
// code sets flag 2 and the wrong CRC flag 1, which makes 3. rest puts the mode back to 1 but keeps
// the other fields, and rerr clears the flags alone.
TEST_F(SimUdp, StatusFollowsModeReferenceSyncAndErrors) {
    ask_joined("sref", {0x34, 0x12});
    ask_joined("sync", {7});
    ask_joined("rbld");
    EXPECT_EQ(ask_joined("gsts", {}, 11), frame("gsts", {2, 0, 0x34, 0x12, 7}));
    ask_joined("rest");
    client_->send(bytes("zzzz"));  // unknown code
    EXPECT_EQ(joined(client_->receive(4)), bytes("errd"));
    client_->send(bytes("gaof") + Bytes{1, 1, 0, 0});  // wrong CRC
    EXPECT_EQ(joined(client_->receive(4)), bytes("errd"));
    EXPECT_EQ(ask_joined("gsts", {}, 11), frame("gsts", {1, 3, 0x34, 0x12, 7}));
    ask_joined("rerr");
    EXPECT_EQ(ask_joined("gsts", {}, 11), frame("gsts", {1, 0, 0x34, 0x12, 7}));
}

// The payloads carry a correct CRC, so the answer must be errv for the value and not errd for the
// transfer.
TEST_F(SimUdp, RejectsValuesOutOfRangeWithErrv) {
    const Exchange table[] = {
        {"gaof", {2, 0}, {}}, {"gafs", {0, 4}, {}}, {"aizc", {4}, {}},
        {"aifc", {255}, {}},  {"sagn", {0, 1}, {}},
    };
    for (const Exchange& e : table) {
        SCOPED_TRACE(e.code);
        EXPECT_EQ(ask_joined(e.code, e.request), bytes("errv"));
    }
    EXPECT_EQ(ask_joined("gagn", {}, 8), frame("gagn", {1, 1})) << "a rejected gain is not kept";
}

// A run of 64 zeros is answered by a single zero byte, not by one for each.
TEST_F(SimUdp, AnswersSyncZerosAndRecoversFromBrokenRequests) {
    client_->send(Bytes(64, 0));
    EXPECT_EQ(client_->drain(), std::vector<Bytes>{{0}});

    // A partial code, then the resynchronisation: the partial code is forgotten.
    client_->send(bytes("gs"));
    client_->send(Bytes(64, 0));
    EXPECT_EQ(client_->drain(), std::vector<Bytes>{{0}});
    // The error flags are still 0, so the dropped partial code was not counted as an unknown one.
    EXPECT_EQ(ask_joined("gsts", {}, 11), frame("gsts", {1, 0, 0, 0, 0}));

    // A request cut short: the zeros complete it with a bad CRC, the rest are sync.
    client_->send(bytes("gaof"));
    // gaof takes two payload bytes. The first zero supplies the missing one and the next two are
    // read as the CRC, which leaves 61 zeros for the resynchronisation.
    client_->send({1});
    client_->send(Bytes(64, 0));
    EXPECT_EQ(joined(client_->drain()), bytes("errd") + Bytes{0});
}

TEST_F(SimUdp, SurvivesOversizedGarbage) {
    // Each 4 unknown bytes get "errd"; the socket may drop some of that many answers.
    client_->send(Bytes(60000, 'x'));
    const std::vector<Bytes> answers = client_->drain(std::chrono::seconds(3));
    ASSERT_FALSE(answers.empty());
    // Up to 15000 answers are possible (60000 / 4), so ASSERT stops at the first wrong one instead
    // of reporting them all.
    for (const Bytes& answer : answers) ASSERT_EQ(answer, bytes("errd"));
    EXPECT_EQ(ask_joined("gsts", {}, 11), frame("gsts", {1, 2, 0, 0, 0}));
}

// The partial code belongs to the first client. If both peers shared one stream, the simulator
// would read gsgs and answer errd.
TEST_F(SimUdp, NewPeerStartsANewStream) {
    client_->send(bytes("gs"));
    UdpClient other(udp_port(sim_->uri()));
    other.send(bytes("gsts"));
    EXPECT_EQ(joined(other.receive(11)), frame("gsts", {1, 0, 0, 0, 0}));
    EXPECT_TRUE(client_->drain().empty());
}

struct FaultCase {
    const char* fault;
    std::vector<Bytes> answer;  // datagrams of the answer to "gagn"
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of FaultCase. A
// failure then shows the fault's name instead of raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.fault;
}

class SimUdpFault : public SimUdp, public ::testing::WithParamInterface<FaultCase> {
protected:
    // GetParam is static, so it can be called here before the parameter base is constructed. The
    // errv case, for instance, starts the simulator with gagn=errv.
    SimUdpFault() : SimUdp({std::string("gagn=") + GetParam().fault}) {}
};

TEST_P(SimUdpFault, ShapesTheAnswerOfItsCommandOnly) {
    const FaultCase& c = GetParam();
    client_->send(bytes("gagn"));
    // Draining collects whatever arrives, so it suits the silent case, which has no answer to wait
    // for, and also catches surplus datagrams. Comparing whole lists checks the boundaries that
    // split and join change.
    EXPECT_EQ(client_->drain(), c.answer);
    EXPECT_EQ(ask_joined("gcal", {}, 10), frame("gcal", {0x10, 0x20, 0x30, 0x40}))
        << "other commands are answered normally";
}

const Bytes kGain{1, 1};
// Must stay below kGain: constants in one file are initialised from top to bottom, and this one
// reads it.
const Bytes kGainCrc = crc_of(kGain);

// The same 8 bytes (code, gain, CRC) arrive as 8 datagrams under split and as one under join.
// badcrc inverts all bits of both CRC bytes, so neither can match by chance. The fault names
// become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    EachFault, SimUdpFault,
    ::testing::Values(
        FaultCase{"none", {bytes("gagn"), kGain, kGainCrc}}, FaultCase{"errv", {bytes("errv")}},
        FaultCase{"errd", {bytes("errd")}}, FaultCase{"silent", {}},
        FaultCase{"zeros", {Bytes(16, 0) + bytes("gagn"), kGain, kGainCrc}},
        FaultCase{"split", {{'g'}, {'a'}, {'g'}, {'n'}, {1}, {1}, {kGainCrc[0]}, {kGainCrc[1]}}},
        FaultCase{"join", {bytes("gagn") + kGain + kGainCrc}},
        FaultCase{"foreign", {bytes("gsts"), kGain, kGainCrc}},
        FaultCase{
            "badcrc",
            {bytes("gagn"), kGain, {uint8_t(kGainCrc[0] ^ 0xff), uint8_t(kGainCrc[1] ^ 0xff)}}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.fault; });

// Under silent the command goes unanswered but the zeros still get their reply. Under lost the
// zeros go unanswered too, until another command arrives.
TEST(SimUdpFaults, SilentStillAnswersSyncButLostDoesNot) {
    SimProcess sim({"--udp", "127.0.0.1:0", "--fault", "gsts=silent", "--fault", "gres=lost"});
    UdpClient client(udp_port(sim.uri()));
    client.send(bytes("gsts"));
    client.send(Bytes(64, 0));
    EXPECT_EQ(client.drain(), std::vector<Bytes>{{0}});

    client.send(bytes("gres"));
    client.send(Bytes(64, 0));
    EXPECT_TRUE(client.drain().empty());
    client.send(bytes("gcal"));  // the next command brings it back
    EXPECT_EQ(joined(client.receive(10)), frame("gcal", {0x10, 0x20, 0x30, 0x40}));
    client.send(Bytes(64, 0));
    EXPECT_EQ(client.drain(), std::vector<Bytes>{{0}});
}

// gcal has no entry of its own and falls under the star, while the entry for gsts overrides it.
TEST(SimUdpFaults, StarAppliesToEveryCommandUnlessNamed) {
    SimProcess sim({"--udp", "127.0.0.1:0", "--fault", "*=errd", "--fault", "gsts=none"});
    UdpClient client(udp_port(sim.uri()));
    client.send(bytes("gcal"));
    EXPECT_EQ(joined(client.receive(4)), bytes("errd"));
    client.send(bytes("gsts"));
    EXPECT_EQ(joined(client.receive(11)), frame("gsts", {1, 0, 0, 0, 0}));
}

TEST(SimCommandLine, RefusesBadSwitchesWithAMessage) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Status 2 means the switches could not be understood, 1 that they were valid but the work
    // failed. The row with status 1 uses an address reserved for documentation, which a machine
    // should not own, so binding fails.
    const Case cases[] = {
        {{}, 2, "give --udp"},
        {{"--udp", "127.0.0.1:0", "--fault", "gsts"}, 2, "CODE=MODE"},
        {{"--udp", "127.0.0.1:0", "--fault", "abcd=errv"}, 2, "unknown command code"},
        {{"--udp", "127.0.0.1:0", "--fault", "gsts=boom"}, 2, "unknown fault"},
        // A malformed address is the command line's fault; one that cannot be bound is not.
        {{"--udp", "localhost:0"},
         2,
         "tessik-sim: --udp: 'localhost' is not a dotted IPv4 address"},
        {{"--udp", "127.0.0.1:70000"}, 2, "not a port number"},
        {{"--udp", "127.0.0.1:99999"}, 2, "'99999' is not a port number (0 to 65535)"},
        {{"--udp", "127.0.0.1"}, 2, "HOST:PORT"},
        {{"--udp", "192.0.2.1:0"}, 1, "tessik-sim: "},
        {{"--bogus"}, 2, "--bogus"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{TESSIK_SIM_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const tools::RunResult r = tools::run_process(argv);
        // The first case has no switches, so argv[1] would be past the end.
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "no arguments");
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    }
}

TEST(SimVerbose, LogCountsBytesAsASentenceDoes) {
    SimProcess sim({"--udp", "127.0.0.1:0", "--verbose"});
    UdpClient client(udp_port(sim.uri()));
    // Payloads of one and two bytes cover singular and plural. The log counts payload only: the
    // gsts answer is 11 bytes long but is logged as 5.
    const std::pair<const char*, Bytes> requests[] = {{"sync", {5}}, {"sagn", {2, 3}}};
    for (const auto& [code, payload] : requests) {
        client.send(bytes(code));
        client.send(payload);
        client.send(crc_of(payload));
        // Waiting for the answer ensures the request was handled before the signal stops the
        // process.
        client.receive(4);
    }
    client.send(bytes("gsts"));
    client.receive(11);
    sim.process().send_signal(SIGTERM);
    // The log is read after the process has ended, so that it is complete.
    ASSERT_EQ(sim.process().wait(std::chrono::seconds(5)), 0);
    const std::string& log = sim.process().err();
    for (const char* line :
         {"request sync (1 byte) -> 0 bytes", "request sagn (2 bytes) -> 0 bytes",
          "request gsts (0 bytes) -> 5 bytes"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(SimCommandLine, PortInUseIsReported) {
    // Stays alive to the end of the test and so keeps its port occupied while the second simulator
    // tries to bind it.
    SimProcess first({"--udp", "127.0.0.1:0"});
    const tools::RunResult r = tools::run_process(
        {TESSIK_SIM_PATH, "--udp", "127.0.0.1:" + std::to_string(udp_port(first.uri()))});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot bind"), std::string::npos) << r.err;
}

TEST(SimCommandLine, StopsCleanlyOnSigintAndSigterm) {
    for (int signal : {SIGINT, SIGTERM}) {
        SimProcess sim({"--udp", "127.0.0.1:0", "--verbose"});
        UdpClient client(udp_port(sim.uri()));
        // One answered request puts a line in the log, which must still be there after the stop.
        client.send(bytes("gsts"));
        client.receive(11);
        sim.process().send_signal(signal);
        EXPECT_EQ(sim.process().wait(std::chrono::seconds(5)), 0);
        EXPECT_NE(sim.process().err().find("request gsts (0 bytes) -> 5 bytes"), std::string::npos)
            << sim.process().err();
        EXPECT_NE(sim.process().err().find("stopped"), std::string::npos);
    }
}

}  // namespace
