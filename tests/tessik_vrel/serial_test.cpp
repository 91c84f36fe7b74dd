/*
 * Runs the serial transport against a pseudo-terminal, both through whole device exchanges and
 * through direct calls on the port. In an exchange the request call blocks until it has its
 * answer, so a second thread reads the request from the controlling side and writes the reply. The
 * direct tests pin down timing, line settings and locking, on which the exchanges rest. Failures
 * are checked by result code and, where the code alone is ambiguous, by the logged message.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "fake_udp_device.h"
#include "log_lines.h"
#include "vrel/framing.h"
#include "vrel/serial/port.h"
#include "vrel/vrel.h"

using tessik_test::framed;

namespace {

// The pointer is good only while the string lives. A temporary made in a call's arguments lasts
// until that call returns, which is long enough for a request.
const uint8_t* bytes(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

// A pseudo-terminal pair: the library opens the terminal side, the test plays the
// instrument on the controlling side.
struct Pty : ::testing::Test {
    void SetUp() override {
        char name[256];
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
    }
    void TearDown() override {
        // A descriptor of -1 is one that was never opened or that the test has already closed.
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    std::string uri() const { return "com://" + path; }

    // Reads what the library wrote, waiting up to timeout_ms for count bytes.
    std::string read_master(size_t count, int timeout_ms = 2000) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            // Polling in 20 ms slices brings the loop back to the deadline even when nothing
            // arrives.
            pollfd entry = {master, POLLIN, 0};
            if (poll(&entry, 1, 20) <= 0) continue;
            char buffer[512];
            // Capping the read at what is still wanted leaves later bytes in the terminal for the
            // next call.
            ssize_t n = read(master, buffer, std::min(sizeof buffer, count - got.size()));
            // A failed read ends the wait early, so the caller may get fewer bytes than it asked
            // for.
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    void write_master(const std::string& data) {
        // A failed assertion here leaves only this helper; the calling test or thread carries on.
        ASSERT_EQ(write(master, data.data(), data.size()), ssize_t(data.size()));
    }

    int master = -1;
    int slave = -1;
    std::string path;
};

TEST_F(Pty, ExchangeSendsTheExactBytesAndReadsTheAnswer) {
    vrel_device_t* device = vrel_device_create(uri().c_str());
    ASSERT_NE(device, nullptr);
    std::string request;
    std::thread instrument([&] {
        // Eight bytes are the whole request: four of code, two of payload and two of checksum.
        request = read_master(8);
        // The two zeroes ahead of the framed answer are padding that the receiver has to skip.
        write_master(std::string(2, '\0') + framed("gaof", "\x11\x22\x33\x44"));
    });
    uint8_t response[4] = {};
    const std::string payload("\x01\x02", 2);
    EXPECT_EQ(vrel_device_send_request(device, bytes("gaof"), bytes(payload), 2, response, 4),
              VREL_OK);
    // The other thread writes request without a lock, so it may be read only after the join.
    instrument.join();
    EXPECT_EQ(request, "gaof" + payload + tessik_test::crc_bytes(payload));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(response), 4), "\x11\x22\x33\x44");
    EXPECT_EQ(vrel_device_destroy(&device), VREL_OK);
}

TEST_F(Pty, ErrorAnswerOnTheLine) {
    vrel_device_t* device = vrel_device_create(uri().c_str());
    ASSERT_NE(device, nullptr);
    std::thread instrument([&] {
        // With no payload there is no checksum either: the request is just its four code bytes.
        read_master(4);
        write_master("errv");
    });
    EXPECT_EQ(vrel_device_send_request(device, bytes("save"), nullptr, 0, nullptr, 0),
              VREL_VALUE_ERROR);
    instrument.join();
    EXPECT_EQ(vrel_device_destroy(&device), VREL_OK);
}

TEST_F(Pty, PortHeldByAnotherOpenIsRefusedAtOnce) {
    vrel_device_t* first = vrel_device_create(uri().c_str());
    ASSERT_NE(first, nullptr);
    Capture capture;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vrel_device_create(uri().c_str()), nullptr);
    // The bound shows that the second open fails outright and does not wait for the lock to come
    // free.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(
        tessik_test::logged(capture, "unable to open locked port " + path + ": ", ZF_LOG_ERROR));
    EXPECT_EQ(vrel_device_destroy(&first), VREL_OK);
    // Closing released the lock.
    vrel_device_t* again = vrel_device_create(uri().c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(vrel_device_destroy(&again), VREL_OK);
}

TEST(Serial, MissingPortNamesItself) {
    Capture capture;
    vrel_serial_handle_t port = -1;
    EXPECT_EQ(vrel_serial_port_open("/dev/no-such-tty", &port), -1);
    EXPECT_TRUE(
        tessik_test::logged(capture, "unable to open port /dev/no-such-tty: ", ZF_LOG_ERROR));
}

TEST_F(Pty, VanishedPortIsNoDevice) {
    vrel_device_t* device = vrel_device_create(uri().c_str());
    ASSERT_NE(device, nullptr);
    close(slave);
    // Marking each side as closed keeps TearDown from closing the same number twice, when it might
    // already belong to another file. The library still holds its own descriptor of the terminal,
    // and its write fails with EIO once the controlling side is gone.
    slave = -1;
    close(master);
    master = -1;
    Capture capture;
    EXPECT_EQ(vrel_device_send_request(device, bytes("gsts"), nullptr, 0, nullptr, 0),
              VREL_NO_DEVICE);
    EXPECT_TRUE(tessik_test::logged(
        capture, "serial port write failed: " + std::generic_category().message(EIO),
        ZF_LOG_ERROR));
    vrel_device_destroy(&device);
}

TEST_F(Pty, ReadReturnsQueuedBytesAtOnceAndNothingAfterHalfASecond) {
    vrel_serial_handle_t port = -1;
    ASSERT_EQ(vrel_serial_port_open(path.c_str(), &port), 0);
    uint8_t room[16];
    size_t count = sizeof room;
    auto start = std::chrono::steady_clock::now();
    // Silence is not an error at this level: the read succeeds with a count of 0, and the half
    // second comes from the line's VTIME setting.
    ASSERT_EQ(vrel_read_serial_port(port, room, &count), VREL_OK);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(count, 0u);
    EXPECT_GE(took, std::chrono::milliseconds(400));
    EXPECT_LT(took, std::chrono::milliseconds(1500));

    write_master("abc");
    pollfd queued{static_cast<int>(port), POLLIN, 0};
    ASSERT_EQ(poll(&queued, 1, 2000), 1);  // the bytes have crossed the terminal
    // The count is room on entry and bytes read on return. The silent read left 0 in it, so it
    // must be set again.
    count = sizeof room;
    start = std::chrono::steady_clock::now();
    ASSERT_EQ(vrel_read_serial_port(port, room, &count), VREL_OK);
    // Three bytes do not fill the room of sixteen; a read that waited for more would take about
    // half a second and miss this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(room), count), "abc");
    EXPECT_EQ(vrel_serial_port_close(port), VREL_OK);
}

TEST_F(Pty, LineSettingsAreRaw115200EightDataTwoStop) {
    vrel_serial_handle_t port = -1;
    ASSERT_EQ(vrel_serial_port_open(path.c_str(), &port), 0);
    termios attrs{};
    ASSERT_EQ(tcgetattr(static_cast<int>(port), &attrs), 0);
    EXPECT_EQ(cfgetispeed(&attrs), speed_t{B115200});
    EXPECT_EQ(cfgetospeed(&attrs), speed_t{B115200});
    EXPECT_EQ(attrs.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_TRUE(attrs.c_cflag & CSTOPB);
    EXPECT_FALSE(attrs.c_cflag & PARENB);
    EXPECT_FALSE(attrs.c_lflag & ICANON);
    // Answers are binary, so no byte may be treated as control. With IXON the 0x11 in the first
    // exchange's answer would be swallowed as a restart character, and ICRNL would turn 0x0D into
    // 0x0A.
    EXPECT_FALSE(attrs.c_iflag & (IXON | ICRNL));
    EXPECT_FALSE(attrs.c_oflag & OPOST);
    // VMIN 0 with VTIME 5 makes a read return as soon as there is any byte, or empty after five
    // tenths of a second.
    EXPECT_EQ(attrs.c_cc[VMIN], 0);
    EXPECT_EQ(attrs.c_cc[VTIME], 5);
    // The port has to be in blocking mode, since a non-blocking read would return at once and
    // ignore VTIME.
    EXPECT_EQ(fcntl(static_cast<int>(port), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(vrel_serial_port_close(port), VREL_OK);
}

// Nobody reads the line: once its queue is full the write gives up after 500 ms.
TEST_F(Pty, BlockedOutputIsResourceBusy) {
    vrel_serial_handle_t port = -1;
    ASSERT_EQ(vrel_serial_port_open(path.c_str(), &port), 0);
    Capture capture;
    const uint8_t byte = 'x';
    int result = VREL_OK;
    // The loop normally ends at the first write that fails; the limit only stops it from running
    // for ever if the queue never fills.
    for (int i = 0; i < 1000000 && result == VREL_OK; ++i) {
        size_t one = 1;
        result = vrel_serial_port_write(port, &byte, &one);
    }
    // A vanished port gives the same result code, so the message checked below is what tells a
    // full queue from a lost device.
    EXPECT_EQ(result, VREL_NO_DEVICE);
    EXPECT_TRUE(
        tessik_test::logged(capture, "serial port write failed: resource busy", ZF_LOG_ERROR));
    vrel_serial_port_close(port);
}

// A silent line: 500 ms reads until the budget is spent, then the instrument answers the
// resynchronisation with a zero.
TEST_F(Pty, SilentDeviceTimesOut) {
    vrel_device_t* device = vrel_device_create(uri().c_str());
    ASSERT_NE(device, nullptr);
    std::thread instrument([&] {
        read_master(4);
        // The resynchronisation is 64 zeroes and starts only after the receive budget is spent.
        // The default two seconds would run out first, and the zero would then arrive while the
        // request was still waiting for its answer.
        read_master(64, 15000);
        write_master(std::string(1, '\0'));
    });
    Capture capture;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vrel_device_send_request(device, bytes("gsts"), nullptr, 0, nullptr, 0),
              VREL_TIMEOUT);
    // The 20 ms of slack allows for a clock that counts whole milliseconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(VREL_RECEIVE_BUDGET_MS - 20));
    instrument.join();
    // No such message means that the silent reads each lasted their time and did not return early
    // and spin.
    EXPECT_EQ(tessik_test::count_message(capture, "receive: timed out too fast, wait a little"), 0);
    EXPECT_EQ(tessik_test::count_message(capture, "zerosync: got a zero, done"), 1);
    EXPECT_EQ(vrel_device_destroy(&device), VREL_OK);
}

}  // namespace
