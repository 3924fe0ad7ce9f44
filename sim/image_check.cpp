/*
 * Validates an uploaded web image in a fixed order: header size, signature, fixed word, table
 * layout, total length, then each entry, then the two byte sums. The first failure returns a
 * refusal carrying a status byte and a reason. On success the result holds the entry list, the
 * build time and both sums. The exact-length check comes before any table read, which is what
 * keeps the later subspans inside the image.
 */
#include "sim/image_check.h"

#include <cstring>

#include "platform/bytes.h"

namespace ff::sim {

using namespace ff::bytes;

namespace {

// The byte sum itself is plain arithmetic, pinned by known answers; only the
// layout checks below are written from the module's side.
using bytes::ByteSum;

ImageCheck Refuse(uint8_t status, std::string reason) {
    ImageCheck c;
    c.status = status;
    c.reason = std::move(reason);
    return c;
}

}  // namespace

ImageCheck CheckWebImage(std::span<const uint8_t> image) {
    if (image.size() < kImageHeadSize)
        return Refuse(kStatusLengthError, "shorter than the 256-byte header");
    // The signature is 30 characters plus its terminator, so memcmp covers exactly those 30 and
    // the two zero bytes after them are checked one by one.
    static_assert(sizeof kImageSignature == 31);
    if (std::memcmp(image.data() + kImgOffSignature, kImageSignature, 30) != 0 || image[30] != 0 ||
        image[31] != 0)
        return Refuse(kStatusFormatError, "signature");
    if (GetLe32(image, kImgOffFixedWord) != kImageFixedWord)
        return Refuse(kStatusFormatError, "fixed word");
    const uint32_t count = GetLe16(image, kImgOffEntryCount);
    if (GetLe32(image, kImgOffTableOffset) != kImageHeadSize)
        return Refuse(kStatusFormatError, "table offset");
    if (GetLe16(image, kImgOffEntrySize) != kImageEntrySize)
        return Refuse(kStatusFormatError, "entry size");
    // The table size must equal count times 64: three entries need 192.
    if (GetLe32(image, kImgOffTableSize) != uint64_t(count) * kImageEntrySize)
        return Refuse(kStatusFormatError, "table size");

    // With three entries the data starts at 256 + 192 = 448, and the image must be exactly 448
    // plus the data size; 64-bit sums keep these additions from wrapping.
    const uint64_t dataStart = kImageHeadSize + uint64_t(count) * kImageEntrySize;
    const uint64_t expected = dataStart + GetLe32(image, kImgOffDataSize);
    if (expected != image.size())
        return Refuse(kStatusLengthError, "length " + std::to_string(image.size()) +
                                              " differs from the header's " +
                                              std::to_string(expected));

    ImageCheck c;
    c.status = kStatusAccepted;
    c.buildTime = GetLe32(image, kImgOffBuildTime);
    const auto table = image.subspan(kImageHeadSize, size_t(dataStart - kImageHeadSize));
    uint32_t dataSum = 0;
    // The files share the data area without overlapping, so their sizes add up
    // to no more than it; this also keeps the summing linear in the image size
    // whatever the entries claim.
    uint64_t sizes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const auto entry = table.subspan(size_t(i) * kImageEntrySize, kImageEntrySize);
        // The name must end within its 48 bytes; a full 48-character name without a zero is
        // refused.
        const uint8_t* nameEnd =
            static_cast<const uint8_t*>(std::memchr(entry.data(), 0, kEntryNameSize));
        if (!nameEnd)
            return Refuse(kStatusFormatError,
                          "entry " + std::to_string(i) + ": name not terminated");
        ImageFile f;
        f.name.assign(reinterpret_cast<const char*>(entry.data()), size_t(nameEnd - entry.data()));
        f.size = GetLe32(entry, kEntOffSize);
        f.offset = GetLe32(entry, kEntOffData);
        // Computed in 64 bits, so an offset near 4 GiB plus a size cannot wrap around and pass.
        if (f.offset < dataStart || uint64_t(f.offset) + f.size > image.size())
            return Refuse(kStatusFormatError,
                          "entry " + std::to_string(i) + ": outside the data area");
        sizes += f.size;
        // Cannot underflow: the length check already made the image at least dataStart long.
        if (sizes > image.size() - dataStart) return Refuse(kStatusFormatError, "entries overlap");
        dataSum += ByteSum(image.subspan(f.offset, f.size));
        c.files.push_back(std::move(f));
    }
    c.tableSum = ByteSum(table);
    c.dataSum = dataSum;
    // Sums are checked only after every entry passed, so a layout refusal takes precedence over a
    // checksum refusal.
    if (c.tableSum != GetLe32(image, kImgOffTableSum))
        return Refuse(kStatusFormatError, "table checksum");
    if (c.dataSum != GetLe32(image, kImgOffDataSum))
        return Refuse(kStatusFormatError, "data checksum");
    return c;
}

}  // namespace ff::sim
