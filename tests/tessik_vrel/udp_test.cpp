#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_clock.h"
#include "fake_socket.h"
#include "fake_udp_device.h"
#include "log_lines.h"
#include "vrel/framing.h"
#include "vrel/udp/port.h"
#include "vrel/udp/udp.h"
#include "vrel/vrel.h"

using tessik_test::FakeUdpDevice;
using tessik_test::framed;

namespace {

using Datagrams = std::vector<std::string>;

const uint8_t* bytes(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

// One exchange with a fake device that answers every request with answer.
struct UdpExchange : ::testing::Test {
    void open(FakeUdpDevice::Answer answer, FakeUdpDevice::Options options = {}) {
        fake = std::make_unique<FakeUdpDevice>(std::move(answer), std::move(options));
        device = vrel_device_udp_create("127.0.0.1", fake->port());
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override {
        if (device != nullptr) {
            EXPECT_EQ(vrel_device_udp_destroy(&device), VREL_OK);
        }
    }
    int send(const std::string& code, const std::string& payload, std::string& response) {
        const vrel_port_t port = {&vrel_udp_port_ops, device};
        return vrel_framing_send_request(
            &port, bytes(code), payload.empty() ? nullptr : bytes(payload),
            static_cast<uint8_t>(payload.size()),
            response.empty() ? nullptr : reinterpret_cast<uint8_t*>(&response[0]),
            static_cast<uint8_t>(response.size()));
    }
    // State the answers share lives here, so it outlives the device's thread.
    std::atomic<int> answered{0};
    std::unique_ptr<FakeUdpDevice> fake;
    vrel_device_udp_t* device = nullptr;
};

TEST_F(UdpExchange, AFullDatagramOfZeroPaddingBeforeTheAnswerIsAnAnswer) {
    open([](const std::string& c, const std::string&) {
        return Datagrams{std::string(VREL_UDP_MAX_DATAGRAM, '\0'),
                         framed(c, "\x01\x02\x03\x04\x05")};
    });
    std::string response(5, '\0');
    ASSERT_EQ(send("gsts", "", response), VREL_OK);
    EXPECT_EQ(response, "\x01\x02\x03\x04\x05");
}

TEST_F(UdpExchange, EachPartOfARequestIsOneDatagram) {
    open([](const std::string& c, const std::string&) {
        return Datagrams{framed(c, c == "gaof" ? "WXYZ" : "")};
    });
    std::string response(4, '\0');
    ASSERT_EQ(send("gaof", std::string("\x01\x02", 2), response), VREL_OK);
    EXPECT_EQ(response, "WXYZ");
    std::string none;
    ASSERT_EQ(send("rest", "", none), VREL_OK);
    std::string payload("\x01\x02", 2);
    EXPECT_EQ(fake->datagrams(),
              (Datagrams{"gaof", payload, tessik_test::crc_bytes(payload), "rest"}));
}

TEST_F(UdpExchange, AnswerSplitIntoManyDatagramsIsOneStream) {
    open([](const std::string& c, const std::string&) {
        Datagrams out{std::string(2, '\0')};
        for (char b : framed(c, "abcde")) out.emplace_back(1, b);
        return out;
    });
    std::string response(5, '\0');
    EXPECT_EQ(send("gsts", "", response), VREL_OK);
    EXPECT_EQ(response, "abcde");
}

TEST_F(UdpExchange, AnswerJoinedWithTheNextIsReadByTheNextExchange) {
    // The first answer carries the second one too; the device then says nothing more.
    open([this](const std::string& c, const std::string&) {
        if (answered++ > 0) return Datagrams{};
        return Datagrams{framed(c, "ab") + framed("gagn", "cd")};
    });
    std::string first(2, '\0');
    ASSERT_EQ(send("gagn", "", first), VREL_OK);
    std::string second(2, '\0');
    ASSERT_EQ(send("gagn", "", second), VREL_OK);
    EXPECT_EQ(first, "ab");
    EXPECT_EQ(second, "cd");
}

TEST_F(UdpExchange, ForeignSendersAreIgnored) {
    FakeUdpDevice::Options options;
    options.foreign_before_answer = framed("errv");
    open([](const std::string& c, const std::string&) { return Datagrams{framed(c, "ok")}; },
         options);
    std::string response(2, '\0');
    EXPECT_EQ(send("gagn", "", response), VREL_OK);
    EXPECT_EQ(response, "ok");
}

TEST_F(UdpExchange, ErrorAnswersGiveTheirResults) {
    open([](const std::string& c, const std::string&) {
        return Datagrams{c == "sagn" ? "errv" : "errd"};
    });
    std::string none;
    EXPECT_EQ(send("sagn", "xy", none), VREL_VALUE_ERROR);
    EXPECT_EQ(send("save", "", none), VREL_ERROR);
    // errd resynchronised: 64 zeroes went out as one datagram.
    EXPECT_EQ(fake->datagrams().back(), std::string(64, '\0'));
}

// A raw peer for the port layer: datagrams go straight to the device's socket.
struct UdpPort : ::testing::Test {
    void SetUp() override {
        peer = tessik_test::bound_socket("127.0.0.1");
        device = vrel_device_udp_create("127.0.0.1", tessik_test::port_of(peer));
        ASSERT_NE(device, nullptr);
        // Learn the device's own port from a datagram it sends.
        size_t one = 1;
        ASSERT_EQ(vrel_udp_port_write(&device->socket, bytes("?"), &one), VREL_OK);
        char c;
        socklen_t length = sizeof device_address;
        ASSERT_EQ(recvfrom(peer, &c, 1, 0, reinterpret_cast<sockaddr*>(&device_address), &length),
                  1);
    }
    void TearDown() override {
        if (device != nullptr) vrel_device_udp_destroy(&device);
        close(peer);
    }
    void send_from(int fd, const std::string& data) {
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&device_address),
               sizeof device_address);
    }
    int peer = -1;
    sockaddr_in device_address{};
    vrel_device_udp_t* device = nullptr;
};

TEST_F(UdpPort, DatagramOfTheLargestSizeIsTakenAndOneMoreIsRefused) {
    Capture capture;
    std::vector<uint8_t> out(VREL_UDP_MAX_DATAGRAM);
    send_from(peer, std::string(VREL_UDP_MAX_DATAGRAM, 'a'));
    size_t count = VREL_UDP_MAX_DATAGRAM;
    ASSERT_EQ(read_serial_wrapper(device, out.data(), &count), VREL_OK);
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string(VREL_UDP_MAX_DATAGRAM, 'a'));
    EXPECT_FALSE(tessik_test::logged(capture, "too many data received from socket", ZF_LOG_ERROR));

    send_from(peer, std::string(VREL_UDP_MAX_DATAGRAM + 1, 'b'));
    count = VREL_UDP_MAX_DATAGRAM;
    EXPECT_EQ(read_serial_wrapper(device, out.data(), &count), VREL_ERROR);
    EXPECT_TRUE(tessik_test::logged(capture, "too many data received from socket", ZF_LOG_ERROR));
}

TEST_F(UdpPort, EmptyDatagramIsZeroBytes) {
    send_from(peer, "");
    uint8_t room[16];
    vrel_udp_datagram_t slot = {room, sizeof room, 99};
    size_t taken = 0;
    EXPECT_EQ(vrel_read_udp_port_batch_within(&device->socket, &slot, 1, &taken, 1000), VREL_OK);
    EXPECT_EQ(taken, 1u);
    EXPECT_EQ(slot.length, 0u);
}

TEST_F(UdpPort, StreamReadTakesNothingUntilTheWholeBlockIsThere) {
    send_from(peer, "abcdefgh");
    uint8_t out[8] = {};
    size_t count = 1;
    ASSERT_EQ(read_serial_wrapper(device, out, &count), VREL_OK);
    count = 3;
    ASSERT_EQ(read_serial_wrapper(device, out + 1, &count), VREL_OK);
    count = 4;
    ASSERT_EQ(read_serial_wrapper(device, out + 4, &count), VREL_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), "abcdefgh");
}

// Waiting datagrams come out of one receive whole, each with its own length, in the
// order they came; a foreign one among them is dropped and the device's close up.
TEST_F(UdpPort, OneReceiveTakesTheWaitingDatagramsEachWhole) {
    int foreign = tessik_test::bound_socket("127.0.0.2");
    send_from(peer, "ab");
    send_from(foreign, "zz");
    send_from(peer, "");
    send_from(peer, "cde");
    send_from(peer, "fghij");
    close(foreign);
    // Loopback hands datagrams over as they are sent, unless the kernel puts it off.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    uint8_t rooms[VREL_UDP_DATAGRAMS_PER_RECEIVE][8];
    vrel_udp_datagram_t slots[VREL_UDP_DATAGRAMS_PER_RECEIVE];
    std::vector<std::string> got;
    size_t receives = 0;
    while (got.size() < 4 && receives < 4) {
        for (size_t i = 0; i < VREL_UDP_DATAGRAMS_PER_RECEIVE; ++i) slots[i] = {rooms[i], 8, 99};
        size_t taken = 0;
        ASSERT_EQ(vrel_read_udp_port_batch_within(&device->socket, slots,
                                                  VREL_UDP_DATAGRAMS_PER_RECEIVE, &taken, 1000),
                  VREL_OK);
        ++receives;
        ASSERT_GE(taken, 1u);
        ASSERT_LE(taken, size_t{VREL_UDP_DATAGRAMS_PER_RECEIVE});
        for (size_t i = 0; i < taken; ++i) {
            got.emplace_back(reinterpret_cast<char*>(slots[i].bytes), slots[i].length);
        }
    }
    EXPECT_EQ(got, (std::vector<std::string>{"ab", "", "cde", "fghij"}));
    // Four device datagrams and a foreign one: the first receive took three of them.
    EXPECT_EQ(receives, 2u);
}

// A datagram too long for its room is taken with its own length and no failure; the
// stream then refuses it in its turn, between the datagrams around it, as it would if
// each had come alone.
TEST_F(UdpPort, ADatagramTooLongAmongOthersFailsOnlyTheReadThatReachesIt) {
    Capture capture;
    send_from(peer, "ab");
    send_from(peer, std::string(VREL_UDP_MAX_DATAGRAM + 1, 'x'));
    send_from(peer, "cd");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint8_t out[2] = {};
    size_t count = 2;
    ASSERT_EQ(read_serial_wrapper(device, out, &count), VREL_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "ab");
    EXPECT_FALSE(tessik_test::logged(capture, "too many data received from socket", ZF_LOG_ERROR));
    count = 2;
    EXPECT_EQ(read_serial_wrapper(device, out, &count), VREL_ERROR);
    EXPECT_TRUE(tessik_test::logged(capture, "too many data received from socket", ZF_LOG_ERROR));
    count = 2;
    ASSERT_EQ(read_serial_wrapper(device, out, &count), VREL_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "cd");
}

// The 3-second wait is one deadline: datagrams from elsewhere do not extend it. They are
// all queued before the read, and each look at the clock finds it 100 ms later, so the
// wait passes on the fake clock while the loop works through them.
TEST_F(UdpPort, ForeignDatagramsDoNotProlongTheWait) {
    Capture capture;
    int foreign = tessik_test::bound_socket("127.0.0.2");
    for (int i = 0; i < 40; ++i) send_from(foreign, "gsts");
    close(foreign);
    uint8_t room[64];
    vrel_udp_datagram_t slot = {room, sizeof room, 0};
    size_t taken = 0;
    tessik_test::FakeClock clock;
    clock.advance_on_each_look(100);
    int result = vrel_read_udp_port_batch_within(&device->socket, &slot, 1, &taken,
                                                 VREL_UDP_RECEIVE_TIMEOUT_MS);
    clock.advance_on_each_look(0);
    EXPECT_EQ(result, VREL_TIMEOUT);
    EXPECT_GE(clock.elapsed_ms(), VREL_UDP_RECEIVE_TIMEOUT_MS - 50);
    EXPECT_LT(clock.elapsed_ms(), VREL_UDP_RECEIVE_TIMEOUT_MS + 700);
    EXPECT_EQ(tessik_test::count_message(capture,
                                         "unable to read socket, error " + std::to_string(EAGAIN)),
              1);
}

// A stream read over a fake socket, its waits passed on the fake clock.
struct UdpStream : ::testing::Test {
    void SetUp() override {
        device = vrel_device_udp_create("127.0.0.1", 9);
        ASSERT_NE(device, nullptr);
        socket.install(device);
    }
    void TearDown() override {
        if (device != nullptr) vrel_device_udp_destroy(&device);
        EXPECT_EQ(socket.closes, 1);
    }
    tessik_test::FakeClock clock;
    tessik_test::FakeSocket socket;
    vrel_device_udp_t* device = nullptr;
};

// Datagrams that add nothing to the stream do not restart the wait either, or a device
// sending empty ones would hold its lock for ever.
TEST_F(UdpStream, EmptyDatagramsDoNotProlongAStreamRead) {
    for (int i = 0; i < 80; ++i) socket.incoming.push_back({100, ""});
    uint8_t out[4];
    size_t count = sizeof out;
    EXPECT_EQ(read_serial_wrapper(device, out, &count), VREL_TIMEOUT);
    EXPECT_GE(clock.elapsed_ms(), VREL_UDP_RECEIVE_TIMEOUT_MS);
    EXPECT_LT(clock.elapsed_ms(), VREL_UDP_RECEIVE_TIMEOUT_MS + 700);
}

// Each datagram that brings bytes restarts the wait: an answer in slow pieces still arrives.
TEST_F(UdpStream, StreamReadWaitsAgainAfterEachPiece) {
    for (char c : std::string("abc")) socket.incoming.push_back({1200, std::string(1, c)});
    uint8_t out[3] = {};
    size_t count = sizeof out;
    EXPECT_EQ(read_serial_wrapper(device, out, &count), VREL_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), count), "abc");
    EXPECT_EQ(clock.elapsed_ms(), 3 * 1200);
}

// An answer whose datagrams are all waiting is read from one receive; a datagram that
// receive took and the stream did not need is the next read's, before the socket's.
TEST_F(UdpStream, DatagramsTakenTogetherAreReadInTheirTurn) {
    for (const char* piece : {"ab", "", "cde", "f", "g"}) socket.incoming.push_back({0, piece});
    socket.incoming.front().after_ms = 5;
    uint8_t out[8] = {};
    size_t count = 1;
    ASSERT_EQ(read_serial_wrapper(device, out, &count), VREL_OK);
    count = 4;
    ASSERT_EQ(read_serial_wrapper(device, out + 1, &count), VREL_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "abcde");
    EXPECT_EQ(socket.receives, 1);
    count = 1;
    ASSERT_EQ(read_serial_wrapper(device, out, &count), VREL_OK);
    EXPECT_EQ(out[0], 'f');
    EXPECT_EQ(socket.receives, 1);
    ASSERT_EQ(read_serial_wrapper(device, out, &count), VREL_OK);
    EXPECT_EQ(out[0], 'g');
    EXPECT_EQ(socket.receives, 2);
    EXPECT_EQ(clock.elapsed_ms(), 5);
}

// A datagram left in the slots by an earlier read restarts the wait when it is read,
// however long ago its receive was, as one left in the socket would.
TEST_F(UdpStream, ADatagramLeftFromAnEarlierReadRestartsTheWaitWhenRead) {
    socket.incoming.push_back({0, "a"});
    socket.incoming.push_back({0, "b"});
    uint8_t out[2] = {};
    size_t count = 1;
    ASSERT_EQ(read_serial_wrapper(device, out, &count), VREL_OK);
    vrel_clock()->sleep_ms(2 * VREL_UDP_RECEIVE_TIMEOUT_MS);
    socket.incoming.push_back({VREL_UDP_RECEIVE_TIMEOUT_MS - 1, "c"});
    count = 2;
    ASSERT_EQ(read_serial_wrapper(device, out, &count), VREL_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "bc");
    EXPECT_EQ(socket.receives, 2);
}

// A piece that comes after the wait is over is not waited for.
TEST_F(UdpStream, PieceLaterThanTheWaitTimesOut) {
    socket.incoming.push_back({1200, "a"});
    socket.incoming.push_back({VREL_UDP_RECEIVE_TIMEOUT_MS + 1, "b"});
    uint8_t out[2] = {};
    size_t count = sizeof out;
    EXPECT_EQ(read_serial_wrapper(device, out, &count), VREL_TIMEOUT);
    EXPECT_EQ(clock.elapsed_ms(), 1200 + VREL_UDP_RECEIVE_TIMEOUT_MS);
    // Nothing was taken: the byte that came waits for the next read.
    count = 1;
    EXPECT_EQ(read_serial_wrapper(device, out, &count), VREL_OK);
    EXPECT_EQ(out[0], 'a');
}

// The framing's writes go to the device's socket, one datagram each.
TEST_F(UdpStream, RequestGoesOutThroughTheDevicesSocket) {
    socket.incoming.push_back({0, tessik_test::framed("gagn", "ok")});
    const vrel_port_t port = {&vrel_udp_port_ops, device};
    std::string response(2, '\0');
    ASSERT_EQ(vrel_framing_send_request(&port, bytes("gagn"), nullptr, 0,
                                        reinterpret_cast<uint8_t*>(&response[0]), 2),
              VREL_OK);
    EXPECT_EQ(response, "ok");
    EXPECT_EQ(socket.written, (std::vector<std::string>{"gagn"}));
}

// The exchanges below run whole over the fake socket: their budgets pass on the fake clock.
struct Timeline {
    const char* name;
    std::vector<tessik_test::FakeSocket::Datagram> incoming;
    int result;
    int64_t min_ms;  // the exchange's time on the clock, at least and at most
    int64_t max_ms;
    std::vector<int> passed;  // what each timed-out read logs as passed, in order
    const char* message;
    int times;  // how often message is logged
};

void PrintTo(const Timeline& c, std::ostream* os) {
    *os << c.name;
}

class UdpTimeline : public UdpStream, public ::testing::WithParamInterface<Timeline> {
protected:
    int exchange(std::string& response) {
        const vrel_port_t port = {&vrel_udp_port_ops, device};
        return vrel_framing_send_request(&port, bytes("gsts"), nullptr, 0,
                                         reinterpret_cast<uint8_t*>(&response[0]),
                                         static_cast<uint8_t>(response.size()));
    }
};

// Each receive has its own 10 seconds; the zero bytes before an answer have 10 seconds in
// all; silence ends in a resynchronisation that tells a slow device from a lost one.
TEST_P(UdpTimeline, EndsAsItsBudgetsSay) {
    const Timeline& c = GetParam();
    Capture capture;
    socket.incoming.assign(c.incoming.begin(), c.incoming.end());
    std::string response(5, '#');
    EXPECT_EQ(exchange(response), c.result);
    EXPECT_GE(clock.elapsed_ms(), c.min_ms);
    EXPECT_LE(clock.elapsed_ms(), c.max_ms);
    EXPECT_EQ(response, c.result == VREL_OK ? std::string("\x01\x02\x03\x04\x05") : "#####");
    EXPECT_EQ(tessik_test::count_message(capture, c.message), c.times);
    // Each receive counts from its own start.
    std::vector<int> passed;
    for (const CapturedLine& line : capture.lines) {
        int ms = -1;
        if (std::sscanf(line.message.c_str(), "receive: passed %d msec, needed at least 10000 msec",
                        &ms) == 1)
            passed.push_back(ms);
    }
    EXPECT_EQ(passed, c.passed);
}

const std::string kZero(1, '\0');
const std::string kPayload = tessik_test::framed("gsts", "\x01\x02\x03\x04\x05").substr(4);

INSTANTIATE_TEST_SUITE_P(
    UdpStream, UdpTimeline,
    ::testing::Values(
        // The code after 6 s, the payload 8 s after that: two receives, each within its budget.
        Timeline{"code_at_6s_payload_8s_later",
                 {{6000, "gsts"}, {8000, kPayload}},
                 VREL_OK,
                 14000,
                 14000,
                 {3000, 6000, 3000, 6000},
                 "zerosync: started",
                 0},
        // A zero byte every 2.5 s: the fourth ends the zeroes' budget; the fifth answers the
        // resynchronisation.
        Timeline{"zero_every_2500ms",
                 std::vector<tessik_test::FakeSocket::Datagram>(8, {2500, kZero}),
                 VREL_TIMEOUT,
                 VREL_ZEROES_BUDGET_MS,
                 13000,
                 {},
                 "zerosync: completed",
                 1},
        // Silent until the resynchronisation, which it answers: four 3-second reads.
        Timeline{"silent_then_answers_sync",
                 {{12100, kZero}},
                 VREL_TIMEOUT,
                 12000,
                 12100,
                 {3000, 6000, 9000, 12000},
                 "zerosync: completed",
                 1},
        // Silent for good: the four reads, then four resynchronisation attempts of 3 s each.
        Timeline{"silent",
                 {},
                 VREL_NO_DEVICE,
                 24000,
                 24000,
                 {3000, 6000, 9000, 12000},
                 "receive: zerosync failed, nevermind",
                 1}),
    [](const ::testing::TestParamInfo<Timeline>& info) { return info.param.name; });

// A device that never answers: 10 seconds of 3-second reads, then a resynchronisation
// that it does answer.
TEST_F(UdpExchange, SilentDeviceTimesOut) {
    Capture capture;
    open([](const std::string&, const std::string&) { return Datagrams{}; });
    std::string response(5, '#');
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send("gsts", "", response), VREL_TIMEOUT);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(VREL_RECEIVE_BUDGET_MS -
                                              20));  // the wall clock counts whole ms
    EXPECT_LT(took, std::chrono::milliseconds(VREL_RECEIVE_BUDGET_MS +
                                              2 * VREL_UDP_RECEIVE_TIMEOUT_MS + 1000));
    EXPECT_EQ(response, "#####");
    EXPECT_EQ(tessik_test::count_message(capture, "receive: receive finally timed out"), 1);
    EXPECT_EQ(tessik_test::count_message(capture, "zerosync: completed"), 1);
}

}  // namespace
