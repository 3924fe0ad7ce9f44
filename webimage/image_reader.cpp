/*
 * Checks a web image's bytes in a fixed order: length, signature, fixed word, table layout, file
 * length, then each entry, then both checksums. ReadImage stops at the first failure and records
 * it as an ImageProblem, keeping the entries read so far. Both ReadWebImage overloads share it.
 * The data checksum comes from a RangeSum, so an image held whole and one streamed from a file are
 * checked by the same code. ReadFirmware checks a firmware header and its descriptors, and hands a
 * third section to ReadWebImage with that section's offset as `base`. EscapeName and IsoTime
 * format names and times for display.
 */
#include "webimage/image_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ff::webimage {

namespace {

// "0x" plus eight uppercase digits and the terminator need 11 bytes, so the 16-byte buffer always
// holds the result.
std::string Hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", unsigned(v));
    return b;
}

std::string Num(uint64_t v) { return std::to_string(v); }

ImageProblem Problem(ImageCheck check, uint64_t offset, std::string what, std::string expected,
                     std::string found) {
    return ImageProblem{check, offset, std::move(what), std::move(expected), std::move(found)};
}

// The index is zero-based, so the first entry is reported as "entry 0".
std::string EntryLabel(size_t i, const char* field) {
    return "entry " + std::to_string(i) + " " + field;
}

// The first byte of a name that may not stand in it, or npos.
size_t ForbiddenNameByte(std::string_view name) {
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = uint8_t(name[i]);
        // Bytes are compared as unsigned, so UTF-8 bytes of 0x80 and above pass here; only '/', C0
        // controls and DEL are refused.
        if (c == '/' || c < 0x20 || c == 0x7F) return i;
    }
    return std::string_view::npos;
}

// Two uppercase hex digits, for the offending byte in a name problem.
std::string ByteText(uint8_t c) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", unsigned(c));
    return b;
}

// Declared ahead so the public ReadWebImage overloads, defined before it, can call it.
ImageReading ReadImage(std::span<const uint8_t> image, uint64_t length, uint64_t base,
                       const RangeSum& sum);

}  // namespace

std::string Describe(const ImageProblem& p) {
    return "offset " + std::to_string(p.offset) + ": " + p.what + ": expected " + p.expected +
           ", found " + p.found;
}

bool HasImageSignature(std::span<const uint8_t> bytes) {
    // At least 32 bytes are needed so that both zero bytes after the 30 characters, at offsets 30
    // and 31, can be read.
    if (bytes.size() < kHdrFixedWord) return false;
    for (size_t i = 0; i < kImageSignature.size(); ++i)
        if (bytes[kHdrSignature + i] != uint8_t(kImageSignature[i])) return false;
    return bytes[kImageSignature.size()] == 0 && bytes[kImageSignature.size() + 1] == 0;
}

// ReadImage refuses any entry whose range passes `length` before it calls `sum`, so the subspan
// taken here always lies inside `image`.
ImageReading ReadWebImage(std::span<const uint8_t> image, uint64_t base) {
    return ReadImage(image, image.size(), base,
                     [image](uint64_t offset, uint32_t size, uint32_t start) {
                         return ByteSum(image.subspan(size_t(offset), size), start);
                     });
}

ImageReading ReadWebImage(std::span<const uint8_t> head, uint64_t length, const RangeSum& sum) {
    // A head longer than `length` is cut to it, so checks that compare against image.size() never
    // see bytes past the image's stated end.
    return ReadImage(head.first(size_t(std::min<uint64_t>(head.size(), length))), length, 0, sum);
}

namespace {

ImageReading ReadImage(std::span<const uint8_t> image, uint64_t length, uint64_t base,
                       const RangeSum& sum) {
    ImageReading r;
    // Returns a copy of `r`, so a failing reading still carries the header fields and the entries
    // collected before the problem.
    auto fail = [&](ImageProblem p) {
        r.problem = std::move(p);
        return r;
    };
    if (length < kImageHeaderSize || image.size() < kImageHeaderSize) {
        return fail(Problem(ImageCheck::Length, base, "length", "at least 256 bytes",
                            Num(length) + " bytes"));
    }
    if (!HasImageSignature(image)) {
        std::string found;
        // Safe to read 32 bytes here because the length check above guarantees at least 256.
        for (size_t i = 0; i < kImageSignature.size() + 2; ++i) found += char(image[i]);
        return fail(Problem(ImageCheck::Signature, base + kHdrSignature, "signature",
                            "\"" + std::string(kImageSignature) + "\" and two zero bytes",
                            "\"" + EscapeName(found) + "\""));
    }
    if (uint32_t w = GetLe32(image, kHdrFixedWord); w != kImageFixedWord) {
        return fail(Problem(ImageCheck::FixedWord, base + kHdrFixedWord, "fixed word",
                            Hex32(kImageFixedWord), Hex32(w)));
    }
    if (uint32_t t = GetLe32(image, kHdrTableOffset); t != kImageHeaderSize) {
        return fail(Problem(ImageCheck::TableOffset, base + kHdrTableOffset, "table offset",
                            Num(kImageHeaderSize), Num(t)));
    }
    if (uint16_t e = GetLe16(image, kHdrEntrySize); e != kEntrySize) {
        return fail(Problem(ImageCheck::EntrySize, base + kHdrEntrySize, "entry size",
                            Num(kEntrySize), Num(e)));
    }
    const size_t count = GetLe16(image, kHdrEntryCount);
    if (count > kMaxEntries) {
        return fail(Problem(ImageCheck::EntryCount, base + kHdrEntryCount, "entry count",
                            "at most " + Num(kMaxEntries), Num(count)));
    }
    // With count at most 128, tableSize is at most 8192 and fits the 32-bit header field it is
    // compared with.
    const uint64_t tableSize = uint64_t(count) * kEntrySize;
    if (uint32_t t = GetLe32(image, kHdrTableSize); t != tableSize) {
        return fail(Problem(ImageCheck::TableSize, base + kHdrTableSize, "table size",
                            Num(tableSize) + " (" + Num(count) + " entries)", Num(t)));
    }
    WebImageContents& c = r.contents;
    c.buildTime = GetLe32(image, kHdrBuildTime);
    c.tableChecksum = GetLe32(image, kHdrTableChecksum);
    c.dataChecksum = GetLe32(image, kHdrDataChecksum);
    c.dataSize = GetLe32(image, kHdrDataSize);
    const uint64_t dataStart = kImageHeaderSize + tableSize;
    // Example: 2 entries give a 128-byte table and dataStart 384, so a 1000-byte file must state a
    // data size of 616. The image.size() test matters for the streamed head, and the expected
    // value is clamped to 0 when the file is shorter than header plus table.
    if (dataStart + c.dataSize != length || image.size() < dataStart) {
        return fail(Problem(ImageCheck::FileLength, base + kHdrDataSize,
                            "data size against the file length",
                            Num(length < dataStart ? 0 : length - dataStart), Num(c.dataSize)));
    }

    const auto table = image.subspan(kImageHeaderSize, size_t(tableSize));
    uint64_t previousEnd = dataStart;
    for (size_t i = 0; i < count; ++i) {
        const auto e = table.subspan(i * kEntrySize, kEntrySize);
        const uint64_t at = base + kImageHeaderSize + i * kEntrySize;
        // A zero is required inside the 48-byte field, so a name is at most 47 bytes long.
        const void* zero = std::memchr(e.data() + kEntName, 0, kEntNameField);
        if (!zero) {
            return fail(Problem(ImageCheck::NameTerminated, at + kEntName, EntryLabel(i, "name"),
                                "a zero byte within 48 bytes", "none"));
        }
        ImageEntry entry;
        // The distance from the entry's start to the zero is the name length, since the name field
        // begins at offset 0.
        entry.name.assign(reinterpret_cast<const char*>(e.data() + kEntName),
                          size_t(static_cast<const uint8_t*>(zero) - e.data()));
        if (entry.name.empty()) {
            return fail(Problem(ImageCheck::NameEmpty, at + kEntName, EntryLabel(i, "name"),
                                "at least one character", "none"));
        }
        if (size_t bad = ForbiddenNameByte(entry.name); bad != std::string_view::npos) {
            return fail(Problem(ImageCheck::NameCharacter, at + kEntName + bad,
                                EntryLabel(i, "name"), "no '/' and no control character",
                                ByteText(uint8_t(entry.name[bad]))));
        }
        entry.size = GetLe32(e, kEntFileSize);
        entry.dataOffset = GetLe32(e, kEntDataOffset);
        entry.time.hour = e[kEntHour];
        entry.time.minute = e[kEntMinute];
        entry.time.second = e[kEntSecond];
        entry.time.year = GetLe16(e, kEntYear);
        entry.time.month = e[kEntMonth];
        entry.time.day = e[kEntDay];
        // Files lie in the data area in table order, none overlapping the last.
        const uint64_t end = uint64_t(entry.dataOffset) + entry.size;
        // previousEnd starts at dataStart, so no file may begin inside the header or table.
        // Example: entry 0 at 384 with size 100 sets previousEnd to 484, and an entry 1 at 480
        // fails. A zero-size file ends where it starts, so the next may share its offset.
        if (entry.dataOffset < previousEnd || end > length) {
            return fail(Problem(ImageCheck::EntryData, at + kEntDataOffset, EntryLabel(i, "data"),
                                "within " + Num(previousEnd) + ".." + Num(length),
                                Num(entry.dataOffset) + ".." + Num(end)));
        }
        previousEnd = end;
        // Ranges are passed in ascending order, as RangeSum requires, and the running sum carries
        // over between entries; gaps between files are never summed.
        c.dataSum = sum(entry.dataOffset, entry.size, c.dataSum);
        c.entries.push_back(std::move(entry));
    }
    // Checksums come last, so a checksum failure still leaves complete contents and StructureSound
    // stays true.
    c.tableSum = ByteSum(table);
    if (!c.TableChecksumHolds()) {
        return fail(Problem(ImageCheck::TableChecksum, base + kHdrTableChecksum, "table checksum",
                            Hex32(c.tableSum), Hex32(c.tableChecksum)));
    }
    if (!c.DataChecksumHolds()) {
        return fail(Problem(ImageCheck::DataChecksum, base + kHdrDataChecksum, "data checksum",
                            Hex32(c.dataSum), Hex32(c.dataChecksum)));
    }
    return r;
}

}  // namespace

bool LooksLikeFirmware(std::span<const uint8_t> bytes) {
    // Byte 12 exists only when the file has more than 12 bytes; a file with the image signature is
    // never taken for firmware.
    if (HasImageSignature(bytes) || bytes.size() <= kFwHeaderLength) return false;
    const uint8_t h = bytes[kFwHeaderLength];
    return h == kFwInputHeaderSize || h == kFwOutputHeaderSize;
}

FirmwareReading ReadFirmware(std::span<const uint8_t> fw) {
    FirmwareReading r;
    auto fail = [&](ImageProblem p) {
        r.problem = std::move(p);
        return r;
    };
    // More than 96 bytes guarantees that bytes 12 and 14 and both first descriptors can be read. A
    // 112-byte header is rechecked below so that descriptor 3 can be read too.
    if (fw.size() <= kFwInputHeaderSize) {
        return fail(Problem(ImageCheck::Length, 0, "length", "more than 96 bytes",
                            Num(fw.size()) + " bytes"));
    }
    r.headerLength = fw[kFwHeaderLength];
    if (r.headerLength != kFwInputHeaderSize && r.headerLength != kFwOutputHeaderSize) {
        return fail(Problem(ImageCheck::FirmwareHeader, kFwHeaderLength, "header length",
                            "96 or 112", Num(r.headerLength)));
    }
    const bool combined = r.headerLength == kFwOutputHeaderSize;
    const size_t sections = combined ? 3 : 2;
    if (fw[kFwDescriptorCount] != sections) {
        return fail(Problem(ImageCheck::DescriptorCount, kFwDescriptorCount, "descriptor count",
                            Num(sections), Num(fw[kFwDescriptorCount])));
    }
    if (fw.size() <= r.headerLength) {
        return fail(Problem(ImageCheck::Length, 0, "length",
                            "more than " + Num(r.headerLength) + " bytes",
                            Num(fw.size()) + " bytes"));
    }
    for (size_t k = 0; k < sections; ++k) {
        const size_t d = kFwDescriptor1 + k * kFwDescriptorSize;
        FirmwareSection s{GetLe32(fw, d + kDescTag), GetLe32(fw, d + kDescOffset),
                          GetLe32(fw, d + kDescLength)};
        // Section 1's offset is not checked against the header: a combined
        // firmware keeps the rest of that word as the firmware had it.
        const uint64_t end = uint64_t(s.offset) + s.length;
        // The end is computed in 64 bits, so a large offset plus length cannot wrap past the file
        // size check.
        if (end > fw.size()) {
            return fail(Problem(
                ImageCheck::FirmwareSection, d + kDescOffset, "section " + Num(k + 1),
                "within the file's " + Num(fw.size()) + " bytes", Num(s.offset) + ".." + Num(end)));
        }
        r.sections.push_back(s);
    }
    if (combined) {
        const FirmwareSection& s = r.sections[2];
        if (s.tag != kWebImageTag) {
            return fail(Problem(ImageCheck::WebImageTag, kFwDescriptor3 + kDescTag, "section 3 tag",
                                Num(kWebImageTag), Num(s.tag)));
        }
        r.imageOffset = s.offset;
        // The subspan lies inside the file after the section check, and `base` set to the
        // section's offset makes image problems report offsets in the firmware file; FirstProblem
        // then returns the image's problem.
        r.image = ReadWebImage(fw.subspan(s.offset, s.length), s.offset);
    }
    return r;
}

std::string EscapeName(std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(name.size());
    auto hex = [&](uint8_t c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    for (size_t i = 0; i < name.size();) {
        const auto c = uint8_t(name[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            hex(c);
        } else if (c < 0x80) {
            out += char(c);
        } else {
            // A whole, shortest-form UTF-8 sequence of a printable code
            // point passes; C1 controls (U+0080..U+009F) and stray bytes do not.
            size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            if (c >= 0xF8) len = 0;
            uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
            // A sequence cut short by the end of the name fails here and is escaped byte by byte.
            bool ok = len != 0 && i + len <= name.size();
            for (size_t k = 1; ok && k < len; ++k) {
                const auto t = uint8_t(name[i + k]);
                ok = (t & 0xC0) == 0x80;
                cp = cp << 6 | (t & 0x3F);
            }
            ok = ok && cp >= 0xA0 && !(len == 3 && cp < 0x800) && !(len == 4 && cp < 0x10000) &&
                 cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
            // Only the lead byte is escaped and scanning resumes at the next byte. A continuation
            // byte on its own gets length 0 and is escaped in turn.
            if (!ok) {
                hex(c);
                ++i;
                continue;
            }
            out.append(name.substr(i, len));
            i += len;
            continue;
        }
        ++i;
    }
    return out;
}

// The year is padded to at least four digits and keeps a minus sign; 40 bytes hold even a full
// int64 year with the other fields.
std::string IsoTime(const CivilTime& t) {
    char b[40];
    std::snprintf(b, sizeof b, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(t.year),
                  t.month, t.day, t.hour, t.minute, t.second);
    return b;
}

}  // namespace ff::webimage
