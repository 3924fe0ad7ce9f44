#pragma once
// Layout of the web image and of the firmware header it is merged into.
// Everything is little-endian; fields are written through the byte-order
// helpers, never by casting a buffer to a struct.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/bytes.h"

namespace ff::webimage {

// The image and the firmware header are little-endian throughout.
using bytes::GetLe16;
using bytes::GetLe32;
using bytes::PutLe16;
using bytes::PutLe32;
// The image and table checksums are byte sums.
using bytes::ByteSum;

// Zero bytes that bring x up to a multiple of 16.
constexpr uint64_t Pad16(uint64_t x) { return (16 - (x % 16)) % 16; }

// ---- web image header ----
inline constexpr size_t kImageHeaderSize = 256;
inline constexpr size_t kHdrSignature = 0;  // 30 characters, then two zero bytes
inline constexpr size_t kHdrFixedWord = 32;
inline constexpr size_t kHdrBuildTime = 36;
inline constexpr size_t kHdrTableChecksum = 40;
inline constexpr size_t kHdrDataChecksum = 44;
inline constexpr size_t kHdrTableOffset = 48;
inline constexpr size_t kHdrTableSize = 52;
inline constexpr size_t kHdrEntrySize = 56;   // 16 bits
inline constexpr size_t kHdrEntryCount = 58;  // 16 bits
inline constexpr size_t kHdrDataSize = 60;
inline constexpr size_t kHdrFieldsEnd = 64;  // zero up to the header's end

inline constexpr std::string_view kImageSignature = "Quor File System for Tavorlink";
inline constexpr uint32_t kImageFixedWord = 0x01000000;
static_assert(kImageSignature.size() == 30);

// ---- web image entry ----
inline constexpr size_t kEntrySize = 64;
inline constexpr size_t kEntName = 0;  // 48 bytes, zero-terminated
inline constexpr size_t kEntNameField = 48;
inline constexpr size_t kEntMaxName = 47;
inline constexpr size_t kEntHour = 49;
inline constexpr size_t kEntMinute = 50;
inline constexpr size_t kEntSecond = 51;
inline constexpr size_t kEntYear = 52;  // 16 bits
inline constexpr size_t kEntMonth = 54;
inline constexpr size_t kEntDay = 55;
inline constexpr size_t kEntFileSize = 56;
inline constexpr size_t kEntDataOffset = 60;

inline constexpr size_t kMaxEntries = 128;
inline constexpr size_t kTableBufferSize = kMaxEntries * kEntrySize;

static_assert(kImageHeaderSize == 256 && kHdrDataSize + 4 == kHdrFieldsEnd);
static_assert(kEntrySize == 64 && kEntDataOffset + 4 == kEntrySize);
static_assert(kTableBufferSize == 8192);

struct ImageHeaderFields {
    uint32_t buildTime = 0;
    uint32_t tableChecksum = 0;
    uint32_t dataChecksum = 0;
    uint16_t entryCount = 0;
    uint32_t dataSize = 0;
};

inline std::array<uint8_t, kImageHeaderSize> EncodeImageHeader(const ImageHeaderFields& f) {
    std::array<uint8_t, kImageHeaderSize> h{};
    for (size_t i = 0; i < kImageSignature.size(); ++i)
        h[kHdrSignature + i] = uint8_t(kImageSignature[i]);
    PutLe32(h, kHdrFixedWord, kImageFixedWord);
    PutLe32(h, kHdrBuildTime, f.buildTime);
    PutLe32(h, kHdrTableChecksum, f.tableChecksum);
    PutLe32(h, kHdrDataChecksum, f.dataChecksum);
    PutLe32(h, kHdrTableOffset, uint32_t(kImageHeaderSize));
    PutLe32(h, kHdrTableSize, uint32_t(f.entryCount) * uint32_t(kEntrySize));
    PutLe16(h, kHdrEntrySize, uint16_t(kEntrySize));
    PutLe16(h, kHdrEntryCount, f.entryCount);
    PutLe32(h, kHdrDataSize, f.dataSize);
    return h;
}

// Calendar fields of a time stamp, in UTC.
struct CivilTime {
    int64_t year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Days since 1970-01-01 to a proleptic Gregorian date; exact for every
// int64 second count that a file system can hand over.
constexpr CivilTime CivilFromSeconds(int64_t t) {
    int64_t days = t / 86400;
    int64_t rem = t % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    CivilTime c;
    c.hour = unsigned(rem / 3600);
    c.minute = unsigned(rem % 3600 / 60);
    c.second = unsigned(rem % 60);
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    c.day = unsigned(doy - (153 * mp + 2) / 5 + 1);
    c.month = unsigned(mp < 10 ? mp + 3 : mp - 9);
    c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
    return c;
}

// The inverse of CivilFromSeconds for the fields an entry stores.
constexpr int64_t SecondsFromCivil(const CivilTime& c) {
    const int64_t y = c.year - (c.month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = c.month > 2 ? c.month - 3 : c.month + 9;
    const int64_t doy = (153 * mp + 2) / 5 + int64_t(c.day) - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + int64_t(c.hour) * 3600 + int64_t(c.minute) * 60 + int64_t(c.second);
}
static_assert(SecondsFromCivil(CivilFromSeconds(1700000000)) == 1700000000);
static_assert(SecondsFromCivil(CivilFromSeconds(951782400)) == 951782400);  // 2000-02-29

struct EntryFields {
    std::string_view name;  // at most kEntMaxName bytes; longer names are refused before this
    int64_t creationTime = 0;
    uint32_t size = 0;
    uint32_t dataOffset = 0;
};

// Writes one 64-byte entry; the name never reaches past its field.
inline void EncodeEntry(std::span<uint8_t, kEntrySize> e, const EntryFields& f) {
    std::fill(e.begin(), e.end(), uint8_t(0));
    size_t n = f.name.size() < kEntMaxName ? f.name.size() : kEntMaxName;
    for (size_t i = 0; i < n; ++i) e[kEntName + i] = uint8_t(f.name[i]);
    CivilTime c = CivilFromSeconds(f.creationTime);
    e[kEntHour] = uint8_t(c.hour);
    e[kEntMinute] = uint8_t(c.minute);
    e[kEntSecond] = uint8_t(c.second);
    PutLe16(e, kEntYear, uint16_t(c.year));
    e[kEntMonth] = uint8_t(c.month);
    e[kEntDay] = uint8_t(c.day);
    PutLe32(e, kEntFileSize, f.size);
    PutLe32(e, kEntDataOffset, f.dataOffset);
}

// ---- firmware header ----
inline constexpr size_t kFwInputHeaderSize = 96;
inline constexpr size_t kFwOutputHeaderSize = 112;
inline constexpr size_t kFwLength = 8;
inline constexpr size_t kFwHeaderLength = 12;     // one byte
inline constexpr size_t kFwDescriptorCount = 14;  // one byte
inline constexpr size_t kFwDescriptor1 = 64;
inline constexpr size_t kFwDescriptor2 = 80;
inline constexpr size_t kFwDescriptor3 = 96;
inline constexpr size_t kFwDescriptorSize = 16;
// Within a descriptor.
inline constexpr size_t kDescTag = 0;
inline constexpr size_t kDescOffset = 4;
inline constexpr size_t kDescLength = 8;
inline constexpr size_t kDescLast = 12;

inline constexpr uint8_t kWebImageHeaderLength = 112;
inline constexpr uint8_t kWebImageDescriptorCount = 3;
inline constexpr uint32_t kWebImageTag = 3;

static_assert(kFwDescriptor2 + kFwDescriptorSize == kFwInputHeaderSize);
static_assert(kFwDescriptor3 + kFwDescriptorSize == kFwOutputHeaderSize);
static_assert(kFwOutputHeaderSize == kWebImageHeaderLength);

}  // namespace ff::webimage
