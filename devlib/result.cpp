#include "devlib/result.h"

#include <array>

#include "devlib/kst.h"

namespace ff::devlib {

namespace {

struct Translation {
    Result internal;
    int32_t pub;
    std::string_view name;
};
// One row per result, in enumerator order. A refusal, a missing buffer and a
// module of another identity have no code of their own: they are failures
// without a more specific reason.
constexpr std::array kTranslations = {
    Translation{Result::Ok, KST_OK, "Ok"},
    Translation{Result::Refused, KST_FATAL, "Refused"},
    Translation{Result::Timeout, KST_TIMEOUT, "Timeout"},
    Translation{Result::SocketFail, KST_SOCKET_FAIL, "SocketFail"},
    Translation{Result::UserBreak, KST_USER_BREAK, "UserBreak"},
    Translation{Result::Invalid, KST_INVALID_PARAMETER, "Invalid"},
    Translation{Result::LengthError, KST_LENGTH_ERROR, "LengthError"},
    Translation{Result::FormatError, KST_FORMAT_ERROR, "FormatError"},
    Translation{Result::TableFull, KST_TABLE_FULL, "TableFull"},
    Translation{Result::NoMemory, KST_FATAL, "NoMemory"},
    Translation{Result::OtherModule, KST_FATAL, "OtherModule"},
    Translation{Result::OpenFileFail, KST_OPEN_FILE_FAIL, "OpenFileFail"},
};

constexpr bool RowsInEnumeratorOrder() {
    for (size_t i = 0; i < kTranslations.size(); ++i)
        if (size_t(kTranslations[i].internal) != i) return false;
    return true;
}
static_assert(RowsInEnumeratorOrder());
static_assert(kTranslations.size() == size_t(Result::OpenFileFail) + 1);

}  // namespace

int32_t ToPublic(Result result) {
    const auto i = size_t(result);
    return i < kTranslations.size() ? kTranslations[i].pub : KST_FATAL;
}

std::string_view ResultName(Result result) {
    const auto i = size_t(result);
    return i < kTranslations.size() ? kTranslations[i].name : "?";
}

}  // namespace ff::devlib
