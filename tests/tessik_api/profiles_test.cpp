/*
 * Checks the JSON profile of an instrument in both directions: reading the settings into a text
 * that the caller's allocator provides room for, and writing a text back to the device. Writing
 * goes section by section, each one read, altered and sent, so the order of the recorded codes
 * shows what was touched. Errors split into those that stop a call before any traffic and those
 * that are reported although the work was carried through. Both are told apart by checking the
 * result together with the codes or the stored settings.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "instrument.h"
#include "tessik.h"

using tessik_test::Instrument;
using Codes = std::vector<std::string>;

namespace {

// The allocator receives only a size, so what it observes has to be kept in globals; get_profile
// resets the count before each call.
int allocations = 0;
size_t last_size = 0;

char* counting_allocate(size_t size) {
    ++allocations;
    last_size = size;
    return static_cast<char*>(std::malloc(size));
}

// Stands for an allocator that has run out of memory.
char* no_memory(size_t) {
    return nullptr;
}

// The profile text of the device, freed after reading; result and text.
std::pair<int, std::string> get_profile(int handle) {
    char* text = nullptr;
    allocations = 0;
    int result = tessik_get_profile(handle, &text, counting_allocate);
    // The copy is taken before the buffer is freed. "(none)" marks a missing buffer, and free
    // accepts the null pointer in that case.
    std::string copy = text ? text : "(none)";
    std::free(text);
    return {result, copy};
}

// The values are the settings Instrument starts with: gain bytes 1 and 2, and four zero bytes of
// calibration.
const char* const kDefaultText =
    "{\n"
    "  \"adc_gain\": {\n"
    "    \"GainValues\": [1,2]\n"
    "  },\n"
    "  \"calibration_settings\": {\n"
    "    \"Reserved\": [0,0,0,0]\n"
    "  }\n"
    "}\n";

TEST_F(Instrument, ProfileTextIsExactAndAllocatedOnce) {
    auto [result, text] = get_profile(handle);
    EXPECT_EQ(result, TESSIK_OK);
    EXPECT_EQ(text, kDefaultText);
    EXPECT_EQ(allocations, 1);
    // The extra byte is the terminator.
    EXPECT_EQ(last_size, text.size() + 1);
    // Calibration is read first although adc_gain comes first in the text.
    EXPECT_EQ(codes(), (Codes{"gcal", "gagn"}));
}

TEST_F(Instrument, ProfileWithAFailedReadIsStillDelivered) {
    with_device([&] {
        // A section that cannot be read appears as zeros, while the other keeps its values and the
        // call reports an error. Callers must therefore not take a delivered text as proof of
        // success.
        refused["gagn"] = true;
        calibration = std::string("\xff\x10\x00\x07", 4);
    });
    auto [result, text] = get_profile(handle);
    EXPECT_EQ(result, TESSIK_ERROR);
    EXPECT_NE(text.find("\"Reserved\": [255,16,0,7]"), std::string::npos) << text;
    EXPECT_NE(text.find("\"GainValues\": [0,0]"), std::string::npos) << text;
}

TEST(Profiles, InvalidHandleStillDeliversATextAndNoBufferIsAnError) {
    auto [result, text] = get_profile(-1);
    EXPECT_EQ(result, TESSIK_ERROR);
    EXPECT_NE(text.find("\"GainValues\": [0,0]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Reserved\": [0,0,0,0]\n"), std::string::npos) << text;
    // Starts as a non-null pointer, so the null checked below must have been written by the call.
    char* profile = reinterpret_cast<char*>(&result);
    EXPECT_EQ(tessik_get_profile(-1, &profile, no_memory), TESSIK_ERROR);
    EXPECT_EQ(profile, nullptr);
}

TEST_F(Instrument, NoBufferFromTheAllocatorIsAnError) {
    char* profile = nullptr;
    EXPECT_EQ(tessik_get_profile(handle, &profile, no_memory), TESSIK_ERROR);
    EXPECT_EQ(profile, nullptr);
}

// A null destination or allocator would be a crash; it is refused before any traffic.
TEST_F(Instrument, NullProfileOrAllocatorIsRefusedWithoutTraffic) {
    char* profile = reinterpret_cast<char*>(&allocations);
    allocations = 0;
    EXPECT_EQ(tessik_get_profile(handle, nullptr, counting_allocate), TESSIK_ERROR);
    EXPECT_EQ(tessik_get_profile(handle, &profile, nullptr), TESSIK_ERROR);
    // A missing allocator leaves the caller's pointer alone, whereas one that returns null sets it
    // to null.
    EXPECT_EQ(profile, reinterpret_cast<char*>(&allocations));
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(codes().empty());
}

TEST_F(Instrument, DocumentsThatAreNotObjectsAreRefusedWithoutTraffic) {
    // Covers other JSON types, empty and cut-off text, plain words, and a number too large for a
    // double.
    for (const char* text :
         {"[1,2]", "\"text\"", "42", "", "{\"adc_gain\": ", "nonsense", "{\"a\":1e999}"}) {
        EXPECT_EQ(tessik_set_profile(handle, text), TESSIK_ERROR) << text;
    }
    EXPECT_EQ(tessik_set_profile(handle, nullptr), TESSIK_ERROR);
    EXPECT_EQ(tessik_set_profile(handle, "{}"), TESSIK_OK);
    // Reading stops at the end of the first complete object, and members with unknown names are
    // ignored.
    EXPECT_EQ(tessik_set_profile(handle, "{\"other\": 1} trailing"), TESSIK_OK);
    EXPECT_TRUE(codes().empty());
}

// Nesting deep enough to exhaust the stack of a reader without a limit.
std::string nested(const std::string& open, const std::string& close, int depth) {
    // For example, "[" and "]" with depth 2 give {"adc_gain": [[1]]}.
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += "1";
    for (int i = 0; i < depth; ++i) text += close;
    return "{\"adc_gain\": " + text + "}";
}

TEST_F(Instrument, DeeplyNestedDocumentsAreRefusedWithoutTraffic) {
    EXPECT_EQ(tessik_set_profile(handle, nested("{\"a\":", "}", 1000000).c_str()), TESSIK_ERROR);
    EXPECT_EQ(tessik_set_profile(handle, nested("[", "]", 1000000).c_str()), TESSIK_ERROR);
    EXPECT_TRUE(codes().empty());
    // Modest nesting in members that are not read is still fine.
    const std::string modest = "{\"x\": " + nested("{\"a\":", "}", 50) + "}";
    EXPECT_EQ(tessik_set_profile(handle, modest.c_str()), TESSIK_OK);
}

TEST_F(Instrument, SetProfileWritesEachSectionAfterReadingIt) {
    EXPECT_EQ(tessik_set_profile(handle,
                                 "{\"calibration_settings\": {\"Reserved\": [300, -1, 255, 7]},"
                                 " \"adc_gain\": {\"GainValues\": [9, 256]}, \"extra\": true}"),
              TESSIK_OK);
    // Each section is read just before it is written, calibration first; the unknown member causes
    // no traffic.
    EXPECT_EQ(codes(), (Codes{"gcal", "scal", "gagn", "sagn"}));
    with_device([&] {
        EXPECT_EQ(calibration, "\x2c\xff\xff\x07");  // 300 is stored as 44
        // 256 keeps only its low byte, 0; the explicit length is needed because the text contains
        // that zero.
        EXPECT_EQ(gain, std::string("\x09\x00", 2));
    });
}

TEST_F(Instrument, IntegersAtTheEdgesOfThe64BitRangesKeepTheirLowByte) {
    // The low bytes are ff for 2^64-1, 01 for 2^63+1, ff for 2^63-1 and 00 for -2^63. Going
    // through a double would round some of these and lose the low bits.
    EXPECT_EQ(tessik_set_profile(handle,
                                 "{\"calibration_settings\": {\"Reserved\": ["
                                 "18446744073709551615, 9223372036854775809,"
                                 " 9223372036854775807, -9223372036854775808]}}"),
              TESSIK_OK);
    with_device([&] { EXPECT_EQ(calibration, std::string("\xff\x01\xff\x00", 4)); });
}

TEST_F(Instrument, MalformedArrayWritesBackWhatWasRead) {
    // One value too many, a wrong type, a name in the wrong case and a missing member. An array is
    // taken whole or not at all: the valid 5 in front is not applied either.
    for (const char* text : {"{\"adc_gain\": {\"GainValues\": [5, 6, 7]}}",
                             "{\"adc_gain\": {\"GainValues\": [5, \"6\"]}}",
                             "{\"adc_gain\": {\"gainvalues\": [5, 6]}}", "{\"adc_gain\": {}}"}) {
        EXPECT_EQ(tessik_set_profile(handle, text), TESSIK_ERROR) << text;
    }
    EXPECT_EQ(codes(), (Codes{"gagn", "sagn", "gagn", "sagn", "gagn", "sagn", "gagn", "sagn"}));
    with_device([&] { EXPECT_EQ(gain, "\x01\x02"); });
}

TEST_F(Instrument, ASectionThatIsNotAnObjectIsSkipped) {
    EXPECT_EQ(
        tessik_set_profile(
            handle, "{\"calibration_settings\": [1,2,3,4], \"adc_gain\": {\"GainValues\": [3,4]}}"),
        TESSIK_OK);
    // The skipped section is neither read nor written and does not make the call fail.
    EXPECT_EQ(codes(), (Codes{"gagn", "sagn"}));
}

TEST_F(Instrument, AFailedReadStillWritesAndFails) {
    with_device([&] { refused["gcal"] = true; });
    EXPECT_EQ(tessik_set_profile(handle, "{\"calibration_settings\": {\"Reserved\": [1,2,3,4]}}"),
              TESSIK_ERROR);
    // The document supplies all four values, so the write is complete without the read, but the
    // error is still reported.
    EXPECT_EQ(codes(), (Codes{"gcal", "scal"}));
    with_device([&] { EXPECT_EQ(calibration, "\x01\x02\x03\x04"); });
}

TEST_F(Instrument, AProfileReadBackRewritesTheSameValues) {
    with_device([&] {
        calibration = "\x0a\x0b\x0c\x0d";
        // 0xfe is above 127, so it would come back wrong if bytes were printed as signed and then
        // refused.
        gain = "\xfe\x7f";
    });
    auto [result, text] = get_profile(handle);
    ASSERT_EQ(result, TESSIK_OK);
    EXPECT_EQ(tessik_set_profile(handle, text.c_str()), TESSIK_OK);
    with_device([&] {
        EXPECT_EQ(calibration, "\x0a\x0b\x0c\x0d");
        EXPECT_EQ(gain, "\xfe\x7f");
        // The stored settings would look the same if nothing had been written, so the requests are
        // checked too: 0 and 1 are the reads of get_profile, then each section is a read and a
        // write, at 2 and 3, and 4 and 5.
        EXPECT_EQ(requests.at(3), "scal\x0a\x0b\x0c\x0d");
        EXPECT_EQ(requests.at(5), "sagn\xfe\x7f");
    });
}

}  // namespace
