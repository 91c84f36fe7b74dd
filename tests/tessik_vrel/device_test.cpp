#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_udp_device.h"
#include "log_lines.h"
#include "vrel/synchronizer.h"
#include "vrel/vrel.h"

using tessik_test::FakeUdpDevice;
using tessik_test::framed;

namespace {

const uint8_t* code(const char* text) {
    return reinterpret_cast<const uint8_t*>(text);
}

// A URI that creation must turn down, with the exact text it must log at error level.
struct Refused {
    const char* uri;
    const char* message;
};

// GoogleTest finds this by argument type; a failed case then shows its URI instead of the struct's
// raw bytes.
void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.uri;
}

class DeviceCreate : public ::testing::TestWithParam<Refused> {};

TEST_P(DeviceCreate, RefusesWithItsMessage) {
    Capture capture;
    EXPECT_EQ(vrel_device_create(GetParam().uri), nullptr);
    EXPECT_TRUE(tessik_test::logged(capture, GetParam().message, ZF_LOG_ERROR)) << GetParam().uri;
}

// The message tells how far each URI got: a port of x already fails as a URI, while -5 gets as far
// as the UDP device and fails there.
INSTANTIATE_TEST_SUITE_P(
    Device, DeviceCreate,
    ::testing::Values(Refused{"no colon here", "unknown device URI no colon here"},
                      Refused{"udp://10.0.0.1:x", "unknown device URI udp://10.0.0.1:x"},
                      Refused{"tcp://127.0.0.1:5000", "unknown device type"},
                      Refused{"udp://127.0.0.1:1024/", "failed to create udp device"},
                      Refused{"udp://127.0.0.1:-5", "failed to create udp device"},
                      // Its low 16 bits would name another port (34463).
                      Refused{"udp://127.0.0.1:99999", "invalid port 99999"},
                      Refused{"udp://localhost:5000", "failed to create udp device"},
                      Refused{"udp://127.0.0.1.5:5000", "failed to create udp device"},
                      Refused{"com:", "failed to create serial device"},
                      Refused{"com:///dev/no-such-port", "failed to create serial device"},
                      Refused{"OVRA:0123456789abcdef01234567", "failed to create ovra device"}));

// A URI reaches log lines cut and escaped: a long one does not fill the log, bytes that a
// terminal would act on arrive as text.
TEST(Device, RefusedUrisAreLoggedCutAndEscaped) {
    struct Case {
        std::string uri;
        std::string message;
    };
    const std::string long_uri(1 << 20, 'x');
    const std::vector<Case> cases = {
        {long_uri, "unknown device URI " + std::string(200, 'x') + "..."},
        {"no\x1b[31mcolon\\", "unknown device URI no\\x1B[31mcolon\\x5C"},
        {"\xff\xfe", "unknown device URI \\xFF\\xFE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Capture capture;
        EXPECT_EQ(vrel_device_create(c.uri.c_str()), nullptr);
        EXPECT_TRUE(tessik_test::logged(capture, c.message, ZF_LOG_ERROR));
        for (const auto& line : capture.lines) EXPECT_LT(line.message.size(), 1000u);
    }
}

TEST(Device, NullDeviceIsNoDevice) {
    EXPECT_EQ(vrel_device_send_request(nullptr, code("gsts"), nullptr, 0, nullptr, 0),
              VREL_NO_DEVICE);
    vrel_device_t* device = nullptr;
    EXPECT_EQ(vrel_device_destroy(&device), VREL_NO_DEVICE);
}

TEST(Device, SchemeCaseDoesNotMatterAndDestroyClearsThePointer) {
    FakeUdpDevice fake(tessik_test::accept_code);
    std::string uri = fake.uri();
    uri.replace(0, 3, "UdP");
    // The blanks in front must be skipped too; the request below shows that the URI still led to
    // the fake's port.
    vrel_device_t* device = vrel_device_create(("  " + uri).c_str());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(vrel_device_send_request(device, code("rest"), nullptr, 0, nullptr, 0), VREL_OK);
    EXPECT_EQ(vrel_device_destroy(&device), VREL_OK);
    EXPECT_EQ(device, nullptr);
}

// The fake waits 150 ms before each answer and then polls its socket: a second request sent in
// that time would be waiting there and set overlap_seen.
TEST(Device, ExchangesWithOneDeviceNeverOverlap) {
    FakeUdpDevice::Options options;
    options.answer_delay_ms = 150;
    FakeUdpDevice fake(tessik_test::accept_code, options);
    vrel_device_t* device = vrel_device_create(fake.uri().c_str());
    ASSERT_NE(device, nullptr);
    int results[2] = {1, 1};
    std::thread first([&] {
        results[0] = vrel_device_send_request(device, code("rest"), nullptr, 0, nullptr, 0);
    });
    std::thread second([&] {
        results[1] = vrel_device_send_request(device, code("rerr"), nullptr, 0, nullptr, 0);
    });
    first.join();
    second.join();
    EXPECT_EQ(results[0], VREL_OK);
    EXPECT_EQ(results[1], VREL_OK);
    EXPECT_EQ(fake.codes().size(), 2u);
    EXPECT_FALSE(fake.overlap_seen);
    EXPECT_EQ(vrel_device_destroy(&device), VREL_OK);
}

TEST(Device, DestroyWaitsForARunningExchange) {
    FakeUdpDevice::Options options;
    options.answer_delay_ms = 300;
    FakeUdpDevice fake(tessik_test::accept_code, options);
    vrel_device_t* device = vrel_device_create(fake.uri().c_str());
    ASSERT_NE(device, nullptr);
    int result = 1;
    std::thread exchange(
        [&] { result = vrel_device_send_request(device, code("rest"), nullptr, 0, nullptr, 0); });
    // Let the exchange take the lock before destroy asks for it.
    for (int i = 0; i < 200 && fake.datagrams().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Destroy clears the pointer it is given, and the exchange thread reads device by reference,
    // so destroy gets a copy.
    vrel_device_t* doomed = device;
    // Timing starts once the fake has seen the request, up to a poll step late, so 200 ms leaves
    // slack below the 300 ms delay.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vrel_device_destroy(&doomed), VREL_OK);
    // The device answers 300 ms after the request; destroy had to wait for that.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    exchange.join();
    EXPECT_EQ(result, VREL_OK);
}

TEST(Synchronizer, CountsTheCreationAndEachHolder) {
    vrel_synchronizer_t* lock = vrel_syncronizer_create();
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->acquire_counter, 1);
    ASSERT_EQ(vrel_synchronizer_acquire(lock), 0);
    EXPECT_EQ(lock->acquire_counter, 2);
    EXPECT_FALSE(lock->mutex.try_lock());
    EXPECT_EQ(vrel_synchronizer_release(lock), 0);
    EXPECT_EQ(lock->acquire_counter, 1);
    // The creation still counts as one, so giving up the hold must not mark the lock released.
    EXPECT_FALSE(lock->released);
    EXPECT_EQ(vrel_synchronizer_destroy(lock), 0);
}

}  // namespace
