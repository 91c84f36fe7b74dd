/*
 * Checks that the output level is compared before a line's arguments are evaluated, that a line
 * written for a given place carries that place, and that the stderr callback ends and cuts lines.
 * count_formatting serves as the argument: its counter rises only if the macro got past the level
 * check. The counter and the logger's settings outlive a test, so each test sets what it depends
 * on first.
 */
#include <gtest/gtest.h>

#include "capture.h"

namespace {

int formatted = 0;
int count_formatting() {
    return ++formatted;
}

TEST(OutputLevel, LinesBelowTheLevelAreNotEvenFormatted) {
    Capture capture(ZF_LOG_PUT_MSG, ZF_LOG_WARN);
    formatted = 0;
    ZF_LOGD("%d", count_formatting());
    ZF_LOGI("%d", count_formatting());
    EXPECT_EQ(formatted, 0);
    EXPECT_TRUE(capture.lines.empty());

    ZF_LOGW("%d", count_formatting());
    ZF_LOGE("%d", count_formatting());
    ASSERT_EQ(capture.lines.size(), 2u);
    EXPECT_EQ(capture.lines[0].level, ZF_LOG_WARN);
    EXPECT_EQ(capture.lines[1].level, ZF_LOG_ERROR);
    EXPECT_EQ(formatted, 2);
    EXPECT_EQ(zf_log_get_output_level(), ZF_LOG_WARN);
}

// Lines named by their operation: the name, path and line given, after the same check.
TEST(OutputLevel, LinesAtAGivenPlaceCarryItAndAreCheckedFirst) {
    Capture capture(ZF_LOG_PUT_SRC | ZF_LOG_PUT_MSG, ZF_LOG_WARN);
    formatted = 0;
    ZF_LOG_WRITE_AT("connect", "vendor/quorl/quorl", 0, ZF_LOG_DEBUG, "%d", count_formatting());
    EXPECT_EQ(formatted, 0);
    EXPECT_TRUE(capture.lines.empty());

    zf_log_set_output_level(ZF_LOG_DEBUG);
    ZF_LOG_WRITE_AT("connect", "vendor/quorl/quorl", 0, ZF_LOG_DEBUG, "try %d", count_formatting());
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].level, ZF_LOG_DEBUG);
    // The path is cut to its last part. The number is 1 because the line held back above never
    // raised the counter.
    EXPECT_EQ(capture.lines[0].text, "connect@quorl:0 try 1");
    EXPECT_EQ(capture.lines[0].message, "try 1");
}

TEST(OutputLevel, StderrCallbackWritesLineAndNewline) {
    zf_log_set_output_level(ZF_LOG_VERBOSE);
    zf_log_set_output_v(ZF_LOG_PUT_MSG, nullptr, zf_log_out_stderr_callback);
    testing::internal::CaptureStderr();
    ZF_LOGE("to stderr %s", "now");
    // A line of 600 characters comes out as its first 510 plus the newline.
    ZF_LOGE("%s", std::string(600, 'q').c_str());
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "to stderr now\n" + std::string(510, 'q') + "\n");
}

}  // namespace
