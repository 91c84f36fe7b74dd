/*
 * Exercises the library's logging callback from the user's side: which lines arrive, with what
 * level and text, and when nothing arrives. Most tests install record with a vector as user data,
 * write through the ZF_LOG macros and then inspect the vector. The callback and the locale are
 * process-wide state, so the fixture resets both after each test.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "logging_internal.h"
#include "tessik.h"
#include "zf_log.h"

namespace {

struct Received {
    int level;
    bool null_message;
    std::wstring message;
};

void record(int level, const wchar_t* message, void* user_data) {
    // A wide string must not be built from a null pointer, so null is kept as a flag beside an
    // empty text; a test can then tell a failed conversion from an empty line.
    static_cast<std::vector<Received>*>(user_data)->push_back(
        {level, message == nullptr, message ? message : L""});
}

class LoggingApi : public testing::Test {
protected:
    // Runs after a failed ASSERT too, so the next test neither logs into a vector that went away
    // with the previous body nor converts text under a leftover locale.
    void TearDown() override {
        tessik_set_logging_callback(nullptr, nullptr);
        std::setlocale(LC_ALL, "C");
    }
};

TEST_F(LoggingApi, NothingIsWrittenBeforeACallbackIsInstalled) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ZF_LOGE("no one hears this");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

int formatted = 0;
// The side effect shows whether a macro evaluated its arguments, and how often.
int count_formatting() {
    return ++formatted;
}

// Lines and dumps written while logging is off never get past their call site: their
// arguments are not even evaluated, so the kit's lock and line buffer are never reached.
TEST_F(LoggingApi, LinesAndDumpsAreDroppedAtTheCallSiteWhileOff) {
    const unsigned char block[40] = {1, 2, 3};
    formatted = 0;
    ZF_LOGD_MEM(block, sizeof block, "response %d", count_formatting());
    ZF_LOGE("%d", count_formatting());
    std::vector<Received> got;
    // Installing and clearing at once checks that logging switched off again behaves like logging
    // that was never on: the count must still be 0 after the third attempt.
    tessik_set_logging_callback(record, &got);
    tessik_set_logging_callback(nullptr, nullptr);
    ZF_LOGD_MEM(block, sizeof block, "response %d", count_formatting());
    EXPECT_EQ(formatted, 0);

    tessik_set_logging_callback(record, &got);
    ZF_LOGD_MEM(block, sizeof block, "response %d", count_formatting());
    EXPECT_EQ(formatted, 1);
    // The 40 bytes split into one line of 32 and one of 8, which with the message makes 3.
    ASSERT_EQ(got.size(), 3u);  // the message line and two lines of bytes
    EXPECT_EQ(got[0].level, TESSIK_LOGLEVEL_DEBUG);
    EXPECT_NE(got[0].message.find(L"response 1"), std::wstring::npos);
}

TEST_F(LoggingApi, ASecondCallbackReplacesTheFirstAndNullStopsOutput) {
    std::vector<Received> first;
    std::vector<Received> second;
    tessik_set_logging_callback(record, &first);
    ZF_LOGE("one");
    tessik_set_logging_callback(record, &second);
    ZF_LOGE("two");
    // The null callback alone decides: output stops even though the user data is still a valid
    // vector.
    tessik_set_logging_callback(nullptr, &second);
    ZF_LOGE("three");

    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0].message.find(L"one"), std::wstring::npos);
    EXPECT_NE(second[0].message.find(L"two"), std::wstring::npos);
}

TEST_F(LoggingApi, LevelsAreMappedToTheLibrarysNumbers) {
    std::vector<Received> got;
    tessik_set_logging_callback(record, &got);
    ZF_LOGD("d");
    ZF_LOGI("i");
    ZF_LOGW("w");
    ZF_LOGE("e");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].level, TESSIK_LOGLEVEL_DEBUG);
    EXPECT_EQ(got[1].level, TESSIK_LOGLEVEL_INFO);
    EXPECT_EQ(got[2].level, TESSIK_LOGLEVEL_WARNING);
    EXPECT_EQ(got[3].level, TESSIK_LOGLEVEL_ERROR);

    // Pairs of kit level and library number. Neighbouring kit levels share a number at both ends
    // (1 and 2 give 4, 5 and 6 give 1), and values outside 1 to 6 give 0.
    const int expected[][2] = {{1, 4}, {2, 4}, {3, 3}, {4, 2}, {5, 1}, {6, 1}, {0, 0}, {7, 0}};
    for (const auto& pair : expected) EXPECT_EQ(tessik::map_kit_level(pair[0]), pair[1]);
}

TEST_F(LoggingApi, CallbackGetsTheWholeFormattedLine) {
    std::vector<Received> got;
    tessik_set_logging_callback(record, &got);
    ZF_LOGW("%s", std::string(600, 'x').c_str());
    ZF_LOGW("plain");
    ASSERT_EQ(got.size(), 2u);
    // The limit covers the prefix as well as the message, so fewer than 510 of the 600 x arrive.
    EXPECT_EQ(got[0].message.size(), 510u);
    const std::wstring& line = got[1].message;
    EXPECT_NE(line.find(L" W TestBody@logging_api_test.cpp:"), std::wstring::npos) << line.c_str();
    // Six characters, the blank included, to show that the message follows the prefix directly and
    // that nothing, such as a newline, comes after it.
    EXPECT_EQ(line.substr(line.size() - 6), L" plain");
}

TEST_F(LoggingApi, TextIsConvertedUnderTheCurrentLocale) {
    std::vector<Received> got;
    tessik_set_logging_callback(record, &got);
    // The conversion happens while the line is written, so the locale in force at that moment
    // counts: the same bytes give a text here and a null message after the switch to "C".
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    ZF_LOGE("caf\xc3\xa9");
    std::setlocale(LC_ALL, "C");
    ZF_LOGE("caf\xc3\xa9");  // not ASCII: the C locale cannot convert it
    ASSERT_EQ(got.size(), 2u);
    ASSERT_FALSE(got[0].null_message);
    // The two bytes c3 a9 become one wide character, so the word is 4 characters long, not 5.
    EXPECT_EQ(got[0].message.substr(got[0].message.size() - 4), L"caf\u00e9");
    EXPECT_TRUE(got[1].null_message);
}

TEST_F(LoggingApi, WideStringConversionEdges) {
    std::setlocale(LC_ALL, "C");
    // The result is a heap block that the caller releases with free. Empty input still gives a
    // block, because null is the sign of a failed conversion.
    wchar_t* empty = tessik::str_to_widestr("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(std::wstring(empty), L"");
    std::free(empty);
    EXPECT_EQ(tessik::str_to_widestr("\xff"), nullptr);
}

TEST_F(LoggingApi, StderrCallbacksPrintOnlyErrorsAndWarnings) {
    using Callback = void (*)(int, const wchar_t*, void*);
    // Each stream takes one orientation, so the wide callback runs in a child.
    const Callback callbacks[] = {tessik_logging_callback_stderr_narrow,
                                  tessik_logging_callback_stderr_wide};
    for (Callback callback : callbacks) {
        // The child gets levels 1 to 4 but may print just two of the lines, and a null message
        // must come out as the placeholder. _Exit skips the usual flushing at exit, hence the
        // explicit fflush before it.
        EXPECT_EXIT(
            {
                for (int level = 1; level <= 4; ++level) callback(level, L"level line", nullptr);
                callback(1, nullptr, nullptr);
                std::fflush(stderr);
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "^level line\nlevel line\n\\(unconvertible log line\\)\n$");
    }
}

}  // namespace
