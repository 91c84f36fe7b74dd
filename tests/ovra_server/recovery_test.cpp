// A server killed under a connection and started again: the call in flight ends at once as
// a lost device, the calls while it is down fail at once too and write one log line for
// the whole run, and the handle works again once the server is back.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <korvex.h>
#include <tessik.h>

#include "bridge_limits.h"
#include "server_process.h"
#include "sim_process.h"
#include "zf_log.h"

using namespace ovra_test;

namespace {

using clock_type = std::chrono::steady_clock;

// The bridge library's log lines at warning level and above, counted while it lives.
class BridgeLines {
public:
    BridgeLines() { zf_log_set_output_v(ZF_LOG_PUT_MSG, this, on_line); }
    ~BridgeLines() { zf_log_set_output_v(ZF_LOG_PUT_STD, nullptr, zf_log_out_stderr_callback); }
    int count() const { return count_.load(); }

private:
    static void on_line(const zf_log_message* msg, void* self) {
        if (msg->lvl >= ZF_LOG_WARN) ++static_cast<BridgeLines*>(self)->count_;
    }
    std::atomic<int> count_{0};
};

std::unique_ptr<ServerProcess> start_server(const std::vector<std::string>& args) {
    return std::make_unique<ServerProcess>(args);
}

void kill_hard(std::unique_ptr<ServerProcess>& server) {
    server->process().send_signal(SIGKILL);
    ASSERT_TRUE(server->process().wait(5s).has_value());
    server.reset();
}

long long ms_since(clock_type::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

constexpr long long kReceiveWait = bridge_limits::RECEIVE_TIMEOUT_MS;

TEST(OvraRecovery, ACallInFlightWhenTheServerDiesEndsAtOnceAsALostDevice) {
    // The simulated instrument never answers "gsts", so the server is still waiting for it
    // when it is killed: only the link's end can end the call.
    testing_tools::SimProcess sim({"--udp", "127.0.0.1:0", "--fault", "gsts=lost"});
    auto server = start_server({"--device", "1=" + sim.uri()});
    int handle = tessik_open_device("ovra://127.0.0.1/1");
    ASSERT_GE(handle, 0);
    auto call = std::async(std::launch::async, [handle] {
        tessik_status_t status{};
        const int result = tessik_get_status(handle, &status);
        return std::make_pair(result, clock_type::now());
    });
    // Well inside both the server's wait for its device and the bridge's reply wait.
    std::this_thread::sleep_for(300ms);
    const clock_type::time_point killed = clock_type::now();
    kill_hard(server);
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    const auto [result, ended] = call.get();
    EXPECT_EQ(result, TESSIK_NO_DEVICE);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - killed).count(),
              kReceiveWait);
    tessik_close_device(&handle);
}

TEST(OvraRecovery, AHandleFailsWhileItsServerIsDownAndWorksAgainWhenItIsBack) {
    auto server = start_server({"--simulate", "1"});
    int handle = tessik_open_device("ovra://127.0.0.1/1");
    ASSERT_GE(handle, 0);
    tessik_status_t status{};
    ASSERT_EQ(tessik_get_status(handle, &status), TESSIK_OK);
    kill_hard(server);

    BridgeLines lines;
    // Each call while the server is down tries one new link, which the host refuses.
    constexpr int kCallsWhileDown = 20;
    for (int i = 0; i < kCallsWhileDown; ++i) {
        SCOPED_TRACE(i);
        const clock_type::time_point start = clock_type::now();
        EXPECT_EQ(tessik_get_status(handle, &status), TESSIK_NO_DEVICE);
        EXPECT_LT(ms_since(start), kReceiveWait);
    }
    EXPECT_EQ(lines.count(), 1) << "one line for the run of failures, not one a call";

    server = start_server({"--simulate", "1"});
    // The first call after the restart opens the link and the device again.
    EXPECT_EQ(tessik_get_status(handle, &status), TESSIK_OK);
    tessik_identity_information_t info{};
    EXPECT_EQ(tessik_get_identity_information(handle, &info), TESSIK_OK);
    EXPECT_EQ(tessik_close_device(&handle), TESSIK_OK);
}

// The same through the bridge's C API: the record's handle stays the same across the new
// link, the lost code is the connection's, and the close releases the new link.
TEST(OvraRecovery, TheBridgeHandleKeepsItsNameAcrossANewLink) {
    auto server = start_server({"--simulate", "1"});
    korvex_conn_t conn{};
    ASSERT_EQ(korvex_open_device_connection("ovra://127.0.0.1/1", &conn), 0u);
    const korvex_conn_t opened = conn;
    const Bytes gsts = device_request("gsts");
    unsigned char resp[4 + 5] = {};
    ASSERT_EQ(korvex_device_request_response(&conn, gsts.data(), 4, resp, sizeof resp), 0u);
    kill_hard(server);
    // The first call may find the link still registered and have its send refused (5);
    // from then on the link is known to be gone.
    const unsigned int first =
        korvex_device_request_response(&conn, gsts.data(), 4, resp, sizeof resp);
    EXPECT_TRUE(first == KORVEX_ERR_CONNECTION || first == KORVEX_ERR_SEND) << first;
    EXPECT_EQ(korvex_device_request_response(&conn, gsts.data(), 4, resp, sizeof resp),
              KORVEX_ERR_CONNECTION);
    server = start_server({"--simulate", "1"});
    std::memset(resp, 0xEE, sizeof resp);
    ASSERT_EQ(korvex_device_request_response(&conn, gsts.data(), 4, resp, sizeof resp), 0u);
    EXPECT_EQ(Bytes(resp, resp + 4), le_code(0));
    EXPECT_EQ(conn.conn_id, opened.conn_id);
    EXPECT_EQ(korvex_get_connection_protocol_version(&conn).major, opened.proto_ver.major);
    EXPECT_EQ(korvex_close_device_connection(&conn), 0u);
    // Closed: the handle names nothing any more.
    EXPECT_EQ(korvex_device_request_response(&conn, gsts.data(), 4, resp, sizeof resp),
              KORVEX_ERR_CONNECTION);
}

}  // namespace
