// Open, command and close in every protocol version, against a simulated instrument and
// against tessik-sim behind a udp: and a com: URI; enumeration and the version reply.
#include <csignal>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_protocol.h"
#include "server_process.h"
#include "sim_process.h"

using namespace ovra_test;
using testing_tools::SimProcess;
using testing_tools::TempDir;

namespace {

const DevId sim_dev(1, 0, 0, 0);
// ID 0000001200ABCD020000002A: reserve 0x12, VID 0x00AB, PID 0xCD02, id 0x2A.
const DevId wide_dev(0x2A, 0xCD02, 0x00AB, 0x12);

// What a client of one version sends and what the server must answer, byte for byte.
struct Version {
    unsigned int number;
    std::unique_ptr<BridgeProtocol> protocol;

    Bytes open(const DevId& dev) const { return protocol->create_open_request(dev); }
    Bytes close(const DevId& dev) const { return protocol->create_close_request(dev); }
    // resp_len counts the result code, as the bridge client passes it.
    Bytes command(const DevId& dev, const Bytes& request, size_t response_payload) const {
        return protocol->create_cmd_request(dev, &request,
                                            static_cast<unsigned int>(response_payload + 4));
    }
    Bytes header(unsigned int type, const DevId& dev) const {
        return number == 3 ? long_header(type, dev) : short_header(number, type, dev.id());
    }
    Bytes word_reply(unsigned int type, const DevId& dev, unsigned int word) const {
        return cat({header(type, dev), words({word})});
    }
    // The reply carrying result code and payload to the client's caller.
    Bytes command_reply(const DevId& dev, int code, const Bytes& payload) const {
        const Bytes data = cat({le_code(code), payload});
        switch (number) {
            case 1:
                return cat({header(0, dev), data});
            case 2:
                return cat({header(253, dev), data});
            default:
                return cat(
                    {header(253, dev), words({static_cast<unsigned int>(data.size())}), data});
        }
    }
};

std::vector<Version> all_versions() {
    std::vector<Version> versions;
    for (unsigned int number : {1u, 2u, 3u})
        versions.push_back({number, protocol_for_version(number)});
    return versions;
}

// In protocols 1 and 2 a device is its number alone.
DevId as_seen(const Version& v, const DevId& dev) {
    return v.number == 3 ? dev : DevId(dev.id(), 0, 0, 0);
}

TEST(OvraServer, EveryVersionOpensCommandsAndClosesASimulatedInstrument) {
    ServerProcess server({"--simulate", "1", "--simulate", "0000001200ABCD020000002A"});
    EXPECT_EQ(server.ready_line().find("ready on port 49150 with 2 devices"), 13u)
        << server.ready_line();
    RawClient client;
    for (const Version& v : all_versions()) {
        SCOPED_TRACE("version " + std::to_string(v.number));
        const quorl::conn_id_t link = client.link();
        for (const DevId& dev : {sim_dev, wide_dev}) {
            const DevId seen = as_seen(v, dev);
            EXPECT_EQ(client.ask(link, v.open(dev)), v.word_reply(255, seen, 1));
            EXPECT_EQ(client.ask(link, v.command(dev, text("ginf"), 72)),
                      v.command_reply(seen, 0, sim_identity()));
            EXPECT_EQ(client.ask(link, v.command(dev, text("gsts"), 5)),
                      v.command_reply(seen, 0, sim_status_fresh()));
            // A value the instrument refuses, with a payload in the request.
            EXPECT_EQ(client.ask(link, v.command(dev, device_request("gaof", {7, 0}), 4)),
                      v.command_reply(seen, -3, {}));
            EXPECT_EQ(client.ask(link, v.command(dev, device_request("gaof", {1, 2}), 4)),
                      v.command_reply(seen, 0, le_code(128 + 16 + 2)));
            EXPECT_EQ(client.ask(link, v.close(dev)), v.word_reply(254, seen, 1));
        }
    }
}

TEST(OvraServer, SettingsOfTheSimulatedInstrumentLastAcrossLinks) {
    ServerProcess server({"--simulate", "1"});
    RawClient client;
    const Version v3 = std::move(all_versions()[2]);
    const quorl::conn_id_t first = client.link();
    ASSERT_EQ(client.ask(first, v3.open(sim_dev)), v3.word_reply(255, sim_dev, 1));
    EXPECT_EQ(client.ask(first, v3.command(sim_dev, device_request("sagn", {3, 4}), 0)),
              v3.command_reply(sim_dev, 0, {}));
    const Version v1 = std::move(all_versions()[0]);
    const quorl::conn_id_t second = client.link();
    ASSERT_EQ(client.ask(second, v1.open(sim_dev)), v1.word_reply(255, sim_dev, 1));
    // Version 1 carries no response length: the command set gives the 2 bytes.
    EXPECT_EQ(client.ask(second, v1.command(sim_dev, text("gagn"), 0)),
              v1.command_reply(sim_dev, 0, {3, 4}));
    // A code outside the command set reaches no device.
    EXPECT_EQ(client.ask(second, v1.command(sim_dev, text("zzzz"), 0)),
              v1.command_reply(sim_dev, -1, {}));
}

TEST(OvraServer, UdpDeviceRelaysTessikSimAndItsValueErrors) {
    SimProcess sim({"--udp", "127.0.0.1:0", "--fault", "gcal=errv", "--fault", "gagn=errd"});
    ServerProcess server({"--device", "5=" + sim.uri()});
    RawClient client;
    const DevId dev(5, 0, 0, 0);
    for (const Version& v : all_versions()) {
        SCOPED_TRACE("version " + std::to_string(v.number));
        const quorl::conn_id_t link = client.link();
        EXPECT_EQ(client.ask(link, v.open(dev)), v.word_reply(255, dev, 1));
        EXPECT_EQ(client.ask(link, v.command(dev, text("ginf"), 72)),
                  v.command_reply(dev, 0, sim_identity()));
        EXPECT_EQ(client.ask(link, v.command(dev, text("gcal"), 4)), v.command_reply(dev, -3, {}));
        EXPECT_EQ(client.ask(link, v.command(dev, text("gagn"), 2)), v.command_reply(dev, -1, {}));
        EXPECT_EQ(client.ask(link, v.close(dev)), v.word_reply(254, dev, 1));
    }
    // Version 1 knows the command set: a "gaof" without its two bytes never reaches the
    // instrument (which would wait for them, and the exchange would time out).
    const Version v1 = std::move(all_versions()[0]);
    const quorl::conn_id_t link = client.link();
    ASSERT_EQ(client.ask(link, v1.open(dev)), v1.word_reply(255, dev, 1));
    EXPECT_EQ(client.ask(link, v1.command(dev, text("gaof"), 4)), v1.command_reply(dev, -1, {}));
    EXPECT_EQ(client.ask(link, v1.command(dev, text("gsts"), 5)),
              v1.command_reply(dev, 0, sim_status_fresh()));
}

// Requests that waited in the server's socket (the server stopped meanwhile) are as old as
// their frames: a reply the client has given up on is dropped, also when the request the
// client now waits for came behind it, on the link thread and through the link's queue.
TEST(OvraServer, ARequestThatWaitedInTheSocketKeepsItsAge) {
    SimProcess sim({"--udp", "127.0.0.1:0"});
    const Version v1 = std::move(all_versions()[0]);
    const DevId simulated(1, 0, 0, 0), behind_udp(2, 0, 0, 0);
    for (const auto& [args, dev] :
         {std::pair<std::vector<std::string>, DevId>{{"--simulate", "1"}, simulated},
          {{"--device", "2=" + sim.uri()}, behind_udp}}) {
        SCOPED_TRACE(args[0]);
        ServerProcess server(args);
        RawClient client;
        const quorl::conn_id_t link = client.link();
        ASSERT_EQ(client.ask(link, v1.open(dev)), v1.word_reply(255, dev, 1));
        server.process().send_signal(SIGSTOP);
        std::this_thread::sleep_for(200ms);  // the signal is taken a moment later
        client.send(link, v1.command(dev, text("gsts"), 5));
        std::this_thread::sleep_for(2700ms);  // past the server's reply deadline
        client.send(link, v1.command(dev, text("ginf"), 72));
        std::this_thread::sleep_for(100ms);
        server.process().send_signal(SIGCONT);
        EXPECT_EQ(client.next(link), v1.command_reply(dev, 0, sim_identity()));
        EXPECT_EQ(client.next(link, 500ms), std::nullopt);
    }
}

TEST(OvraServer, EnumerationListsEveryDeviceInOrder) {
    SimProcess sim({"--udp", "127.0.0.1:0"});
    ServerProcess server(
        {"--device", "4D2=" + sim.uri(), "--simulate", "0000001200ABCD020000002A"});
    RawClient client;
    const quorl::conn_id_t link = client.link();
    const BridgeProtocol v1(*version_table(1));
    Bytes records = le_code(1234);
    records.resize(180, 0);
    const Bytes second = le_code(0x2A);
    records.insert(records.end(), second.begin(), second.end());
    records.resize(360, 0);
    EXPECT_EQ(client.ask(link, v1.create_enum_request()), cat({words({1, 253, 0, 2}), records}));

    const BridgeProtocol v3(*version_table(3));
    EXPECT_EQ(client.ask(link, v3.create_enum_request()),
              cat({long_header(252, DevId()), words({2}), identity(DevId(1234, 0, 0, 0)),
                   identity(wide_dev), words({0})}));
    EXPECT_EQ(client.ask(link, v3.create_version_request()),
              cat({long_header(251, DevId()), words({3})}));
}

TEST(OvraServer, EnumerationOfNoDevicesIsEmpty) {
    ServerProcess server({});
    RawClient client;
    const quorl::conn_id_t link = client.link();
    const BridgeProtocol v1(*version_table(1));
    const BridgeProtocol v3(*version_table(3));
    EXPECT_EQ(client.ask(link, v1.create_enum_request()), words({1, 253, 0, 0}));
    EXPECT_EQ(client.ask(link, v3.create_enum_request()),
              cat({long_header(252, DevId()), words({0, 0})}));
}

// Protocols 1 and 2 have no error reply of their own for a device that is not there.
TEST(OvraServer, UnknownOrUnopenedDevicesAreRefused) {
    ServerProcess server({"--simulate", "1"});
    RawClient client;
    const DevId unknown(9, 0, 0, 0);
    // Same number, other identity: only version 3 can tell them apart.
    const DevId other_identity(1, 2, 3, 4);
    for (const Version& v : all_versions()) {
        SCOPED_TRACE("version " + std::to_string(v.number));
        const quorl::conn_id_t link = client.link();
        EXPECT_EQ(client.ask(link, v.open(unknown)), v.word_reply(255, unknown, 0));
        EXPECT_EQ(client.ask(link, v.close(unknown)), v.word_reply(254, unknown, 0));
        const Bytes lost = v.number == 1   ? short_header(1, 4, 1)
                           : v.number == 2 ? v.command_reply(sim_dev, -4, {})
                                           : cat({long_header(250, sim_dev), words({0xFFFB})});
        // Known, but not opened on this link.
        EXPECT_EQ(client.ask(link, v.command(sim_dev, text("gsts"), 5)), lost);
        if (v.number == 3) {
            EXPECT_EQ(client.ask(link, v.open(other_identity)),
                      v.word_reply(255, other_identity, 0));
        }
        // Opened and closed again.
        ASSERT_EQ(client.ask(link, v.open(sim_dev)), v.word_reply(255, sim_dev, 1));
        ASSERT_EQ(client.ask(link, v.close(sim_dev)), v.word_reply(254, sim_dev, 1));
        EXPECT_EQ(client.ask(link, v.command(sim_dev, text("gsts"), 5)), lost);
    }
}

TEST(OvraServer, VersionsNotListedGetNoReplyAtAll) {
    ServerProcess server({"--simulate", "1", "--versions", "1,3"});
    RawClient client;
    const quorl::conn_id_t link = client.link();
    std::vector<Version> versions = all_versions();
    const Version& v1 = versions[0];
    const Version& v2 = versions[1];
    const Version& v3 = versions[2];
    const Bytes probe = v3.protocol->create_version_request();
    const Bytes probe_reply = cat({long_header(251, DevId()), words({3})});
    EXPECT_EQ(client.ask_then_probe(link, v2.open(sim_dev), probe), probe_reply);
    EXPECT_EQ(client.ask(link, v1.open(sim_dev)), v1.word_reply(255, sim_dev, 1));
    EXPECT_EQ(client.ask_then_probe(link, v2.command(sim_dev, text("gsts"), 5), probe),
              probe_reply);
    EXPECT_EQ(client.ask(link, v3.open(sim_dev)), v3.word_reply(255, sim_dev, 1));
}

// The device behind a pseudo-terminal: not there at start, there once tessik-sim runs,
// gone when it stops.
TEST(OvraServer, SerialDeviceComesAndGoes) {
    TempDir dir;
    const std::string link_path = dir.path("tty");
    ServerProcess server({"--device", "7=com://" + link_path});
    RawClient client;
    const quorl::conn_id_t link = client.link();
    const DevId dev(7, 0, 0, 0);
    std::vector<Version> versions = all_versions();
    const Version& v1 = versions[0];
    const Version& v3 = versions[2];
    EXPECT_EQ(client.ask(link, v3.open(dev)), v3.word_reply(255, dev, 0));
    {
        SimProcess sim({"--pty", link_path});
        EXPECT_EQ(client.ask(link, v3.open(dev)), v3.word_reply(255, dev, 1));
        EXPECT_EQ(client.ask(link, v3.command(dev, text("gsts"), 5)),
                  v3.command_reply(dev, 0, sim_status_fresh()));
        ASSERT_EQ(client.ask(link, v1.open(dev)), v1.word_reply(255, dev, 1));
    }
    // The runtime's own code for a port that has gone is relayed; after it the server
    // holds no device object, which each version reports in its way.
    EXPECT_EQ(client.ask(link, v3.command(dev, text("gsts"), 5)), v3.command_reply(dev, -4, {}));
    EXPECT_EQ(client.ask(link, v3.command(dev, text("gsts"), 5)),
              cat({long_header(250, dev), words({0xFFFB})}));
    EXPECT_EQ(client.ask(link, v1.command(dev, text("gsts"), 5)), short_header(1, 4, 7));
    EXPECT_EQ(client.ask(link, v3.open(dev)), v3.word_reply(255, dev, 0));
    SimProcess again({"--pty", link_path});
    EXPECT_EQ(client.ask(link, v3.open(dev)), v3.word_reply(255, dev, 1));
    EXPECT_EQ(client.ask(link, v1.command(dev, text("ginf"), 72)),
              v1.command_reply(dev, 0, sim_identity()));

    server.process().send_signal(SIGTERM);
    ASSERT_EQ(server.process().wait(10s), 0);
    EXPECT_NE(server.process().err().find("device 000000000000000000000007 (com://" + link_path +
                                          ") cannot be reached now"),
              std::string::npos)
        << server.process().err();
    EXPECT_NE(server.process().err().find("device 000000000000000000000007 cannot be opened now"),
              std::string::npos);
}

}  // namespace
