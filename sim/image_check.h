#pragma once
// The module's acceptance test of an uploaded web image, written from the
// reader's side: header, entry table, data area, byte sums and total length.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ff::sim {

inline constexpr size_t kImageHeadSize = 256;
inline constexpr size_t kImageEntrySize = 64;
inline constexpr size_t kImgOffSignature = 0;   // 30 characters, then 2 zero bytes
inline constexpr size_t kImgOffFixedWord = 32;  // u32 LE 0x01000000
inline constexpr size_t kImgOffBuildTime = 36;
inline constexpr size_t kImgOffTableSum = 40;
inline constexpr size_t kImgOffDataSum = 44;
inline constexpr size_t kImgOffTableOffset = 48;
inline constexpr size_t kImgOffTableSize = 52;
inline constexpr size_t kImgOffEntrySize = 56;   // u16
inline constexpr size_t kImgOffEntryCount = 58;  // u16
inline constexpr size_t kImgOffDataSize = 60;
inline constexpr size_t kEntryNameSize = 48;
inline constexpr size_t kEntOffSize = 56;
inline constexpr size_t kEntOffData = 60;
inline constexpr char kImageSignature[] = "Quor File System for Tavorlink";
inline constexpr uint32_t kImageFixedWord = 0x01000000u;

// The status bytes a module answers an upload with.
inline constexpr uint8_t kStatusAccepted = 0x01;
inline constexpr uint8_t kStatusFormatError = 0xFC;
inline constexpr uint8_t kStatusLengthError = 0xFE;

struct ImageFile {
    std::string name;  // as stored, up to its terminating zero
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct ImageCheck {
    uint8_t status = kStatusFormatError;
    std::string reason;  // empty when accepted
    std::vector<ImageFile> files;
    uint32_t buildTime = 0;
    uint32_t tableSum = 0;
    uint32_t dataSum = 0;
};

ImageCheck CheckWebImage(std::span<const uint8_t> image);

}  // namespace ff::sim
