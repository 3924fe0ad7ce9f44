#pragma once
// Builds web images for the simulator's tests, straight from the layout, so
// that the acceptance check is tested against bytes written independently.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim_test {

inline void PutLe32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}
inline void PutLe16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}
inline uint32_t ByteSum(const std::vector<uint8_t>& b, size_t from, size_t to) {
    uint32_t s = 0;
    for (size_t i = from; i < to; ++i) s += b[i];
    return s;
}

using File = std::pair<std::string, std::string>;  // name, content

inline std::vector<uint8_t> MakeImage(const std::vector<File>& files) {
    const size_t n = files.size();
    size_t data = 0;
    for (const auto& f : files) data += (f.second.size() + 15) / 16 * 16;
    std::vector<uint8_t> img(256 + 64 * n + data, 0);
    const std::string sig = "Quor File System for Tavorlink";
    std::copy(sig.begin(), sig.end(), img.begin());
    PutLe32(img, 32, 0x01000000u);
    PutLe32(img, 36, 1700000000u);
    PutLe32(img, 48, 256);
    PutLe32(img, 52, uint32_t(64 * n));
    PutLe16(img, 56, 64);
    PutLe16(img, 58, uint16_t(n));
    PutLe32(img, 60, uint32_t(data));
    size_t off = 256 + 64 * n;
    uint32_t dataSum = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t e = 256 + 64 * i;
        std::copy(files[i].first.begin(), files[i].first.end(), img.begin() + e);
        img[e + 49] = 12;  // 12:34:56, 2011-05-06
        img[e + 50] = 34;
        img[e + 51] = 56;
        PutLe16(img, e + 52, 2011);
        img[e + 54] = 5;
        img[e + 55] = 6;
        PutLe32(img, e + 56, uint32_t(files[i].second.size()));
        PutLe32(img, e + 60, uint32_t(off));
        std::copy(files[i].second.begin(), files[i].second.end(), img.begin() + off);
        for (unsigned char c : files[i].second) dataSum += c;
        off += (files[i].second.size() + 15) / 16 * 16;
    }
    PutLe32(img, 40, ByteSum(img, 256, 256 + 64 * n));
    PutLe32(img, 44, dataSum);
    return img;
}

// Recomputes the table checksum after a test changed an entry on purpose.
inline void FixTableSum(std::vector<uint8_t>& img) {
    const size_t n = img[58] | (img[59] << 8);
    PutLe32(img, 40, ByteSum(img, 256, 256 + 64 * n));
}

// The image as the host sends it: one data element, then the end element.
inline std::vector<uint8_t> AsElements(const std::vector<uint8_t>& image) {
    // type 1, big-endian length, data, 1-4 zero bytes; then 12 zero bytes: the end element
    std::vector<uint8_t> s(8 + image.size() + (4 - image.size() % 4) + 12, 0);
    s[0] = 1;
    for (int i = 0; i < 4; ++i) s[4 + i] = uint8_t(image.size() >> (24 - 8 * i));
    std::copy(image.begin(), image.end(), s.begin() + 8);
    return s;
}

}  // namespace sim_test
