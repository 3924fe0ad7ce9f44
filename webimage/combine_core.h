#pragma once
// The firmware combiner's arithmetic and copying, free of any file system:
// the header checks and the layout are pure, and the copy runs over
// ByteSource/ByteSink so that tests and fuzz targets can drive it in memory.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "webimage/image_format.h"
#include "webimage/streams.h"

namespace ff::webimage {

enum class CombineStatus {
    Ok,
    TooShort,             // 96 bytes or less: no room for header and sections
    AlreadyCombined,      // header length 112 or three descriptors
    ShorterThanSections,  // less than 96 + L1 + L2 bytes
    TooLarge,             // the output's offsets would not fit 32 bits
    FirmwareReadFail,     // read error, or the firmware shrank while copied
    ImageReadFail,
    ImageChanged,  // the web image's length differs from the one measured
    WriteFail,
};

struct FirmwareSections {
    uint32_t length1 = 0;
    uint32_t length2 = 0;
};

// `head` is the start of the input (up to its first 96 bytes) and
// `inputLength` the input's real length. Sections are taken from the header
// only after the length shows they are there.
CombineStatus CheckFirmwareHeader(std::span<const uint8_t> head, uint64_t inputLength,
                                  FirmwareSections& sections);

struct CombineLayout {
    uint32_t length1 = 0, length2 = 0, imageLength = 0;
    uint32_t pad1 = 0, pad2 = 0;
    uint32_t section2 = 0;        // S2
    uint32_t imageOffset = 0;     // S3
    uint32_t zeros = 0;           // Z, after the image
    uint32_t firmwareLength = 0;  // F
    uint64_t outputSize = 0;
};

// nullopt when the output would not fit the header's 32-bit fields.
std::optional<CombineLayout> PlanCombine(uint32_t length1, uint32_t length2, uint64_t imageLength);

std::array<uint8_t, kFwOutputHeaderSize> BuildCombinedHeader(
    std::span<const uint8_t, kFwInputHeaderSize> input, const CombineLayout& layout);

// Streams header, both sections, the image and all zero fill to `out`
// through `buffer`; each source byte is read once.
CombineStatus CombineStreams(ByteSource& firmware, uint64_t firmwareLength, ByteSource& image,
                             uint64_t imageLength, ByteSink& out, std::span<uint8_t> buffer);

}  // namespace ff::webimage
