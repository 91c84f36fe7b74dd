// The header's texts for result codes: one name and one sentence per code, the same from C
// as from C++, with no log callback and no device; and a code of nobody's its own words.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include "tessik.h"

extern "C" const char* tessik_test_result_name_from_c(int code);
extern "C" const char* tessik_test_result_text_from_c(int code);

namespace {

TEST(ResultText, EveryCodeHasItsOwnNameAndSentenceFromCAsFromCxx) {
    struct Case {
        int code;
        const char* name;
        const char* words;  // a part of the sentence that only this code's has
    };
    const Case cases[] = {
        {TESSIK_OK, "TESSIK_OK", "done"},
        {TESSIK_ERROR, "TESSIK_ERROR", "reported an error"},
        {TESSIK_VALUE_ERROR, "TESSIK_VALUE_ERROR", "rejected the values"},
        {TESSIK_NO_DEVICE, "TESSIK_NO_DEVICE", "could not be reached or was lost"},
        {TESSIK_TIMEOUT, "TESSIK_TIMEOUT", "did not answer within the 10-second wait"},
        {-2, "unknown result", "passed it on"},
        {7, "unknown result", "passed it on"},
        {INT_MIN, "unknown result", "passed it on"},
    };
    std::set<std::string> sentences;
    tessik_set_logging_callback(nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(tessik_result_name(c.code), c.name);
        EXPECT_STREQ(tessik_test_result_name_from_c(c.code), c.name);
        const std::string text = tessik_result_text(c.code);
        EXPECT_EQ(text, tessik_test_result_text_from_c(c.code));
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        sentences.insert(text);
    }
    EXPECT_EQ(sentences.size(), 6u);  // the five codes and one for all others
}

}  // namespace
