#pragma once
// Keeps an accepted image where a person can look at it: DIR/image.bin and
// each of its files under DIR/files/. Names come from the network, so each is
// reduced to one plain path component that cannot leave DIR/files.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/image_check.h"

namespace ff::sim {

// One safe path component for a name from an image entry: separators,
// control and non-ASCII bytes become '_', "." and ".." and empty names get a
// '_' in front, a leading '.' too (no hidden files, no parent references).
std::string SanitiseName(const std::string& name);

// The names the files get under files/, in the order of `files`: each
// reduced by SanitiseName, a name taken already gets "~2", "~3", ...
std::vector<std::string> StoreNames(const std::vector<ImageFile>& files);

// Writes the image and its files, each through a temporary file renamed into
// place, all inside DIR without following links; files/ is replaced as a
// whole. A DIR that other users may write to is refused. False with a message
// on failure.
bool StoreImage(const std::string& dir, std::span<const uint8_t> image,
                const std::vector<ImageFile>& files, std::string& error);

}  // namespace ff::sim
