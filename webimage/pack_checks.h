#pragma once
// The packer's limits, checked before a single byte of an image is written.
// Pure functions: they look only at the texts they are given.
#include <span>
#include <string>
#include <string_view>

namespace ff::webimage {

inline constexpr size_t kMaxImageName = 79;
inline constexpr size_t kMaxDirectoryText = 75;
inline constexpr size_t kMaxPath = 79;  // directory, '/', name

// Removes one trailing '/'.
void TrimDirectory(std::string& directory);

// The refusal message for a directory text (already trimmed) and an image
// name, or an empty string when both are acceptable. An empty-image request
// has no directory to check.
std::string CheckPackArguments(std::string_view directory, std::string_view imageName,
                               bool emptyImage);

// The refusal message for the names found in the directory, or an empty
// string. `more` says the listing stopped before the end of the directory.
std::string CheckPackEntries(std::string_view directory, std::span<const std::string> names,
                             bool more);

// "dir/name" -> "dir", "name" -> ".", "/name" -> "/".
std::string ParentDirectory(std::string_view path);
std::string_view BaseName(std::string_view path);

}  // namespace ff::webimage
