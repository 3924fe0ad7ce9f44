#include "webimage/combine_core.h"

#include <algorithm>

namespace ff::webimage {

CombineStatus CheckFirmwareHeader(std::span<const uint8_t> head, uint64_t inputLength,
                                  FirmwareSections& sections) {
    if (inputLength <= kFwInputHeaderSize || head.size() < kFwInputHeaderSize) {
        return CombineStatus::TooShort;
    }
    // Its first 96 bytes would be taken for the whole header of a firmware
    // that already has three sections, and its web image silently dropped.
    if (head[kFwHeaderLength] == kWebImageHeaderLength ||
        head[kFwDescriptorCount] == kWebImageDescriptorCount) {
        return CombineStatus::AlreadyCombined;
    }
    const uint32_t l1 = GetLe32(head, kFwDescriptor1 + kDescLength);
    const uint32_t l2 = GetLe32(head, kFwDescriptor2 + kDescLength);
    if (uint64_t(kFwInputHeaderSize) + l1 + l2 > inputLength) {
        return CombineStatus::ShorterThanSections;
    }
    sections = FirmwareSections{l1, l2};
    return CombineStatus::Ok;
}

std::optional<CombineLayout> PlanCombine(uint32_t length1, uint32_t length2, uint64_t imageLength) {
    const uint64_t pad1 = Pad16(length1), pad2 = Pad16(length2), p = Pad16(imageLength);
    const uint64_t s2 = kFwOutputHeaderSize + uint64_t(length1) + pad1;
    const uint64_t s3 = s2 + length2 + pad2;
    const uint64_t end = s3 + imageLength;
    // A whole-16 image gets 16 trailing zeros that the length does not count;
    // a short pad is lengthened by 16 so that at least 4 zeros always follow.
    uint64_t zeros, firmwareLength;
    if (p == 0) {
        zeros = 16;
        firmwareLength = end;
    } else if (p < 4) {
        zeros = p + 16;
        firmwareLength = end + zeros;
    } else {
        zeros = p;
        firmwareLength = end + zeros;
    }
    const uint64_t outputSize = end + zeros;
    if (outputSize > UINT32_MAX) return std::nullopt;
    CombineLayout l;
    l.length1 = length1;
    l.length2 = length2;
    l.imageLength = uint32_t(imageLength);
    l.pad1 = uint32_t(pad1);
    l.pad2 = uint32_t(pad2);
    l.section2 = uint32_t(s2);
    l.imageOffset = uint32_t(s3);
    l.zeros = uint32_t(zeros);
    l.firmwareLength = uint32_t(firmwareLength);
    l.outputSize = outputSize;
    return l;
}

std::array<uint8_t, kFwOutputHeaderSize> BuildCombinedHeader(
    std::span<const uint8_t, kFwInputHeaderSize> input, const CombineLayout& layout) {
    std::array<uint8_t, kFwOutputHeaderSize> h{};
    std::copy(input.begin(), input.end(), h.begin());
    PutLe32(h, kFwLength, layout.firmwareLength);
    h[kFwHeaderLength] = kWebImageHeaderLength;
    h[kFwDescriptorCount] = kWebImageDescriptorCount;
    // Only the low byte of section 1's offset moves: the header grows by 16,
    // and the rest of the word is kept as the firmware had it.
    h[kFwDescriptor1 + kDescOffset] = kWebImageHeaderLength;
    PutLe32(h, kFwDescriptor2 + kDescOffset, layout.section2);
    PutLe32(h, kFwDescriptor3 + kDescTag, kWebImageTag);
    PutLe32(h, kFwDescriptor3 + kDescOffset, layout.imageOffset);
    PutLe32(h, kFwDescriptor3 + kDescLength, layout.imageLength);
    PutLe32(h, kFwDescriptor3 + kDescLast, 0);
    return h;
}

namespace {

enum class Copy { Ok, ReadFail, Short, WriteFail };

// Exactly `count` bytes from `in` to `out`. Sections and image are copied
// unread, so the kernel may move them itself where it can.
Copy CopyExactly(ByteSource& in, uint64_t count, BufferedOut& out) {
    if (count > 0 && !out.Flush()) return Copy::WriteFail;
    while (count > 0) {
        ptrdiff_t got = in.CopyTo(out.Sink(), count);
        if (got == ByteSource::kNoDirectCopy) break;
        if (got < 0) return Copy::ReadFail;
        if (got == 0) return Copy::Short;
        out.Bypassed(uint64_t(got));
        count -= uint64_t(std::min<uint64_t>(uint64_t(got), count));
    }
    while (count > 0) {
        std::span<uint8_t> room = out.Room();
        if (room.empty()) return Copy::WriteFail;
        if (room.size() > count) room = room.first(size_t(count));
        ptrdiff_t got = in.Read(room);
        if (got < 0) return Copy::ReadFail;
        if (got == 0) return Copy::Short;
        out.Filled(size_t(got));
        count -= uint64_t(got);
    }
    return Copy::Ok;
}

}  // namespace

CombineStatus CombineStreams(ByteSource& firmware, uint64_t firmwareLength, ByteSource& image,
                             uint64_t imageLength, ByteSink& sink, std::span<uint8_t> buffer) {
    if (firmwareLength <= kFwInputHeaderSize) return CombineStatus::TooShort;
    std::array<uint8_t, kFwInputHeaderSize> head{};
    for (size_t have = 0; have < head.size();) {
        ptrdiff_t got = firmware.Read(std::span<uint8_t>(head).subspan(have));
        if (got <= 0) return CombineStatus::FirmwareReadFail;
        have += size_t(got);
    }
    FirmwareSections sections;
    if (CombineStatus s = CheckFirmwareHeader(head, firmwareLength, sections);
        s != CombineStatus::Ok) {
        return s;
    }
    std::optional<CombineLayout> layout =
        PlanCombine(sections.length1, sections.length2, imageLength);
    if (!layout) return CombineStatus::TooLarge;

    BufferedOut out(sink, buffer);
    if (!out.Append(BuildCombinedHeader(head, *layout))) return CombineStatus::WriteFail;
    for (auto [length, pad] :
         {std::pair{layout->length1, layout->pad1}, std::pair{layout->length2, layout->pad2}}) {
        switch (CopyExactly(firmware, length, out)) {
            case Copy::Ok:
                break;
            case Copy::WriteFail:
                return CombineStatus::WriteFail;
            case Copy::ReadFail:
            case Copy::Short:
                return CombineStatus::FirmwareReadFail;
        }
        if (!out.AppendZeros(pad)) return CombineStatus::WriteFail;
    }
    switch (CopyExactly(image, layout->imageLength, out)) {
        case Copy::Ok:
            break;
        case Copy::WriteFail:
            return CombineStatus::WriteFail;
        case Copy::ReadFail:
            return CombineStatus::ImageReadFail;
        case Copy::Short:
            return CombineStatus::ImageChanged;
    }
    // A longer image than measured would be cut without a word: look once more.
    uint8_t probe = 0;
    ptrdiff_t extra = image.Read(std::span<uint8_t>(&probe, 1));
    if (extra < 0) return CombineStatus::ImageReadFail;
    if (extra > 0) return CombineStatus::ImageChanged;
    if (!out.AppendZeros(layout->zeros) || !out.Flush()) return CombineStatus::WriteFail;
    return CombineStatus::Ok;
}

}  // namespace ff::webimage
