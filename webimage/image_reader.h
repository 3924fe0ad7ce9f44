#pragma once
// Reads a web image, or a firmware file with or without one, back from its
// bytes: every structural check and both checksums, each reported on its own
// with where it failed, what was expected and what was found. Pure: the
// listing, the verification, the unpacking and the combiner's argument check
// all look at an image through this one reader.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "webimage/image_format.h"

namespace ff::webimage {

enum class ImageCheck {
    Length,     // shorter than the header
    Signature,  // 30 characters and two zero bytes
    FixedWord,
    TableOffset,     // the table follows the header
    EntrySize,       // 64 bytes per entry
    EntryCount,      // at most 128 entries
    TableSize,       // entry count x entry size
    FileLength,      // header + table + data size is the file's length
    NameTerminated,  // a zero byte within the 48-byte name field
    NameEmpty,
    NameCharacter,  // '/' or a control character in a name
    EntryData,      // a file's bytes outside the data area or overlapping the one before
    TableChecksum,
    DataChecksum,
    // Firmware files only.
    FirmwareHeader,   // header length byte neither 96 nor 112
    DescriptorCount,  // 2 descriptors for a 96-byte header, 3 for 112
    FirmwareSection,  // a section outside the file
    WebImageTag,      // the third section is not tagged as a web image
};

struct ImageProblem {
    ImageCheck check;
    uint64_t offset = 0;  // in the file that was read
    std::string what;     // the field, e.g. "fixed word" or "entry 3 name"
    std::string expected;
    std::string found;
};

// "offset 32: fixed word: expected 0x01000000, found 0x00000000"
std::string Describe(const ImageProblem& p);

struct ImageEntry {
    std::string name;  // raw bytes as stored; checked only as far as the problem says
    uint32_t size = 0;
    uint32_t dataOffset = 0;  // in the image
    CivilTime time;
};

struct WebImageContents {
    uint32_t buildTime = 0;
    uint32_t tableChecksum = 0, dataChecksum = 0;  // as the header states them
    uint32_t tableSum = 0, dataSum = 0;            // as the bytes add up
    uint32_t dataSize = 0;
    std::vector<ImageEntry> entries;
    bool TableChecksumHolds() const { return tableChecksum == tableSum; }
    bool DataChecksumHolds() const { return dataChecksum == dataSum; }
};

struct ImageReading {
    std::optional<ImageProblem> problem;  // the first one found
    // Complete when there is no problem or only a checksum fails; entries
    // up to the first structural problem otherwise.
    WebImageContents contents;
    bool StructureSound() const {
        return !problem || problem->check == ImageCheck::TableChecksum ||
               problem->check == ImageCheck::DataChecksum;
    }
};

// `base` is added to every reported offset (an image inside a firmware).
ImageReading ReadWebImage(std::span<const uint8_t> image, uint64_t base = 0);

// The header and the largest table an image can have.
inline constexpr size_t kMaxImageHead = kImageHeaderSize + kMaxEntries * kEntrySize;
// Adds the bytes of the image's range [offset, offset + size) to `start`.
// Asked for the files in table order, each range after the one before.
using RangeSum = std::function<uint32_t(uint64_t offset, uint32_t size, uint32_t start)>;
// The same checks for an image that is not held whole: `head` is its first
// min(length, kMaxImageHead) bytes, `length` its length in all, and the data
// checksum comes from `sum`.
ImageReading ReadWebImage(std::span<const uint8_t> head, uint64_t length, const RangeSum& sum);

// True when the bytes start with a web image's signature.
bool HasImageSignature(std::span<const uint8_t> bytes);

struct FirmwareSection {
    uint32_t tag = 0, offset = 0, length = 0;
};

struct FirmwareReading {
    std::optional<ImageProblem> problem;  // of the firmware itself
    uint8_t headerLength = 0;
    std::vector<FirmwareSection> sections;
    // Present when the firmware carries a web image (a third section).
    std::optional<ImageReading> image;
    uint32_t imageOffset = 0;
    const std::optional<ImageProblem>& FirstProblem() const {
        return problem || !image ? problem : image->problem;
    }
};

// A file is taken for a firmware when it does not start with the image
// signature and its header length byte says 96 or 112.
bool LooksLikeFirmware(std::span<const uint8_t> bytes);

FirmwareReading ReadFirmware(std::span<const uint8_t> firmware);

// A name as it may be shown: control characters, and bytes that are not
// valid UTF-8 (which could end up as a terminal's 8-bit controls), written
// as \n, \t, \r or \xHH, so a name can neither start a line of its own
// nor reach the terminal as an escape sequence.
std::string EscapeName(std::string_view name);

// Printed "YYYY-MM-DDTHH:MM:SSZ".
std::string IsoTime(const CivilTime& t);

}  // namespace ff::webimage
