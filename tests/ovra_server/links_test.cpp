// Several clients at once, each on its own link, and the end of the server with links open.
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "protocol3.h"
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
    unsigned int unused = 0;
    Protocol3 v3(&unused, false);
    const DevId one(1, 0, 0, 0), two(2, 0, 0, 0);
    const quorl::conn_id_t a = first_client.link();
    const quorl::conn_id_t b = second_client.link();
    ASSERT_EQ(first_client.ask(a, v3.create_open_request(one, 0)),
              cat({long_header(255, one), words({1})}));
    // Opened on the first link only.
    const Bytes status = v3.create_cmd_request(one, 0, &gsts_code, 9);
    // Open state belongs to the link: the packet gets error 0xFFFB here although the device is
    // open on the first link, until this link sends an open of its own.
    EXPECT_EQ(second_client.ask(b, status), cat({long_header(250, one), words({0xFFFB})}));
    ASSERT_EQ(second_client.ask(b, v3.create_open_request(one, 0)),
              cat({long_header(255, one), words({1})}));
    ASSERT_EQ(second_client.ask(b, v3.create_open_request(two, 0)),
              cat({long_header(255, two), words({1})}));

    // Both links at once on one device, and the second on another device too; every
    // reply whole and on its own link.
    constexpr int rounds = 40;
    // 76 is the 72 identity bytes plus 4 for the result code. The packets are built before the
    // threads start, which then just read them.
    const Bytes identity_request = v3.create_cmd_request(one, 0, &ginf_code, 76);
    const Bytes other_device = v3.create_cmd_request(two, 0, &gsts_code, 9);
    int first_good = 0, second_good = 0;
    // Each thread has its own client, link and counter, so the counters need no lock. A reply that
    // does not come is an empty optional, compares unequal and is not counted.
    std::thread first([&] {
        for (int i = 0; i < rounds; ++i)
            first_good +=
                first_client.ask(a, identity_request) == command_reply(one, 0, sim_identity());
    });
    // Alternating two devices on one link would show a reply under the wrong device, since the
    // header carries the identity.
    std::thread second([&] {
        for (int i = 0; i < rounds; ++i) {
            second_good +=
                second_client.ask(b, status) == command_reply(one, 0, sim_status_fresh());
            second_good +=
                second_client.ask(b, other_device) == command_reply(two, 0, sim_status_fresh());
        }
    });
    // The counters may be read once both threads have ended; 40 rounds of two requests make 80
    // matches due on the second link.
    first.join();
    second.join();
    EXPECT_EQ(first_good, rounds);
    EXPECT_EQ(second_good, 2 * rounds);

    // Closing on one link leaves the other's open.
    ASSERT_EQ(first_client.ask(a, v3.create_close_request(one, 0)),
              cat({long_header(254, one), words({1})}));
    EXPECT_EQ(first_client.ask(a, status), cat({long_header(250, one), words({0xFFFB})}));
    EXPECT_EQ(second_client.ask(b, status), command_reply(one, 0, sim_status_fresh()));
}

TEST(OvraServerLinks, StopsOnSignalWithEveryLinkClosed) {
    // The signal ends the server, so each round starts a fresh one.
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ServerProcess server({"--simulate", "1"});
        RawClient client;
        unsigned int unused = 0;
        Protocol3 v3(&unused, false);
        const quorl::conn_id_t a = client.link();
        const quorl::conn_id_t b = client.link();
        // A version request needs no open device. Waiting for its reply on both links ensures the
        // server has taken up both before the signal, which the count of 2 below relies on.
        ASSERT_EQ(client.ask(a, v3.create_version_request(0)),
                  cat({long_header(251, DevId()), words({3})}));
        ASSERT_EQ(client.ask(b, v3.create_version_request(0)),
                  cat({long_header(251, DevId()), words({3})}));
        server.process().send_signal(signal);
        EXPECT_EQ(server.process().wait(10s), 0) << server.process().err();
        EXPECT_NE(server.process().out().find("2 links closed"), std::string::npos)
            << server.process().out();
    }
}

}  // namespace
