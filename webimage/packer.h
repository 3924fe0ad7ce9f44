#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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
// The same; `why` receives, one line each, the cause that a message leaves
// out (which file, which OS error, which entry).
int MakeWebImage(std::string& directory, const std::string& imageName, const MessageSink& sink,
                 const MessageSink& why);

// Told, after each file's content is in the image, how many of the files
// are packed so far and how many there are; a front end may draw it.
using PackProgress = std::function<void(size_t packed, size_t total)>;
// The same; `progress` is told of every packed file, in order, the last
// time with packed == total. An image without files tells nothing.
int MakeWebImage(std::string& directory, const std::string& imageName, const MessageSink& sink,
                 const MessageSink& why, const PackProgress& progress);

// An entry's time: the file's modification time, but never later than the
// reproducible-build epoch when one is given.
constexpr int64_t ClampToEpoch(int64_t modified, std::optional<int64_t> epoch) {
    return epoch && *epoch < modified ? *epoch : modified;
}

// Size of the one buffer that every content byte passes through while
// packing or combining. Any size writes the same bytes; the packing
// benchmark found 64 KiB to 1 MiB within noise of each other and 128 KiB
// never slower, and memory stays this size whatever the size of the files.
inline constexpr size_t kCopyBufferSize = 128 * 1024;

// Every file the packer or the combiner opens is closed when the call that
// opened it returns, so no work file is ever left open for this to close.
// Kept so that callers that close work files before printing usage can.
inline void CloseWorkFiles() {}

}  // namespace ff::webimage
