/*
 * Drives the public device API against a fake UDP instrument and checks how handles live and die,
 * which bytes each command sends and how reply bytes land in the caller's records. Tests built on
 * Instrument store reply payloads under the device's lock, make the call, then compare the filled
 * record or the recorded requests. Replies must be stored before the call that needs them, since a
 * code without one is answered with an empty payload. The handle tests need no instrument, and the
 * handle table is also tested directly with scripted draws.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "handle_table.h"
#include "instrument.h"
#include "tessik.h"

using tessik_test::Instrument;

namespace {

// Each byte equals its offset, so a field read from the wrong place shows where it was read. The
// first byte is zero, so the result must be handled by length and not as a C string.
std::string bytes_0_to(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += static_cast<char>(i);
    return out;
}

TEST(Handles, CloseRefusesNullNegativeAndUnknownHandles) {
    EXPECT_EQ(tessik_close_device(nullptr), TESSIK_ERROR);
    int handle = -1;
    EXPECT_EQ(tessik_close_device(&handle), TESSIK_ERROR);
    // A number that no open device is expected to hold; the refusal must also leave the variable
    // alone.
    handle = 123456;
    EXPECT_EQ(tessik_close_device(&handle), TESSIK_ERROR);
    EXPECT_EQ(handle, 123456);
}

TEST(Handles, OpenOfARefusedUriIssuesNoHandle) {
    // The error comes back in place of a handle, so callers must check the result before using it;
    // valid handles are zero or more.
    EXPECT_EQ(tessik_open_device("tcp://127.0.0.1:1"), TESSIK_ERROR);
    EXPECT_EQ(tessik_open_device("udp://not-an-address:5000"), TESSIK_ERROR);
    EXPECT_EQ(tessik_open_device("ovra:0123456789abcdef01234567"), TESSIK_ERROR);
}

TEST(Handles, CommandsOnABadHandleFailWithoutTraffic) {
    // Recognisable values, so that a write to the record by a failing call would show in the check
    // of Status3.
    tessik_status_t status = {1, 2, 3, 4};
    tessik_adc_gain_t gain = {{9, 9}};
    for (int handle : {-1, 654321}) {
        EXPECT_EQ(tessik_get_status(handle, &status), TESSIK_ERROR);
        EXPECT_EQ(tessik_reset(handle), TESSIK_ERROR);
        EXPECT_EQ(tessik_set_adc_gain(handle, &gain), TESSIK_ERROR);
    }
    EXPECT_EQ(status.Status3, 3);
}

TEST(Handles, VersionNeedsNoDevice) {
    // "0.2.0" and its terminator fill the six bytes exactly. Starting from 'x' proves that the
    // call writes the terminator itself.
    char version[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(tessik_libversion(version), TESSIK_OK);
    EXPECT_STREQ(version, "0.2.0");
}

// A table of four handles, drawn in a fixed order that repeats values.
int scripted_draw() {
    // The position is kept between calls and wraps after the seventh draw, so the values a test
    // sees depend on how many were drawn before.
    static const int draws[] = {2, 2, 0, 2, 0, 3, 1};
    static size_t next = 0;
    return draws[next++ % (sizeof draws / sizeof draws[0])];
}

TEST(HandleTable, RedrawsTakenHandlesAndRefusesWhenFull) {
    // The second argument is the highest handle, so 0 to 3 can be issued.
    tessik::HandleTable table(scripted_draw, 3);
    auto* device = reinterpret_cast<vrel_device_t*>(&table);  // never dereferenced
    std::set<int> issued;
    // The four inserts use the script up: 2 is free; 2 is taken, so 0; 2 and 0 are taken, so 3;
    // then 1.
    for (int i = 0; i < 4; ++i) issued.insert(table.insert(device));
    EXPECT_EQ(issued, (std::set<int>{0, 1, 2, 3}));
    // With every number taken, redrawing could never end, so the table has to notice that it is
    // full.
    EXPECT_EQ(table.insert(device), -1);
    // take removes the entry as it returns it, so a second take gets null, and only one of two
    // closers can obtain the device.
    EXPECT_EQ(table.take(2), device);
    EXPECT_EQ(table.take(2), nullptr);
    EXPECT_EQ(table.find(2).device(), nullptr);
    // 2 is the only free number, so whatever is drawn first, the insert has to end there.
    EXPECT_EQ(table.insert(device), 2);  // a freed handle comes back
    EXPECT_EQ(table.find(0).device(), device);
}

TEST_F(Instrument, CloseTwiceKeepsTheCallersVariable) {
    // Opening the same address again gives a separate handle, so closing this one leaves the
    // fixture's handle valid for TearDown.
    int second = tessik_open_device(device->uri().c_str());
    ASSERT_GE(second, 0);
    EXPECT_NE(second, handle);
    const int copy = second;
    EXPECT_EQ(tessik_close_device(&second), TESSIK_OK);
    // The variable still holds the old number, so the refusal has to come from the table and not
    // from a cleared variable.
    EXPECT_EQ(tessik_close_device(&second), TESSIK_ERROR);
    EXPECT_EQ(second, copy);
    EXPECT_EQ(tessik_reset(copy), TESSIK_ERROR);
}

// Calls keep running on other threads while the device is closed: each ends with its own
// result (or finds the handle gone), and the device is freed only after the last one.
TEST_F(Instrument, CloseWhileOtherThreadsCallWaitsForThem) {
    with_device([&] { replies["gsts"] = "\x01\x02\x03\x04\x05"; });
    // The rounds move the moment of closing: round % 4 successful answers are awaited first, so
    // round 4 closes at once and round 7 after three.
    for (int round = 0; round < 20; ++round) {
        int shared = tessik_open_device(device->uri().c_str());
        ASSERT_GE(shared, 0);
        std::atomic<int> odd_results{0};
        std::atomic<int> answered{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < 4; ++t) {
            // The handle is captured by value and the counters by reference; the joins below keep
            // the counters alive until the last thread has ended.
            callers.emplace_back([&, shared] {
                for (int i = 0; i < 200; ++i) {
                    tessik_status_t status{};
                    const int result = tessik_get_status(shared, &status);
                    if (result == TESSIK_OK) {
                        ++answered;
                    } else if (result != TESSIK_ERROR && result != TESSIK_NO_DEVICE) {
                        ++odd_results;
                    }
                    // Once the handle is gone no later call can succeed, so the thread stops at
                    // its first failure.
                    if (result != TESSIK_OK) return;
                }
            });
        }
        while (answered.load() < round % 4) std::this_thread::yield();
        // Closes through a separate variable, since close takes a pointer.
        int closing = shared;
        EXPECT_EQ(tessik_close_device(&closing), TESSIK_OK);
        for (auto& caller : callers) caller.join();
        EXPECT_EQ(odd_results.load(), 0);
    }
}

TEST_F(Instrument, IdentityTextsFillingAllBytesHaveNoTerminator) {
    // Three 16-byte texts, then three groups of major, minor and 16-bit release, a 32-bit number
    // and 8 reserved bytes: 72 in all. The explicit length keeps the numeric part at exactly 16
    // bytes.
    std::string payload =
        std::string(16, 'A') + std::string(16, 'B') + std::string(16, 'C') +
        std::string("\x01\x02\x34\x12\x03\x04\x78\x56\x05\x06\xbc\x9a\xef\xbe\xad\xde", 16) +
        "reserved";
    with_device([&] { replies["ginf"] = payload; });
    tessik_identity_information_t info;
    // The filler is not zero, so a terminator or an unwritten field could not pass unnoticed.
    std::memset(&info, 0x55, sizeof info);
    ASSERT_EQ(tessik_get_identity_information(handle, &info), TESSIK_OK);
    EXPECT_EQ(std::string(info.Text1, 16), std::string(16, 'A'));
    EXPECT_EQ(std::string(info.Text3, 16), std::string(16, 'C'));
    EXPECT_EQ(info.Major1, 1);
    EXPECT_EQ(info.Minor1, 2);
    // Low byte first: 34 12 on the wire is 0x1234.
    EXPECT_EQ(info.Release1, 0x1234);
    EXPECT_EQ(info.Release2, 0x5678);
    EXPECT_EQ(info.Major3, 5);
    EXPECT_EQ(info.Release3, 0x9abc);
    EXPECT_EQ(info.IdentityNumber, 0xdeadbeefu);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.Reserved), 8), "reserved");
}

TEST_F(Instrument, ResistancesAndLastBufferSplitTheSameBytesOppositeWays) {
    // 24 bytes are six 32-bit values. Resistances take two as A and four as B, the last buffer
    // four as A and two as B, so B starts at offset 8 in one and 16 in the other.
    const std::string payload = bytes_0_to(24);
    with_device([&] {
        replies["gres"] = payload;
        replies["glbf"] = payload;
    });
    tessik_resistances_t resistances;
    tessik_last_buffer_t last;
    ASSERT_EQ(tessik_get_resistances(handle, &resistances), TESSIK_OK);
    ASSERT_EQ(tessik_get_last_buffer(handle, &last), TESSIK_OK);
    EXPECT_EQ(resistances.ValuesA[0], 0x03020100u);
    EXPECT_EQ(resistances.ValuesA[1], 0x07060504u);
    EXPECT_EQ(resistances.ValuesB[0], 0x0b0a0908u);
    EXPECT_EQ(resistances.ValuesB[3], 0x17161514u);
    EXPECT_EQ(last.ValuesA[3], 0x0f0e0d0cu);
    EXPECT_EQ(last.ValuesB[0], 0x13121110u);
    EXPECT_EQ(last.ValuesB[1], 0x17161514u);
}

TEST_F(Instrument, StatusAndAdcValuesAreLittleEndian) {
    with_device([&] {
        // The third field takes two bytes, 03 and 04, giving 0x0403, and the fifth byte goes to
        // Status4.
        replies["gsts"] = "\x01\x02\x03\x04\x05";
        replies["gafs"] = "\x0a\x0b\x0c\x0d";
    });
    tessik_status_t status;
    ASSERT_EQ(tessik_get_status(handle, &status), TESSIK_OK);
    EXPECT_EQ(status.Status1, 1);
    EXPECT_EQ(status.Status2, 2);
    EXPECT_EQ(status.Status3, 0x0403);
    EXPECT_EQ(status.Status4, 5);
    const tessik_adc_selector_t selector = {7, 8};
    tessik_adc_value_t value;
    ASSERT_EQ(tessik_get_adc_fullscale(handle, &selector, &value), TESSIK_OK);
    EXPECT_EQ(value.Value, 0x0d0c0b0au);
    // The selector's two bytes follow the code directly.
    EXPECT_EQ(received().back(), "gafs\x07\x08");
}

TEST_F(Instrument, RequestsCarryEveryFieldInRecordOrder) {
    tessik_debug_data_t debug;
    // The count runs on from Data into Reserved, so the request must carry 0 to 135 without a gap
    // or a swap.
    for (int i = 0; i < 128; ++i) debug.Data[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 8; ++i) debug.Reserved[i] = static_cast<uint8_t>(128 + i);
    const tessik_reference_res_t reference = {0x21, 0x22};
    const tessik_adc_zero_calibration_t zero = {0x31};
    const tessik_adc_fullscale_calibration_t full = {0x32};
    const tessik_synchronization_t sync = {0x41};
    const tessik_calibration_settings_t calibration = {{1, 2, 3, 4}};
    ASSERT_EQ(tessik_debug_write(handle, &debug), TESSIK_OK);
    ASSERT_EQ(tessik_set_reference_res(handle, &reference), TESSIK_OK);
    ASSERT_EQ(tessik_adc_internal_zero_calibration(handle, &zero), TESSIK_OK);
    ASSERT_EQ(tessik_adc_internal_fullscale_calibration(handle, &full), TESSIK_OK);
    ASSERT_EQ(tessik_synchronization(handle, &sync), TESSIK_OK);
    ASSERT_EQ(tessik_set_calibration_settings(handle, &calibration), TESSIK_OK);
    EXPECT_EQ(received(),
              (std::vector<std::string>{"dbgw" + bytes_0_to(136), "sref\x21\x22", "aizc\x31",
                                        "aifc\x32", "sync\x41", "scal\x01\x02\x03\x04"}));
}

TEST_F(Instrument, CommandsWithoutPayloadsSendTheirCodes) {
    EXPECT_EQ(tessik_save_settings(handle), TESSIK_OK);
    EXPECT_EQ(tessik_read_settings(handle), TESSIK_OK);
    EXPECT_EQ(tessik_reboot_to_bootloader(handle), TESSIK_OK);
    EXPECT_EQ(tessik_reset(handle), TESSIK_OK);
    EXPECT_EQ(tessik_update_firmware(handle), TESSIK_OK);
    EXPECT_EQ(tessik_reset_errors(handle), TESSIK_OK);
    tessik_debug_data_t debug;
    // Only this command expects data back; the others succeed on an empty answer.
    with_device([&] { replies["dbgr"] = bytes_0_to(136); });
    ASSERT_EQ(tessik_debug_read(handle, &debug), TESSIK_OK);
    EXPECT_EQ(debug.Reserved[7], 135);
    EXPECT_EQ(codes(),
              (std::vector<std::string>{"save", "read", "rbld", "rest", "updf", "rerr", "dbgr"}));
}

TEST_F(Instrument, AFailedCommandLeavesTheOutputRecordAsItWas) {
    // The device now answers "errv" to this code, which the API reports as a value error, distinct
    // from the general error for a bad handle.
    with_device([&] { refused["gsts"] = true; });
    tessik_status_t status = {9, 8, 7, 6};
    EXPECT_EQ(tessik_get_status(handle, &status), TESSIK_VALUE_ERROR);
    EXPECT_EQ(status.Status1, 9);
    EXPECT_EQ(status.Status3, 7);
    EXPECT_EQ(status.Status4, 6);
}

}  // namespace
