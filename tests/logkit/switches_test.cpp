/*
 * Checks a build with source locations and debug lines switched off at compile time: although the
 * mask and level ask for both, debug arguments are never evaluated and info lines arrive as bare
 * text.
 */
#include <gtest/gtest.h>

#include "capture.h"

namespace {

int formatted = 0;
int count_formatting() {
    return ++formatted;
}

TEST(CompileTimeSwitches, NoSourceLocationAndNoDebugLines) {
    Capture capture(ZF_LOG_PUT_SRC | ZF_LOG_PUT_MSG, ZF_LOG_VERBOSE);
    const unsigned char block[] = {1, 2, 3};
    ZF_LOGD("%d", count_formatting());
    ZF_LOGD_MEM(block, sizeof block, "response ");
    ZF_LOG_WRITE_AT("connect", "quorl", 0, ZF_LOG_DEBUG, "%d", count_formatting());
    ZF_LOGI("info");
    ZF_LOG_WRITE_AT("connect", "quorl", 0, ZF_LOG_INFO, "named");
    EXPECT_EQ(formatted, 0);
    ASSERT_EQ(capture.lines.size(), 2u);
    EXPECT_EQ(capture.lines[0].text, "info");
    EXPECT_EQ(capture.lines[1].text, "named");
}

}  // namespace
