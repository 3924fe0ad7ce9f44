#pragma once
// A whole file in memory, for the reader: images and firmware files are
// read once and then checked and listed from the bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "webimage/image_reader.h"

namespace ff::webimage {

struct LoadedFile {
    bool ok = false;
    std::vector<uint8_t> bytes;
    std::string why;  // the cause when !ok
};

LoadedFile LoadFile(const std::string& path);

// A web image file checked as ReadWebImage checks bytes, read in pieces so
// that an image of any size costs the same memory.
struct ImageFileReading {
    bool ok = false;  // the file could be read to its end
    std::string why;  // the cause when !ok
    uint64_t length = 0;
    ImageReading reading;
};

ImageFileReading ReadWebImageFile(const std::string& path);

}  // namespace ff::webimage
