// The bridge library's C API against the real server: version negotiation, exchanges,
// enumeration and the server's version, the way tessik's ovra: devices will use them.
#include <string>

#include <gtest/gtest.h>

#include "korvex.h"
#include "server_process.h"
#include "sim_process.h"

using namespace ovra_test;

namespace {

// Sends one command and returns the whole buffer: 4 bytes for the device's code, then the payload.
// The library's own return value goes to result, so a failed exchange and a refusal by the device
// can be told apart. The 0xEE filling shows which bytes were left unwritten.
Bytes exchange(const korvex_conn_t& conn, const std::string& code, size_t response_payload,
               unsigned int& result) {
    Bytes response(response_payload + 4, 0xEE);
    result =
        korvex_device_request_response(&conn, reinterpret_cast<const unsigned char*>(code.data()),
                                       static_cast<unsigned int>(code.size()), response.data(),
                                       static_cast<unsigned int>(response.size()));
    return response;
}

TEST(OvraServerBridgeApi, OpensExchangesAndClosesInEveryBaseVersion) {
    // The server is given the simulator's address, so the simulator has to start first. Being
    // declared first, it is also destroyed last and outlives the server that talks to it.
    testing_tools::SimProcess sim({"--udp", "127.0.0.1:0"});
    ServerProcess server({"--simulate", "1", "--device", "0000000012340005000000A1=" + sim.uri()});
    for (const unsigned char base : {1, 2, 3}) {
        SCOPED_TRACE("base version " + std::to_string(base));
        // Has to come before the open, which starts its negotiation from this version.
        ASSERT_EQ(korvex_set_base_protocol_version({base, 0, 0}), 0u);
        for (const char* uri :
             {"ovra://127.0.0.1/1", "ovra://127.0.0.1/0000000012340005000000A1"}) {
            SCOPED_TRACE(uri);
            korvex_conn_t conn{};
            ASSERT_EQ(korvex_open_device_connection(uri, &conn), 0u);
            EXPECT_EQ(korvex_get_connection_protocol_version(&conn).major, base);
            // Starts as 1 so that a 0 afterwards must come from the call.
            unsigned int result = 1;
            EXPECT_EQ(exchange(conn, "gsts", 5, result), cat({le_code(0), sim_status_fresh()}));
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(exchange(conn, "ginf", 72, result), cat({le_code(0), sim_identity()}));
            EXPECT_EQ(result, 0u);
            // A selector both instruments refuse: the device's code, and no payload.
            const Bytes refused = exchange(conn, std::string("gaof\x07\x00", 6), 4, result);
            EXPECT_EQ(result, 0u);
            // The exchange itself succeeds with 0 although the device answers -3, and the 4
            // payload bytes keep their filling.
            EXPECT_EQ(refused, cat({le_code(-3), Bytes(4, 0xEE)}));
            EXPECT_EQ(korvex_close_device_connection(&conn), 0u);
        }
        korvex_conn_t unknown{};
        // No device 9 is offered, so the open fails and there is no connection to close.
        EXPECT_EQ(korvex_open_device_connection("ovra://127.0.0.1/9", &unknown), 65468u);
    }
}

TEST(OvraServerBridgeApi, ListsTheDevicesAndTellsTheVersion) {
    ServerProcess server({"--simulate", "1", "--simulate", "0000000012340005000000A1"});
    ASSERT_EQ(korvex_set_base_protocol_version({3, 0, 0}), 0u);
    char* list = nullptr;
    unsigned int count = 0;
    ASSERT_EQ(korvex_enumerate_adapter_devices("127.0.0.1", nullptr, &list, &count), 0u);
    ASSERT_EQ(count, 2u);
    // The list holds NUL-terminated URIs with one more NUL at the end. The short id 1 comes back
    // as 24 digits, so each URI has 41 characters and the list takes 2 * 42 + 1 = 85 bytes.
    const std::string expected = std::string("ovra://127.0.0.1/000000000000000000000001") + '\0' +
                                 "ovra://127.0.0.1/0000000012340005000000A1" + '\0' + '\0';
    // The explicit length makes the comparison run past the NULs inside the list.
    EXPECT_EQ(std::string(list, expected.size()), expected);
    // The library allocated the list, so its own function must release it, after the last read.
    korvex_free_enumerate_devices(list);
    korvex_version_t version{};
    ASSERT_EQ(korvex_get_server_last_protocol_version("127.0.0.1", &version), 0u);
    EXPECT_EQ(version.major, 3);
}

// A server that does not speak version 1 stays silent to it, as an older server would;
// the client's wait runs out once and it goes on to version 3.
TEST(OvraServerBridgeApi, NegotiatesPastAVersionTheServerDoesNotAnswer) {
    ServerProcess server({"--simulate", "1", "--versions", "2,3"});
    ASSERT_EQ(korvex_set_base_protocol_version({1, 0, 0}), 0u);
    korvex_conn_t conn{};
    ASSERT_EQ(korvex_open_device_connection("ovra://127.0.0.1/1", &conn), 0u);
    // The server speaks version 2 as well, but after the silence the client does not try that
    // first.
    EXPECT_EQ(korvex_get_connection_protocol_version(&conn).major, 3);
    unsigned int result = 1;
    EXPECT_EQ(exchange(conn, "gsts", 5, result), cat({le_code(0), sim_status_fresh()}));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(korvex_close_device_connection(&conn), 0u);
}

}  // namespace
