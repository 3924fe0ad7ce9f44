/*
 * Checks a pack request's texts against the image's length and count limits and returns the first
 * refusal message, or an empty string. It also splits paths on '/' and on the platform separator.
 */
#include "webimage/pack_checks.h"

#include <algorithm>

#include "platform/files.h"
#include "webimage/image_format.h"
#include "webimage/image_reader.h"

namespace ff::webimage {

namespace {
// The trailing '\0' makes the array a C string, so find_last_of searches for either separator.
constexpr char kSeparators[] = {'/', files::kPathSeparator, '\0'};
}  // namespace

void TrimDirectory(std::string& directory) {
    // Removes at most one separator: "web//" becomes "web/", and "/" becomes empty, which
    // CheckPackArguments then refuses.
    if (!directory.empty() && files::IsPathSeparator(directory.back())) directory.pop_back();
}

std::string CheckPackArguments(std::string_view directory, std::string_view imageName,
                               bool emptyImage) {
    // The image name is checked even for an empty image, which skips only the directory checks.
    if (imageName.size() > kMaxImageName) {
        return "Image file name is longer than 79 characters.\n";
    }
    if (emptyImage) return {};
    if (directory.empty()) return "Directory name is empty.\n";
    if (directory.size() > kMaxDirectoryText) {
        return "Directory name is longer than 75 characters.\n";
    }
    return {};
}

std::string CheckPackEntries(std::string_view directory, std::span<const std::string> names,
                             bool more) {
    // A listing cut short (more) is refused like one over kMaxEntries, before any name is looked
    // at.
    if (more || names.size() > kMaxEntries) {
        return "Directory " + EscapeName(directory) + " holds more than 128 files.\n";
    }
    for (const std::string& name : names) {
        if (name.size() > kEntMaxName) {
            return "File name " + EscapeName(name) + " is longer than 47 characters.\n";
        }
        // A module's listing and the image reader take such a name for damage.
        if (std::any_of(name.begin(), name.end(), [](char c) {
                // Cast to unsigned so that bytes from 0x80 up, as in UTF-8 names, are not taken
                // for control characters.
                const auto u = static_cast<unsigned char>(c);
                return u < 0x20 || u == 0x7F;
            })) {
            return "File name " + EscapeName(name) + " holds a control character.\n";
        }
        // The 1 counts the separator joined in: a 75-character directory and a 4-character name
        // make 80, which is over kMaxPath of 79.
        if (directory.size() + 1 + name.size() > kMaxPath) {
            return "Path " + EscapeName(directory) + files::kPathSeparator + EscapeName(name) +
                   " is longer than 79 characters.\n";
        }
    }
    return {};
}

std::string ParentDirectory(std::string_view path) {
    size_t slash = path.find_last_of(kSeparators);
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return std::string(1, path[0]);
    return std::string(path.substr(0, slash));
}

std::string_view BaseName(std::string_view path) {
    size_t slash = path.find_last_of(kSeparators);
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace ff::webimage
