#pragma once
// Scratch directories and whole-file helpers shared by the web image tests.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "scratch_dir.h"
#include "webimage/image_format.h"

namespace fftest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline Bytes ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes Pattern(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 8));
    return b;
}

inline uint32_t Le32(const Bytes& b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
           uint32_t(b[off + 3]) << 24;
}
inline uint16_t Le16(const Bytes& b, size_t off) { return uint16_t(b[off] | b[off + 1] << 8); }

// A sound web image of exactly `length` bytes: the header alone (256) or one
// file "f" whose last bytes are left unpadded (320 and more), so that every
// length from 320 on, not only multiples of 16, has a well-formed image.
inline Bytes SoundImage(size_t length, uint8_t seed = 99) {
    namespace wi = ff::webimage;
    EXPECT_TRUE(length == 256 || length >= 320) << length;
    if (length == 256) {
        const auto h = wi::EncodeImageHeader({});
        return Bytes(h.begin(), h.end());
    }
    const Bytes content = Pattern(length - 320, seed);
    std::array<uint8_t, wi::kEntrySize> entry{};
    wi::EncodeEntry(entry, wi::EntryFields{"f", 1700000000, uint32_t(content.size()), 320});
    wi::ImageHeaderFields f;
    f.buildTime = 1700000000;
    f.tableChecksum = wi::ByteSum(entry);
    f.dataChecksum = wi::ByteSum(content);
    f.entryCount = 1;
    f.dataSize = uint32_t(content.size());
    const auto h = wi::EncodeImageHeader(f);
    Bytes image(h.begin(), h.end());
    image.insert(image.end(), entry.begin(), entry.end());
    image.insert(image.end(), content.begin(), content.end());
    return image;
}

// Each case in a scratch working directory of its own.
class ScratchDir : public testing::Test {
protected:
    // Names in a directory, sorted, to show that nothing was left behind.
    static std::vector<std::string> Names(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    test_support::ScratchWorkingDir scratch_{"ffwi"};
    const fs::path& root_ = scratch_.path();
};

}  // namespace fftest
