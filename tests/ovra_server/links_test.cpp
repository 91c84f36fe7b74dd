// Several clients at once, each on its own link, and the end of the server with links open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "bridge_protocol.h"
#include "open_link.h"
#include "server_process.h"

using namespace ovra_test;

namespace {

// Requests take the command code by pointer, so both codes live here as named objects rather than
// temporaries.
const Bytes gsts_code = text("gsts");
const Bytes ginf_code = text("ginf");

// The length word counts the 4-byte result code as well as the payload: five status bytes give 9,
// a code alone gives 4.
Bytes command_reply(const DevId& dev, int code, const Bytes& payload) {
    const Bytes data = cat({le_code(code), payload});
    return cat({long_header(253, dev), words({static_cast<unsigned int>(data.size())}), data});
}

TEST(OvraServerLinks, ClientsOnTheirOwnLinksRunAtOnce) {
    ServerProcess server({"--simulate", "1", "--simulate", "2"});
    RawClient first_client, second_client;
    const BridgeProtocol v3(*version_table(3));
    const DevId one(1, 0, 0, 0), two(2, 0, 0, 0);
    const quorl::conn_id_t a = first_client.link();
    const quorl::conn_id_t b = second_client.link();
    ASSERT_EQ(first_client.ask(a, v3.create_open_request(one)),
              cat({long_header(255, one), words({1})}));
    // Opened on the first link only.
    const Bytes status = v3.create_cmd_request(one, &gsts_code, 9);
    EXPECT_EQ(second_client.ask(b, status), cat({long_header(250, one), words({0xFFFB})}));
    ASSERT_EQ(second_client.ask(b, v3.create_open_request(one)),
              cat({long_header(255, one), words({1})}));
    ASSERT_EQ(second_client.ask(b, v3.create_open_request(two)),
              cat({long_header(255, two), words({1})}));

    // Both links at once on one device, and the second on another device too; every
    // reply whole and on its own link.
    constexpr int rounds = 40;
    const Bytes identity_request = v3.create_cmd_request(one, &ginf_code, 76);
    const Bytes other_device = v3.create_cmd_request(two, &gsts_code, 9);
    int first_good = 0, second_good = 0;
    std::thread first([&] {
        for (int i = 0; i < rounds; ++i)
            first_good +=
                first_client.ask(a, identity_request) == command_reply(one, 0, sim_identity());
    });
    std::thread second([&] {
        for (int i = 0; i < rounds; ++i) {
            second_good +=
                second_client.ask(b, status) == command_reply(one, 0, sim_status_fresh());
            second_good +=
                second_client.ask(b, other_device) == command_reply(two, 0, sim_status_fresh());
        }
    });
    first.join();
    second.join();
    EXPECT_EQ(first_good, rounds);
    EXPECT_EQ(second_good, 2 * rounds);

    // Closing on one link leaves the other's open.
    ASSERT_EQ(first_client.ask(a, v3.create_close_request(one)),
              cat({long_header(254, one), words({1})}));
    EXPECT_EQ(first_client.ask(a, status), cat({long_header(250, one), words({0xFFFB})}));
    EXPECT_EQ(second_client.ask(b, status), command_reply(one, 0, sim_status_fresh()));
}

TEST(OvraServerLinks, StopsOnSignalWithEveryLinkClosed) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ServerProcess server({"--simulate", "1"});
        RawClient client;
        const BridgeProtocol v3(*version_table(3));
        const quorl::conn_id_t a = client.link();
        const quorl::conn_id_t b = client.link();
        ASSERT_EQ(client.ask(a, v3.create_version_request()),
                  cat({long_header(251, DevId()), words({3})}));
        ASSERT_EQ(client.ask(b, v3.create_version_request()),
                  cat({long_header(251, DevId()), words({3})}));
        server.process().send_signal(signal);
        EXPECT_EQ(server.process().wait(10s), 0) << server.process().err();
        EXPECT_NE(server.process().out().find("2 links closed"), std::string::npos)
            << server.process().out();
    }
}

std::size_t resident_bytes(pid_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A client that sends request after request to a device that never answers: the link's
// queue fills to its bound, then the server stops reading the link (the client's sends
// stall), its memory stays small, and its other links are served.
TEST(OvraServerLinks, RequestsWaitingOnALinkAreBounded) {
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    ASSERT_EQ(bind(silent, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    socklen_t length = sizeof at;
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&at), &length), 0);
    const std::string device = "1=udp://127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    auto server = std::make_unique<ServerProcess>(std::vector<std::string>{"--device", device});
    RawClient client;
    const BridgeProtocol v3(*version_table(3));
    const DevId one(1, 0, 0, 0);
    const quorl::conn_id_t link = client.link();
    ASSERT_EQ(client.ask(link, v3.create_open_request(one)),
              cat({long_header(255, one), words({1})}));
    const std::size_t before = resident_bytes(server->process().pid());

    // More requests than every socket buffer on the way holds.
    constexpr int REQUESTS = 400000;
    const Bytes request = v3.create_cmd_request(one, &gsts_code, 9);
    std::atomic<int> sent{0};
    std::thread flood([&] {
        try {
            for (int i = 0; i < REQUESTS; ++i) {
                client.send(link, request);
                ++sent;
            }
        } catch (const std::exception&) {  // the server went at the end of the test
        }
    });
    int last = -1;
    for (int wait = 0; wait < 100 && sent != last; ++wait) {  // until the sends stall
        last = sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const std::size_t after = resident_bytes(server->process().pid());
    EXPECT_LT(sent, REQUESTS) << "the server read every request";
    EXPECT_LT(after, before + (16u << 20)) << (after - before) / (1 << 20) << " MiB more";
    const quorl::conn_id_t other = client.link();
    EXPECT_EQ(client.ask(other, v3.create_version_request()),
              cat({long_header(251, DevId()), words({3})}));
    EXPECT_FALSE(server->process().wait(0ms)) << server->process().err();
    server.reset();
    flood.join();
    close(silent);
}

// Links at once per user and in all are bounded: past them a handshake is refused at
// once with the bound named, and the server goes on serving the links it has.
TEST(OvraServerLinks, LinksPerUserAndInAllAreBounded) {
    ServerProcess server({"--simulate", "1", "--links-per-user", "2", "--links", "3"});
    quorl::Quorl first("", false), second("", false);
    const quorl::user_vector_t users = second.list_users_local();
    ASSERT_GE(users.size(), 2u);
    for (const quorl::user_t& user : users)
        if (user.uid != first.get_master().uid) second.set_master_local(user.uid);
    ASSERT_NE(first.get_master().uid, second.get_master().uid);

    const auto refused_at_once = [](quorl::Quorl& client) {
        const auto start = std::chrono::steady_clock::now();
        const quorl::conn_id_t id = nodetest::open_link(client, "127.0.0.1");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        return id == quorl::conn_id_invalid;
    };
    std::vector<quorl::conn_id_t> firsts;
    for (int i = 0; i < 2; ++i) {
        firsts.push_back(nodetest::open_link(first, "127.0.0.1"));
        ASSERT_NE(firsts.back(), quorl::conn_id_invalid) << i;
    }
    EXPECT_TRUE(refused_at_once(first)) << "a third link of one user";
    const quorl::conn_id_t other = nodetest::open_link(second, "127.0.0.1");
    ASSERT_NE(other, quorl::conn_id_invalid) << "another user's first link";
    EXPECT_TRUE(refused_at_once(second)) << "a fourth link in all";

    // A place comes back when a link ends.
    first.disconnect(firsts.back());
    firsts.pop_back();
    quorl::conn_id_t again = quorl::conn_id_invalid;
    for (int attempt = 0; attempt < 50 && again == quorl::conn_id_invalid; ++attempt) {
        again = nodetest::open_link(second, "127.0.0.1");
        if (again == quorl::conn_id_invalid) std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(again, quorl::conn_id_invalid);
    EXPECT_FALSE(server.process().wait(0ms)) << server.process().err();
    for (const quorl::conn_id_t id : firsts) first.disconnect(id);
    second.disconnect(other);
    if (again != quorl::conn_id_invalid) second.disconnect(again);
}

}  // namespace
