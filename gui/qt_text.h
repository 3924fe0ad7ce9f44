#pragma once
#include <QString>
#include <string_view>

namespace ff::gui {

// The dialog's fixed texts are UTF-8 string views (the Chinese ones too).
inline QString QtText(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace ff::gui
