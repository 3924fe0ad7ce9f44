#pragma once
// Byte-order helpers for wire layouts and file formats, and the byte sum that
// checks them. Every field of every frame, image and firmware header is read
// and written through these, so the byte order is visible at each use.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace ff::bytes {

constexpr void PutU8(std::span<uint8_t> b, size_t off, uint8_t v) { b[off] = v; }
constexpr uint8_t GetU8(std::span<const uint8_t> b, size_t off) { return b[off]; }

constexpr void PutBe16(std::span<uint8_t> b, size_t off, uint16_t v) {
    b[off] = uint8_t(v >> 8);
    b[off + 1] = uint8_t(v);
}
constexpr void PutLe16(std::span<uint8_t> b, size_t off, uint16_t v) {
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}
constexpr void PutBe32(std::span<uint8_t> b, size_t off, uint32_t v) {
    b[off] = uint8_t(v >> 24);
    b[off + 1] = uint8_t(v >> 16);
    b[off + 2] = uint8_t(v >> 8);
    b[off + 3] = uint8_t(v);
}
constexpr void PutLe32(std::span<uint8_t> b, size_t off, uint32_t v) {
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
    b[off + 2] = uint8_t(v >> 16);
    b[off + 3] = uint8_t(v >> 24);
}
constexpr uint16_t GetBe16(std::span<const uint8_t> b, size_t off) {
    return uint16_t((b[off] << 8) | b[off + 1]);
}
constexpr uint16_t GetLe16(std::span<const uint8_t> b, size_t off) {
    return uint16_t(b[off] | (b[off + 1] << 8));
}
constexpr uint32_t GetBe32(std::span<const uint8_t> b, size_t off) {
    return (uint32_t(b[off]) << 24) | (uint32_t(b[off + 1]) << 16) | (uint32_t(b[off + 2]) << 8) |
           uint32_t(b[off + 3]);
}
constexpr uint32_t GetLe32(std::span<const uint8_t> b, size_t off) {
    return uint32_t(b[off]) | (uint32_t(b[off + 1]) << 8) | (uint32_t(b[off + 2]) << 16) |
           (uint32_t(b[off + 3]) << 24);
}

// IPv4 addresses are held in network byte order in a uint32_t (first octet in
// the lowest byte on this little-endian host); on the wire they are the four
// octets in order, so they are copied as stored.
static_assert(std::endian::native == std::endian::little, "addresses are stored as on x86");
constexpr void PutAddress(std::span<uint8_t> b, size_t off, uint32_t a) { PutLe32(b, off, a); }
constexpr uint32_t GetAddress(std::span<const uint8_t> b, size_t off) { return GetLe32(b, off); }

// Sum of the bytes as values 0..255, wrapping at 2^32; `start` continues an
// earlier sum so a stream can be summed chunk by chunk. Every content byte
// passes through here, so it adds eight bytes at a time in 16-bit lanes;
// 128 words of at most 2 x 255 per lane cannot overflow a lane.
inline uint32_t ByteSum(std::span<const uint8_t> b, uint32_t start = 0) {
    constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
    constexpr size_t kBlock = 8 * 128;
    uint32_t s = start;
    const uint8_t* p = b.data();
    size_t n = b.size();
    for (; n >= kBlock; n -= kBlock) {
        uint64_t lanes = 0;
        for (size_t i = 0; i < 128; ++i, p += 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            lanes += (w & kLowBytes) + ((w >> 8) & kLowBytes);
        }
        lanes = (lanes & 0x0000FFFF0000FFFFull) + ((lanes >> 16) & 0x0000FFFF0000FFFFull);
        s += uint32_t(lanes + (lanes >> 32));
    }
    for (; n > 0; --n) s += *p++;
    return s;
}

}  // namespace ff::bytes
