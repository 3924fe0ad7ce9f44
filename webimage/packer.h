#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace ff::webimage {

// Receives each progress or failure message (ending in "\n"); the front end
// decides where it goes. The packer and combiner never print themselves.
using MessageSink = std::function<void(std::string_view)>;

// The reserved directory name that builds the image without files.
inline constexpr std::string_view kEmptyImageName = "empty";

// Packs the regular files directly in `directory` into the web image file
// `imageName`. One trailing '/' is removed from `directory` in place.
// Returns 1 on success, 0 on failure (after the messages have been sent).
int MakeWebImage(std::string& directory, const std::string& imageName, const MessageSink& sink);

}  // namespace ff::webimage
