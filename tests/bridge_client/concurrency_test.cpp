// Two connections exchanging at the same time from two threads: every reply reaches only
// the connection whose link it came on. Two threads on one connection: each reads its own
// reply, however the server spaces them.
#include <chrono>
#include <thread>
#include <vector>

#include "link_fixture.h"

using namespace bridgetest;
using fake::Request;

namespace {

// One command naming its thread and round; true when the reply echoes it behind code 0.
bool echoed(korvex_conn_t& conn, int who, int round) {
    const unsigned char req[4] = {'t', static_cast<unsigned char>(who),
                                  static_cast<unsigned char>(round), 0};
    unsigned char resp[8] = {};
    const unsigned int code = korvex_device_request_response(&conn, req, 4, resp, sizeof resp);
    return code == 0 && Bytes(resp, resp + 8) == cat({fake::le32(0), Bytes(req, req + 4)});
}

TEST_F(BridgeTest, RepliesGoOnlyToTheirOwnConnection) {
    fake::FakeServer& server = serve();
    fake::understand(server, 3);
    ASSERT_EQ(korvex_set_base_protocol_version({3, 0, 0}), 0u);
    // The server holds a command until the other link has one too, then answers both, the
    // later first: both exchanges are always in flight together.
    std::mutex mutex;
    std::vector<Request> pending;
    quorl::Quorl& node = server.node();
    server.on(3, 3, [&](const Request& r) -> std::optional<Bytes> {
        std::lock_guard<std::mutex> lock(mutex);
        pending.push_back(r);
        if (pending.size() < 2) return std::nullopt;
        for (auto it = pending.rbegin(); it != pending.rend(); ++it)
            node.send_data(it->link, fake::command_reply(3, fake::device_of(3, it->bytes), 0,
                                                         fake::device_request(3, it->bytes)));
        pending.clear();
        return std::nullopt;
    });

    korvex_conn_t conns[2];
    ASSERT_EQ(korvex_open_device_connection("ovra://127.0.0.1/1", &conns[0]), 0u);
    ASSERT_EQ(korvex_open_device_connection("ovra://127.0.0.1/2", &conns[1]), 0u);
    const uint32_t first = conns[0].conn_id, second = conns[1].conn_id;  // packed: copies
    EXPECT_NE(first, second);

    constexpr int ROUNDS = 20;
    int failures[2] = {0, 0};
    auto run = [&](int who) {
        for (int round = 0; round < ROUNDS; ++round)
            if (!echoed(conns[who], who, round)) ++failures[who];
    };
    std::thread other(run, 1);
    run(0);
    other.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
    for (korvex_conn_t& conn : conns) EXPECT_EQ(korvex_close_device_connection(&conn), 0u);
}

TEST_F(BridgeTest, ThreadsSharingAConnectionEachReadTheirOwnReply) {
    fake::FakeServer& server = serve();
    fake::understand(server, 3);
    ASSERT_EQ(korvex_set_base_protocol_version({3, 0, 0}), 0u);
    // Each command is answered after a pause that differs from one to the next, so the
    // threads' requests and replies would cross if their exchanges overlapped.
    int answered = 0;
    server.on(3, 3, [&](const Request& r) -> std::optional<Bytes> {
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (answered++ % 4)));
        return fake::command_reply(3, fake::device_of(3, r.bytes), 0,
                                   fake::device_request(3, r.bytes));
    });
    korvex_conn_t conn;
    ASSERT_EQ(korvex_open_device_connection("ovra://127.0.0.1/1", &conn), 0u);

    constexpr int THREADS = 3, ROUNDS = 30;
    int failures[THREADS] = {};
    auto run = [&](int who) {
        for (int round = 0; round < ROUNDS; ++round)
            if (!echoed(conn, who, round)) ++failures[who];
    };
    std::vector<std::thread> others;
    for (int who = 1; who < THREADS; ++who) others.emplace_back(run, who);
    run(0);
    for (std::thread& t : others) t.join();
    for (int who = 0; who < THREADS; ++who) EXPECT_EQ(failures[who], 0) << "thread " << who;
    EXPECT_EQ(server.kinds().size(), 1u + THREADS * ROUNDS);
    EXPECT_EQ(korvex_close_device_connection(&conn), 0u);
}

}  // namespace
