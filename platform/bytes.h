#pragma once
// Byte-order helpers for wire layouts and file formats. Every field of every
// frame, image and firmware header is read and written through these, so the
// byte order is visible at each use.
#include <bit>
#include <cstddef>
#include <cstdint>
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

}  // namespace ff::bytes
