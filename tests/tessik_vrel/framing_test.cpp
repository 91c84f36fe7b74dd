/*
 * Exercises the request and answer framing over an in-memory port, together with the CRC and the
 * zero-byte resynchronisation. A test scripts the reads and results of a FakePort before calling
 * send, because the whole exchange runs inside that call; it then compares the result, the
 * response buffer, the bytes written and the captured log lines. Tests that would use up budgets
 * of several seconds install a FakeClock first, which the port's own sleeps then advance. The
 * parameterised groups hold one case per row: a struct carries the script and the expected
 * outcome, and its name becomes the test's name.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "fake_clock.h"
#include "fake_port.h"
#include "fake_udp_device.h"
#include "log_lines.h"
#include "vrel/crc16.h"
#include "vrel/framing.h"
#include "vrel/udp/port.h"
#include "vrel/vrel.h"

using tessik_test::FakePort;
using tessik_test::framed;

namespace {

// The pointer is into text itself, so it holds only while that string lives; a literal passed here
// becomes a temporary that lasts to the end of the full expression, long enough for the call it is
// an argument of.
const uint8_t* bytes(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

struct Exchange {
    int result;
    std::string response;
};

// Sends code with payload and expects response_length bytes back; the response buffer
// starts filled with '#' so that an untouched buffer shows.
Exchange send(FakePort& fake, const std::string& code, const std::string& payload,
              uint8_t response_length) {
    std::string response(response_length, '#');
    vrel_port_t port = fake.port();
    // An empty payload or response goes in as a null pointer with length 0, the pairing the
    // framing accepts; a null pointer with a nonzero length is refused. Both lengths are single
    // bytes, so a payload here must stay within 255 bytes.
    int result = vrel_framing_send_request(
        &port, bytes(code), payload.empty() ? nullptr : bytes(payload),
        static_cast<uint8_t>(payload.size()),
        response_length ? reinterpret_cast<uint8_t*>(&response[0]) : nullptr, response_length);
    return {result, response};
}

TEST(Crc16, MatchesTheModbusCheckValueAndStartValue) {
    EXPECT_EQ(vrel_crc16_modbus(bytes("123456789"), 9), 0x4B37);
    // With no bytes to mix in, the result is the untouched start value, and the null pointer must
    // not be read.
    EXPECT_EQ(vrel_crc16_modbus(nullptr, 0), 0xFFFF);
    // Both bytes have their top bit set, so a table index or shift that treated them as signed
    // would show. The two CRC functions must agree on them.
    const uint8_t high[] = {0xFF, 0x80};
    EXPECT_EQ(vrel_crc16_modbus(high, 2), get_crc(high, 2));
    // Every byte value, against the bit-by-bit definition (reflected 0x8005).
    for (unsigned value = 0; value < 256; ++value) {
        // The leading 0x5A moves the register off its start value. Its low byte is then the same
        // in each round, so combining it with the 256 values yields all 256 low-byte patterns.
        const uint8_t one[] = {0x5A, static_cast<uint8_t>(value)};
        uint16_t expected = 0xFFFF;
        for (uint8_t byte : one) {
            expected ^= byte;
            // The register shifts right, low bit first, so the polynomial is used with its bits
            // reversed: 0x8005 becomes 0xA001.
            for (int bit = 0; bit < 8; ++bit)
                expected = (expected & 1u) ? static_cast<uint16_t>((expected >> 1) ^ 0xA001u)
                                           : static_cast<uint16_t>(expected >> 1);
        }
        EXPECT_EQ(vrel_crc16_modbus(one, 2), expected) << value;
    }
}

TEST(Framing, RequestWithoutPayloadIsTheCodeAloneAndAnswerSkipsZeroes) {
    FakePort fake;
    fake.reads = {std::string(3, '\0') + framed("gsts", "\x01\x02\x03\x04\x05")};
    Exchange e = send(fake, "gsts", "", 5);
    EXPECT_EQ(e.result, VREL_OK);
    EXPECT_EQ(fake.written, "gsts");
    EXPECT_EQ(e.response, "\x01\x02\x03\x04\x05");
    EXPECT_EQ(fake.flushes, 0);
}

TEST(Framing, RequestWithPayloadCarriesItsCrcLowByteFirst) {
    FakePort fake;
    fake.reads = {"sagn"};
    Exchange e = send(fake, "sagn", "\x01\x02", 0);
    EXPECT_EQ(e.result, VREL_OK);
    uint16_t crc = vrel_crc16_modbus(bytes("\x01\x02"), 2);
    EXPECT_EQ(fake.written, std::string("sagn\x01\x02") + char(crc & 0xFF) + char(crc >> 8));
}

TEST(Framing, ResponseLengthZeroReadsNoCrc) {
    FakePort fake;
    fake.reads = {"rest", "left over"};
    EXPECT_EQ(send(fake, "rest", "", 0).result, VREL_OK);
    // The fake drops an entry once it is used up, so one remaining entry means "rest" was
    // consumed; its full text below shows that no CRC bytes were taken from the next one.
    ASSERT_EQ(fake.reads.size(), 1u);
    EXPECT_EQ(fake.reads.front(), "left over");
}

TEST(Framing, AnswerSplitIntoSingleBytesIsAssembled) {
    FakePort fake;
    std::string answer = framed("gaof", "\x10\x20\x30\x40");
    for (char c : answer) fake.reads.push_back(std::string(1, c));
    // The length is given because the payload ends in a zero byte; built from the bare literal,
    // the string would stop after \x01.
    Exchange e = send(fake, "gaof", std::string("\x01\x00", 2), 4);
    EXPECT_EQ(e.result, VREL_OK);
    EXPECT_EQ(e.response, "\x10\x20\x30\x40");
}

// Each rejected answer: its result, whether it resynchronises, and the caller's buffer
// left as it was.
struct Rejected {
    const char* name;
    std::string answer;
    int result;
    bool resyncs;
    // Null when the case has no log line to check.
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const Rejected& c, std::ostream* os) {
    *os << c.name;
}

class RejectedAnswer : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedAnswer, GivesItsResult) {
    const Rejected& c = GetParam();
    Capture capture;
    FakePort fake;
    fake.reads = {c.answer};
    Exchange e = send(fake, "gsts", "", 5);
    EXPECT_EQ(e.result, c.result);
    EXPECT_EQ(e.response, "#####");
    // A resynchronisation is recognised by its block of zeroes among the written bytes. The
    // request "gsts" has no zeroes of its own, so it cannot be mistaken for one.
    EXPECT_EQ(fake.written.find(fake.sync_zeroes()) != std::string::npos, c.resyncs);
    EXPECT_GE(fake.flushes, 1);
    if (c.message) {
        EXPECT_EQ(tessik_test::count_message(capture, c.message), 1);
    }
}

// The bad_crc answer is 4 bytes of code, 5 of payload and 2 zero bytes where the CRC belongs,
// hence the explicit 11: the literal's zero bytes would otherwise cut it short. Of the four, only
// errv leaves the stream in step and needs no resynchronisation.
INSTANTIATE_TEST_SUITE_P(
    Framing, RejectedAnswer,
    ::testing::Values(Rejected{"errv", "errv", VREL_VALUE_ERROR, false, "Response 'errv' received"},
                      Rejected{"errd", "errd", VREL_ERROR, true, "Response 'errd' received"},
                      Rejected{"foreign", "ginf", VREL_ERROR, true, nullptr},
                      Rejected{"bad_crc", std::string("gsts\x01\x02\x03\x04\x05\x00\x00", 11),
                               VREL_ERROR, true, "response CRC mismatch"}),
    [](const ::testing::TestParamInfo<Rejected>& info) { return info.param.name; });

TEST(Framing, LengthWithoutItsBufferFailsBeforeAnyTraffic) {
    Capture capture;
    FakePort fake;
    vrel_port_t port = fake.port();
    uint8_t response[4];
    EXPECT_EQ(vrel_framing_send_request(&port, bytes("gaof"), nullptr, 2, response, 4), VREL_ERROR);
    EXPECT_EQ(vrel_framing_send_request(&port, bytes("gsts"), nullptr, 0, nullptr, 5), VREL_ERROR);
    // Both calls must be refused before the code is sent, or a device would be left waiting for a
    // payload or answering into nothing.
    EXPECT_EQ(fake.written, "");
    EXPECT_EQ(tessik_test::count_message(capture, "can't read from an empty buffer"), 1);
    EXPECT_EQ(tessik_test::count_message(capture, "can't write to empty buffer"), 1);
}

TEST(Framing, AUdpDatagramOfZeroPaddingBeforeTheAnswerIsSkipped) {
    FakePort fake;
    fake.reads = {std::string(VREL_UDP_MAX_DATAGRAM, '\0') + "rest"};
    EXPECT_EQ(send(fake, "rest", "", 0).result, VREL_OK);
}

// The zero bytes before an answer have one budget for all of them: neither a flood of them
// nor a trickle, each zero well within a receive's own budget, keeps the device, and its
// lock, past it.
struct Zeroes {
    const char* name;
    size_t count;
    int ms_per_zero;
};

void PrintTo(const Zeroes& c, std::ostream* os) {
    *os << c.name;
}

class ZeroesOnly : public ::testing::TestWithParam<Zeroes> {};

TEST_P(ZeroesOnly, EndTheExchangeAtTheBudget) {
    const Zeroes& c = GetParam();
    tessik_test::FakeClock clock;
    Capture capture;
    FakePort fake;
    fake.reads = {std::string(c.count, '\0')};
    fake.ms_per_read = c.ms_per_zero;
    EXPECT_EQ(send(fake, "rest", "", 0).result, VREL_TIMEOUT);
    EXPECT_GE(clock.elapsed_ms(), VREL_ZEROES_BUDGET_MS);
    // One read's time is allowed beyond the budget: with a 10000 ms budget, the trickle must end
    // by 12500 ms.
    EXPECT_LE(clock.elapsed_ms(), VREL_ZEROES_BUDGET_MS + c.ms_per_zero);
    ASSERT_FALSE(fake.reads.empty());  // it stopped reading, not ran out
    EXPECT_TRUE(tessik_test::logged(capture, "receive: receive finally timed out", ZF_LOG_ERROR));
}

// The flood offers 100000 zeroes at 1 ms a read, far more than the budget can take one by one. The
// trickle's 2500 ms a zero reaches 10000 ms with the fourth.
INSTANTIATE_TEST_SUITE_P(Framing, ZeroesOnly,
                         ::testing::Values(Zeroes{"flood", 100000, 1},
                                           Zeroes{"trickle", 100, 2500}),
                         [](const ::testing::TestParamInfo<Zeroes>& info) {
                             return info.param.name;
                         });

// A failed write or read, and how the flush that follows decides the result.
struct PortFailure {
    const char* name;
    int write_result;
    size_t write_limit;
    int read_result;
    int flush_result;
    int expected;
};

void PrintTo(const PortFailure& c, std::ostream* os) {
    *os << c.name;
}

class PortFailures : public ::testing::TestWithParam<PortFailure> {};

TEST_P(PortFailures, MapToTheirResult) {
    const PortFailure& c = GetParam();
    FakePort fake;
    fake.write_result = c.write_result;
    fake.write_limit = c.write_limit;
    fake.read_result = c.read_result;
    fake.flush_result = c.flush_result;
    // A good answer is always ready, so a result other than VREL_OK comes from the failure the row
    // sets.
    fake.reads = {"gsts"};
    EXPECT_EQ(send(fake, "gsts", "", 0).result, c.expected);
}

// The flush_gone rows differ from their neighbours only in the flush result, and VREL_NO_DEVICE
// from the flush replaces the earlier error or timeout. In short_writes the port takes 1 byte per
// call, so "gsts" needs four writes and still succeeds; with a limit of 0 the writes report
// success without progress, which ends as a timeout.
INSTANTIATE_TEST_SUITE_P(
    Framing, PortFailures,
    ::testing::Values(
        PortFailure{"write_gone", VREL_NO_DEVICE, 1 << 20, VREL_OK, VREL_OK, VREL_NO_DEVICE},
        PortFailure{"write_error", VREL_ERROR, 1 << 20, VREL_OK, VREL_OK, VREL_ERROR},
        PortFailure{"write_error_flush_gone", VREL_ERROR, 1 << 20, VREL_OK, VREL_NO_DEVICE,
                    VREL_NO_DEVICE},
        PortFailure{"write_takes_nothing", VREL_OK, 0, VREL_OK, VREL_OK, VREL_TIMEOUT},
        PortFailure{"write_takes_nothing_flush_gone", VREL_OK, 0, VREL_OK, VREL_NO_DEVICE,
                    VREL_NO_DEVICE},
        PortFailure{"short_writes", VREL_OK, 1, VREL_OK, VREL_OK, VREL_OK},
        PortFailure{"read_gone", VREL_OK, 1 << 20, VREL_NO_DEVICE, VREL_OK, VREL_NO_DEVICE},
        PortFailure{"read_error", VREL_OK, 1 << 20, VREL_ERROR, VREL_OK, VREL_ERROR},
        PortFailure{"read_error_flush_gone", VREL_OK, 1 << 20, VREL_ERROR, VREL_NO_DEVICE,
                    VREL_NO_DEVICE}),
    [](const ::testing::TestParamInfo<PortFailure>& info) { return info.param.name; });

TEST(Framing, ATimeOutWithin200MillisecondsWaitsBeforeTheRetry) {
    Capture capture;
    FakePort fake;
    // The empty entry is a silent read that returns at once, well under 200 ms; the next read
    // finds the answer.
    fake.reads = {"", "rest"};
    // No fake clock is installed here, so the 200 ms really pass and the steady clock can measure
    // them.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send(fake, "rest", "", 0).result, VREL_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(tessik_test::count_message(capture, "receive: timed out too fast, wait a little"), 1);
    // The retry came at once, so the time it reports is under the 200 ms.
    int passed = -1;
    // sscanf leaves passed alone on lines that do not match, so it stays -1, and the check below
    // fails, if the message was not logged.
    for (const CapturedLine& line : capture.lines) {
        std::sscanf(line.message.c_str(), "receive: passed %d msec, needed at least 10000 msec",
                    &passed);
    }
    EXPECT_GE(passed, 0);
    EXPECT_LT(passed, 200);
}

TEST(Zerosync, SucceedsOnTheFirstZeroAndFailsAfterFourAttempts) {
    FakePort answered;
    answered.reads = {"xyz"};  // stale bytes before the device's zero
    // With the automatic answer on, the fake would put its zero ahead of "xyz" and the stale bytes
    // would not be tried.
    answered.answer_sync = false;
    answered.reads.push_back(std::string(1, '\0'));
    vrel_port_t port = answered.port();
    EXPECT_EQ(zerosync(&port), 0);
    EXPECT_EQ(answered.written, answered.sync_zeroes());

    Capture capture;
    FakePort lost;
    lost.answer_sync = false;
    // 64 bytes for each of the 4 attempts, 256 in all and none of them zero, so bytes do arrive
    // but no attempt can succeed.
    lost.reads = {std::string(VREL_SYNC_ZEROES * VREL_SYNC_ATTEMPTS, 'x')};
    port = lost.port();
    EXPECT_EQ(zerosync(&port), 1);
    EXPECT_EQ(lost.written.size(), size_t{VREL_SYNC_ZEROES * VREL_SYNC_ATTEMPTS});
    EXPECT_TRUE(tessik_test::logged(
        capture, "zerosync: synchronization attempts failed, device is lost", ZF_LOG_ERROR));
}

// A silent device: the whole 10-second budget, then the resynchronisation decides.
struct Silence {
    const char* name;
    bool answers_sync;
    int result;
    const char* last_message;
};

void PrintTo(const Silence& c, std::ostream* os) {
    *os << c.name;
}

class SilentDevice : public ::testing::TestWithParam<Silence> {};

TEST_P(SilentDevice, TimesOutAfterTheBudget) {
    const Silence& c = GetParam();
    tessik_test::FakeClock clock;
    Capture capture;
    FakePort fake;
    fake.answer_sync = c.answers_sync;
    // Longer than the 200 ms under which a timeout makes the framing wait before its retry, and 20
    // such reads fill the 10-second budget.
    fake.silent_read_ms = 500;
    EXPECT_EQ(send(fake, "gsts", "", 5).result, c.result);
    EXPECT_GE(clock.elapsed_ms(), VREL_RECEIVE_BUDGET_MS);
    // The margin leaves room for the resynchronisation, whose silent reads pass on the same clock
    // after the budget is spent.
    EXPECT_LT(clock.elapsed_ms(), VREL_RECEIVE_BUDGET_MS + 5000);
    EXPECT_TRUE(tessik_test::logged(capture, "receive: receive finally timed out", ZF_LOG_ERROR));
    EXPECT_TRUE(
        tessik_test::logged(capture, c.last_message, c.answers_sync ? ZF_LOG_INFO : ZF_LOG_ERROR));
}

// Both rows time out alike; an answered resynchronisation means a slow device, VREL_TIMEOUT, and
// an unanswered one a lost device, VREL_NO_DEVICE. The lost row's message is the text FakePort
// supplies in its operations table.
INSTANTIATE_TEST_SUITE_P(
    Framing, SilentDevice,
    ::testing::Values(Silence{"answers_sync", true, VREL_TIMEOUT, "zerosync: completed"},
                      Silence{"lost", false, VREL_NO_DEVICE, "receive: zerosync failed."}),
    [](const ::testing::TestParamInfo<Silence>& info) { return info.param.name; });

}  // namespace
