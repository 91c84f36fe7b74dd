/*
 * Expects a build with source locations and debug lines switched off at compile time: mask and
 * level ask for both at run time, yet only the bare info message arrives.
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
    ZF_LOGI("info");
    EXPECT_EQ(formatted, 0);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].text, "info");
}

}  // namespace
