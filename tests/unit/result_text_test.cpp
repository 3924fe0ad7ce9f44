#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "devlib/kst.h"
#include "devlib/result.h"

namespace {

using ff::devlib::Result;

struct CodeText {
    int32_t code;
    const char* text;
};

class ResultTextTest : public ::testing::TestWithParam<CodeText> {};

TEST_P(ResultTextTest, NamesTheCode) {
    const CodeText c = GetParam();
    const char* text = kst_ResultText(c.code);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text) << "code " << c.code;
}

INSTANTIATE_TEST_SUITE_P(
    PublicCodes, ResultTextTest,
    ::testing::Values(CodeText{KST_OK, "success"},
                      CodeText{KST_FATAL, "failed (refused, or an unexpected answer)"},
                      CodeText{KST_TIMEOUT, "no answer in time"},
                      CodeText{KST_SOCKET_FAIL, "network socket failure"},
                      CodeText{KST_USER_BREAK, "stopped by the caller"},
                      CodeText{KST_INVALID_PARAMETER, "invalid parameter"},
                      CodeText{KST_OPEN_FILE_FAIL, "cannot open the image file"},
                      CodeText{KST_LENGTH_ERROR, "length error"},
                      CodeText{KST_FORMAT_ERROR, "format error"},
                      CodeText{KST_TABLE_FULL, "device table full"},
                      CodeText{KST_NO_MEMORY, "out of memory"},
                      CodeText{KST_NOT_LOGGED_IN, "not logged in"}));

// Codes the library never returns: the gap at -8, zero, the other side of
// success and the ends of the range.
INSTANTIATE_TEST_SUITE_P(
    UnknownCodes, ResultTextTest,
    ::testing::Values(CodeText{-8, "unknown result code"}, CodeText{0, "unknown result code"},
                      CodeText{2, "unknown result code"}, CodeText{-13, "unknown result code"},
                      CodeText{std::numeric_limits<int32_t>::min(), "unknown result code"},
                      CodeText{std::numeric_limits<int32_t>::max(), "unknown result code"}));

// Whatever an internal result turns into at the boundary has words of its
// own: a new public code cannot reach callers as "unknown".
TEST(ResultTextCoverage, EveryTranslatedResultHasItsText) {
    for (int i = 0; i <= int(Result::OpenFileFail); ++i) {
        const auto result = Result(i);
        const int32_t code = ff::devlib::ToPublic(result);
        EXPECT_STRNE(kst_ResultText(code), "unknown result code")
            << ff::devlib::ResultName(result) << " -> " << code;
    }
}

}  // namespace
