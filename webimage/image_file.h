#pragma once
// A whole file in memory, for the reader: images and firmware files are
// read once and then checked and listed from the bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace ff::webimage {

struct LoadedFile {
    bool ok = false;
    std::vector<uint8_t> bytes;
    std::string why;  // the cause when !ok
};

LoadedFile LoadFile(const std::string& path);

}  // namespace ff::webimage
