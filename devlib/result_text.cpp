// The public result codes in words, for tools that show a failure to a
// person without keeping a table of their own.
#include <array>
#include <cstddef>

#include "devlib/kst.h"

namespace {

// One row per public code; a code not listed here gets the generic text from kst_ResultText.
struct CodeText {
    int32_t code;
    const char* text;
};

constexpr std::array kCodeTexts = {
    CodeText{KST_OK, "success"},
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
    CodeText{KST_NOT_LOGGED_IN, "not logged in"},
};

// Checked at compile time, because with two rows for one code the scan would always stop at the
// first, so the second text could never be shown.
constexpr bool CodesUnique() {
    for (std::size_t i = 0; i < kCodeTexts.size(); ++i)
        for (std::size_t j = i + 1; j < kCodeTexts.size(); ++j)
            if (kCodeTexts[i].code == kCodeTexts[j].code) return false;
    return true;
}
static_assert(CodesUnique());

}  // namespace

// A scan over the twelve rows; any other code gets the fixed "unknown result code" string, so the
// caller never receives null.
extern "C" const char* kst_ResultText(int32_t code) {
    for (const CodeText& row : kCodeTexts)
        if (row.code == code) return row.text;
    return "unknown result code";
}
