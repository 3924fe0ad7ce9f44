#pragma once
// The words both front ends give an upload that the module or the library
// refused. The console prints them as lines, the dialog shows them as its
// status; each keeps its own text for a code not in the table.
#include <cstdint>
#include <optional>
#include <string_view>

namespace ff::session {

std::optional<std::string_view> UploadFailureWords(int32_t code);

}  // namespace ff::session
