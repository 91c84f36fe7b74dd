/*
 * Pins down the text of a log line: its parts and their order, the letter for each level and the
 * length limit. A Capture takes over the kit's output when it is constructed, so it has to exist
 * before the line under test is written.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <unistd.h>

#include "capture.h"

namespace {

TEST(LineLayout, AllPartsInOrder) {
    Capture capture;
    // Must stay directly above the log call, whose own line number it predicts.
    const int line = __LINE__ + 1;
    ZF_LOGW("value %d", 42);
    ASSERT_EQ(capture.lines.size(), 1u);
    const CapturedLine& got = capture.lines[0];
    EXPECT_EQ(got.level, ZF_LOG_WARN);
    EXPECT_TRUE(got.nul_at_end);
    EXPECT_EQ(got.message, "value 42");

    const std::regex layout(
        R"(^(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3}) ([ \d]{5}) ([ \d]{5}) W )"
        R"((\w+)@([^ ]+):(\d+) value 42$)");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(got.text, parts, layout)) << got.text;
    // Short process ids are padded with blanks to five characters; stol skips the leading ones.
    EXPECT_EQ(std::stol(parts[7].str()), static_cast<long>(getpid()));
    // TEST puts its body into a member function of this name, which is what the kit sees as the
    // calling function.
    EXPECT_EQ(parts[9].str(), "TestBody");
    EXPECT_EQ(parts[10].str(), "line_layout_test.cpp");  // base name, no folders
    EXPECT_EQ(std::stoi(parts[11].str()), line);
}

TEST(LineLayout, MaskSelectsParts) {
    struct Case {
        unsigned mask;
        const char* pattern;
    };
    // Without the message part the line ends with the blank after the level letter, and a mask of
    // 0 still delivers a line, though an empty one.
    const Case cases[] = {
        {ZF_LOG_PUT_MSG, "^hello$"},
        {ZF_LOG_PUT_SRC | ZF_LOG_PUT_MSG, R"(^\w+@line_layout_test\.cpp:\d+ hello$)"},
        {ZF_LOG_PUT_CTX, R"(^\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [ \d]{5} [ \d]{5} E $)"},
        {0, "^$"},
    };
    for (const Case& c : cases) {
        Capture capture(c.mask);
        ZF_LOGE("hello");
        ASSERT_EQ(capture.lines.size(), 1u);
        EXPECT_TRUE(std::regex_match(capture.lines[0].text, std::regex(c.pattern)))
            << "mask " << c.mask << ": '" << capture.lines[0].text << "'";
    }
}

TEST(LineLayout, LevelLetters) {
    Capture capture(ZF_LOG_PUT_CTX);
    ZF_LOGD("d");
    ZF_LOGI("i");
    ZF_LOGW("w");
    ZF_LOGE("e");
    ASSERT_EQ(capture.lines.size(), 4u);
    const std::string letters = "DIWE";
    for (size_t i = 0; i < letters.size(); ++i) {
        const std::string& text = capture.lines[i].text;
        // With the context part alone, the last two characters are the letter and a blank, such as
        // "D " for the first line.
        EXPECT_EQ(text.substr(text.size() - 2), std::string(1, letters[i]) + " ");
    }
}

TEST(LineLayout, LongLinesAreCutAt510) {
    Capture capture;
    const std::string long_text(2000, 'x');
    ZF_LOGE("%s", long_text.c_str());
    ASSERT_EQ(capture.lines.size(), 1u);
    // The 510 includes the prefix, and the terminating NUL comes after it.
    EXPECT_EQ(capture.lines[0].text.size(), 510u);
    EXPECT_TRUE(capture.lines[0].nul_at_end);

    // The newer Capture takes over the output, so the lines below do not reach the first one.
    Capture message_only(ZF_LOG_PUT_MSG);
    // Both sides of the limit: 510 characters just fit and 509 stay as they are, so cutting starts
    // at 511.
    ZF_LOGE("%s", std::string(510, 'y').c_str());
    ZF_LOGE("%s", std::string(509, 'z').c_str());
    ASSERT_EQ(message_only.lines.size(), 2u);
    EXPECT_EQ(message_only.lines[0].text, std::string(510, 'y'));
    EXPECT_EQ(message_only.lines[1].text, std::string(509, 'z'));
}

}  // namespace
