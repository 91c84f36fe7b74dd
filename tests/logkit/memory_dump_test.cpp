/*
 * Checks how the kit dumps memory: first the message, then one line for each 32 bytes with hex
 * digits, a gap and the printable characters. The expected lines are built here independently of
 * the kit and compared whole.
 */
#include <gtest/gtest.h>

#include <string>

#include "capture.h"

namespace {

TEST(MemoryDump, MessageThenLinesOf32Bytes) {
    Capture capture(ZF_LOG_PUT_MSG);
    unsigned char block[40];
    // Byte 32 is 'A' + 32 = 0x61, so the second dump line holds the letters a to h.
    for (unsigned i = 0; i < sizeof block; ++i) block[i] = static_cast<unsigned char>('A' + i);
    // A zero byte and 0x7f have no printable form and must show as '?'; the zero must not end the
    // line early.
    block[1] = 0x00;
    block[2] = 0x7f;
    ZF_LOGD_MEM(block, sizeof block, "response ");
    ASSERT_EQ(capture.lines.size(), 3u);
    EXPECT_EQ(capture.lines[0].text, "response ");

    std::string hex;
    std::string chars;
    for (unsigned i = 0; i < 32; ++i) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[block[i] >> 4];
        hex += digits[block[i] & 15];
        chars += (block[i] >= 0x20 && block[i] < 0x7f) ? static_cast<char>(block[i]) : '?';
    }
    EXPECT_EQ(capture.lines[1].text, hex + "  " + chars);
    // The characters start at column 66, after 64 hex digits and two blanks. Eight bytes fill 16
    // columns, which leaves 50 blanks.
    EXPECT_EQ(capture.lines[2].text, "6162636465666768" + std::string(66 - 16, ' ') + "abcdefgh");
}

TEST(MemoryDump, DumpLinesCarryThePrefix) {
    Capture capture(ZF_LOG_PUT_SRC | ZF_LOG_PUT_MSG);
    const unsigned char block[] = {0xde, 0xad};
    ZF_LOGD_MEM(block, sizeof block, "response ");
    ASSERT_EQ(capture.lines.size(), 2u);
    // Takes the source location up to and including its blank, so the test does not depend on a
    // line number.
    const std::string prefix = capture.lines[0].text.substr(0, capture.lines[0].text.find(' ') + 1);
    EXPECT_EQ(capture.lines[1].text, prefix + "dead" + std::string(62, ' ') + "??");
}

TEST(MemoryDump, EmptyBlockGivesOnlyTheMessage) {
    Capture capture(ZF_LOG_PUT_MSG);
    ZF_LOGD_MEM(nullptr, 0, "response ");
    ASSERT_EQ(capture.lines.size(), 1u);
}

}  // namespace
