// The image reader over small fixture images: a sound one reads back as
// packed, and each corruption fails exactly its own check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "webimage/image_file.h"
#include "webimage/image_reader.h"
#include "webimage_test_util.h"

using namespace fftest;
namespace wi = ff::webimage;
using wi::ImageCheck;

namespace {

// Stores `v` little-endian, low byte first, at off..off+3, so those four bytes must already exist
// in `b`. For example, v = 1 at 32 writes 1, 0, 0, 0.
void Put32(Bytes& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

// Files laid out as the packer lays them: sorted, each padded to 16.
Bytes ImageOf(std::span<const std::pair<const char*, size_t>> files) {
    // Lays out a 256-byte header, then count × 64 table bytes, then the data. The first file
    // starts right after the table, and each file's content is followed by Pad16 zero bytes. For
    // ThreeFiles the data starts at 448: a.htm takes 5 + 11 bytes, so b.css starts at 464; b.css
    // takes 20 + 12, so c.js starts at 496, which is also the image's total length.
    const size_t count = files.size();
    Bytes table(count * 64), data;
    uint32_t offset = uint32_t(256 + count * 64);
    for (size_t k = 0; k < files.size(); ++k) {
        // The seed k + 3 gives each file different bytes, so a checksum or overlap check cannot
        // pass by accident.
        const Bytes content = Pattern(files[k].second, uint8_t(k + 3));
        wi::EncodeEntry(std::span<uint8_t, 64>(table.data() + k * 64, 64),
                        wi::EntryFields{files[k].first, 1600000000 + int64_t(k),
                                        uint32_t(content.size()), offset});
        data.insert(data.end(), content.begin(), content.end());
        data.resize(data.size() + wi::Pad16(content.size()), 0);
        // The next offset is measured after the padding, so every file starts on a multiple of 16.
        offset = uint32_t(256 + count * 64 + data.size());
    }
    wi::ImageHeaderFields f;
    f.buildTime = 1700000000;
    // Both sums are taken over the bytes exactly as written, and the data sum includes the zero
    // padding.
    f.tableChecksum = wi::ByteSum(table);
    f.dataChecksum = wi::ByteSum(data);
    f.entryCount = uint16_t(count);
    f.dataSize = uint32_t(data.size());
    const auto h = wi::EncodeImageHeader(f);
    Bytes image(h.begin(), h.end());
    image.insert(image.end(), table.begin(), table.end());
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

// Three files ("a.htm" 5 bytes, "b.css" 20, "c.js" 0).
Bytes ThreeFiles() {
    const std::array<std::pair<const char*, size_t>, 3> files = {
        {{"a.htm", 5}, {"b.css", 20}, {"c.js", 0}}};
    return ImageOf(files);
}

// The file reader reads in pieces: it must find what the reader of the
// whole bytes finds.
wi::ImageReading ReadThroughFile(const Bytes& image) {
    // The pid and the test's name make the path unique, so tests running in parallel do not
    // overwrite each other's file. The file is removed before any expectation is checked.
    const fs::path p = fs::path(testing::TempDir()) /
                       ("reader-" + std::to_string(::getpid()) + "-" +
                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(p.parent_path());
    WriteAll(p, image);
    wi::ImageFileReading f = wi::ReadWebImageFile(p.string());
    fs::remove(p);
    EXPECT_TRUE(f.ok) << f.why;
    // The reported length must equal the bytes written, so a partial file read shows up here
    // rather than as a wrong check.
    EXPECT_EQ(f.length, image.size());
    return f.reading;
}

// After a change to the table, its checksum is made to hold again, so that
// only the check under test can fail.
void FixTableSum(Bytes& b) {
    // Reads the 16-bit entry count at 58 and re-sums that many 64-byte entries from 256 into the
    // field at 40. For ThreeFiles this covers bytes 256..447.
    const uint16_t n = Le16(b, 58);
    Put32(b, 40, wi::ByteSum(std::span<const uint8_t>(b).subspan(256, size_t(n) * 64)));
}

TEST(ImageReader, SoundImageReadsBack) {
    const Bytes image = ThreeFiles();
    const wi::ImageReading r = wi::ReadWebImage(image);
    // Describe is dereferenced only in the failure message, which is evaluated only when the
    // assertion fails, that is, when a problem exists.
    ASSERT_FALSE(r.problem) << wi::Describe(*r.problem);
    const auto& c = r.contents;
    EXPECT_EQ(c.buildTime, 1700000000u);
    ASSERT_EQ(c.entries.size(), 3u);
    EXPECT_EQ(c.entries[0].name, "a.htm");
    EXPECT_EQ(c.entries[1].size, 20u);
    // The offset is 464, after the 192-byte table and a.htm's 5 bytes padded to 16.
    EXPECT_EQ(c.entries[1].dataOffset, 256u + 192 + 16);
    EXPECT_EQ(c.entries[2].dataOffset, 256u + 192 + 16 + 32);
    EXPECT_EQ(wi::IsoTime(c.entries[2].time), "2020-09-13T12:26:42Z");
    // Entry 2 was written with time 1600000000 + 2, so converting back must give exactly that
    // number.
    EXPECT_EQ(wi::SecondsFromCivil(c.entries[2].time), 1600000002);
    EXPECT_TRUE(c.TableChecksumHolds() && c.DataChecksumHolds());
}

// One row of the corruption table: `apply` damages a sound ThreeFiles image, and `check` with
// `offset` is the problem the reader must report. `name` becomes the test's name.
struct Corruption {
    const char* name;
    std::function<void(Bytes&)> apply;
    ImageCheck check;
    uint64_t offset;
};

// Header damage is blamed on the header field concerned; table damage is blamed on the entry byte
// or field concerned. TrailingBytes and DataSizeLarger both land on the data-size field at 60,
// because the file length no longer agrees with it. Table edits call FixTableSum so that the table
// checksum does not fail first.
const Corruption kCorruptions[] = {
    {"Short", [](Bytes& b) { b.resize(255); }, ImageCheck::Length, 0},
    {"Signature", [](Bytes& b) { b[4] = 'f'; }, ImageCheck::Signature, 0},
    {"SignatureNotTerminated", [](Bytes& b) { b[31] = 'x'; }, ImageCheck::Signature, 0},
    {"FixedWord", [](Bytes& b) { Put32(b, 32, 1); }, ImageCheck::FixedWord, 32},
    {"TableOffset", [](Bytes& b) { Put32(b, 48, 320); }, ImageCheck::TableOffset, 48},
    {"EntrySize", [](Bytes& b) { b[56] = 32; }, ImageCheck::EntrySize, 56},
    {"EntryCountOver128", [](Bytes& b) { b[58] = 129; }, ImageCheck::EntryCount, 58},
    {"TableSize", [](Bytes& b) { Put32(b, 52, 128); }, ImageCheck::TableSize, 52},
    {"DataSizeLarger", [](Bytes& b) { Put32(b, 60, Le32(b, 60) + 16); }, ImageCheck::FileLength,
     60},
    {"TrailingBytes", [](Bytes& b) { b.resize(b.size() + 16, 0); }, ImageCheck::FileLength, 60},
    {"NameNotTerminated",
     [](Bytes& b) {
         // Overwrites the first 48 bytes of the second entry, at 320, so no terminator is found
         // there; the problem is blamed on the entry's start.
         std::fill(b.begin() + 256 + 64, b.begin() + 256 + 64 + 48, 'n');
         FixTableSum(b);
     },
     ImageCheck::NameTerminated, 320},
    {"NameEmpty",
     [](Bytes& b) {
         // Zeroes the first byte of a.htm's name.
         b[256] = 0;
         FixTableSum(b);
     },
     ImageCheck::NameEmpty, 256},
    {"NameWithSlash",
     [](Bytes& b) {
         // Offset 257 is the second byte of a.htm's name.
         b[256 + 1] = '/';
         FixTableSum(b);
     },
     ImageCheck::NameCharacter, 257},
    {"NameWithNewline",
     [](Bytes& b) {
         // Entry 2 starts at 384, so 386 is the third byte of c.js's name.
         b[256 + 128 + 2] = '\n';
         FixTableSum(b);
     },
     ImageCheck::NameCharacter, 386},
    {"NameWithEscape",
     [](Bytes& b) {
         // The escape byte is rejected as a name character, not accepted as a printable one.
         b[256] = 0x1b;
         FixTableSum(b);
     },
     ImageCheck::NameCharacter, 256},
    {"FileBeyondEnd",
     [](Bytes& b) {
         // b.css starts at 464, so 40 bytes would run to 504, past the 496-byte image. The reader
         // blames the entry's offset field at +60, not the size field.
         Put32(b, 256 + 64 + 56, 40);  // b.css: 20 -> 40 bytes, past the end
         FixTableSum(b);
     },
     ImageCheck::EntryData, 256 + 64 + 60},
    {"FileInTable",
     [](Bytes& b) {
         // Offset 300 lies inside the table, which spans 256..447.
         Put32(b, 256 + 60, 300);
         FixTableSum(b);
     },
     ImageCheck::EntryData, 256 + 60},
    {"FilesOverlap",
     [](Bytes& b) {
         // Moves c.js to 468, inside b.css's bytes 464..483. Even this zero-length file counts as
         // overlapping.
         Put32(b, 256 + 128 + 60, Le32(b, 256 + 64 + 60) + 4);
         FixTableSum(b);
     },
     ImageCheck::EntryData, 256 + 128 + 60},
    {"TableChecksum", [](Bytes& b) { b[256 + 40] ^= 1; }, ImageCheck::TableChecksum, 40},
    {"DataChecksum", [](Bytes& b) { b[256 + 192 + 1] ^= 1; }, ImageCheck::DataChecksum, 44},
    {"DataChecksumField", [](Bytes& b) { Put32(b, 44, 0); }, ImageCheck::DataChecksum, 44},
};

// A value-parameterized fixture, one instance per row of kCorruptions.
class ImageReaderCorruption : public testing::TestWithParam<Corruption> {};

// Each corruption is checked three ways: read from memory, read with a base offset, and read back
// through a file.
TEST_P(ImageReaderCorruption, FailsItsOwnCheck) {
    Bytes image = ThreeFiles();
    GetParam().apply(image);
    const wi::ImageReading r = wi::ReadWebImage(image);
    ASSERT_TRUE(r.problem);
    EXPECT_EQ(r.problem->check, GetParam().check) << wi::Describe(*r.problem);
    EXPECT_EQ(r.problem->offset, GetParam().offset) << wi::Describe(*r.problem);
    EXPECT_FALSE(r.problem->expected.empty());
    EXPECT_FALSE(r.problem->found.empty());
    // Inside a firmware the same problem is reported at the image's place.
    const wi::ImageReading inner = wi::ReadWebImage(image, 1000);
    // With base 1000 every reported offset shifts by exactly 1000, the same rule used when a
    // firmware embeds the image at imageOffset.
    ASSERT_TRUE(inner.problem);
    EXPECT_EQ(inner.problem->offset, GetParam().offset + 1000);
    // The file reader must report the same problem in the same words, not just the same check.
    const wi::ImageReading fromFile = ReadThroughFile(image);
    ASSERT_TRUE(fromFile.problem);
    EXPECT_EQ(wi::Describe(*fromFile.problem), wi::Describe(*r.problem));
}

// Files far past the header and table, where the file reader sums what it
// reads piece by piece instead of what it holds.
TEST(ImageFileReader, LargeImageReadsAsTheWholeBytesDo) {
    // Data sizes of 70000, 3 (padded to 16), 200001 (padded to 200016) and 9000 (padded to 9008)
    // give 279040 data bytes.
    const std::array<std::pair<const char*, size_t>, 4> files = {
        {{"a.htm", 70000}, {"b.bin", 3}, {"c.bin", 200001}, {"d.js", 9000}}};
    Bytes image = ImageOf(files);
    const wi::ImageReading sound = ReadThroughFile(image);
    EXPECT_FALSE(sound.problem) << wi::Describe(*sound.problem);
    // The piecewise sum must equal the sum over the bytes held in memory.
    EXPECT_EQ(sound.contents.dataSum, wi::ReadWebImage(image).contents.dataSum);
    ASSERT_EQ(sound.contents.entries.size(), 4u);
    // The image ends with d.js's 8 padding bytes, so size − 20 falls 12 bytes before d.js's last
    // content byte.
    image[image.size() - 20] ^= 0x40;  // inside the last file
    const wi::ImageReading bad = ReadThroughFile(image);
    ASSERT_TRUE(bad.problem);
    EXPECT_EQ(bad.problem->check, ImageCheck::DataChecksum);
}

TEST(ImageFileReader, MissingFileSaysWhy) {
    // The path's parent does not exist, so opening must fail and give a reason.
    const wi::ImageFileReading f = wi::ReadWebImageFile("/nonexistent/folioforge/image");
    EXPECT_FALSE(f.ok);
    EXPECT_FALSE(f.why.empty());
}

// Test names come from each row's `name`, so a failure names its corruption.
INSTANTIATE_TEST_SUITE_P(Table, ImageReaderCorruption, testing::ValuesIn(kCorruptions),
                         [](const auto& info) { return std::string(info.param.name); });

// Pins the exact text format: offset, check name, then expected and found in hex.
TEST(ImageReader, ProblemIsDescribedWithOffsetExpectedAndFound) {
    Bytes image = ThreeFiles();
    Put32(image, 32, 0);
    EXPECT_EQ(wi::Describe(*wi::ReadWebImage(image).problem),
              "offset 32: fixed word: expected 0x01000000, found 0x00000000");
}

TEST(ImageReader, ChecksumFailureStillListsTheFiles) {
    Bytes image = ThreeFiles();
    // Offset 448 is a.htm's first data byte, so only the data checksum can fail.
    image[256 + 192] ^= 1;
    const wi::ImageReading r = wi::ReadWebImage(image);
    ASSERT_TRUE(r.problem);
    // A checksum problem still leaves the structure sound, so callers can list the files.
    EXPECT_TRUE(r.StructureSound());
    EXPECT_EQ(r.contents.entries.size(), 3u);
    EXPECT_FALSE(r.contents.DataChecksumHolds());
    EXPECT_TRUE(r.contents.TableChecksumHolds());
}

// ---- firmware files ----

Bytes Firmware(uint32_t l1, uint32_t l2, const Bytes& image = {}) {
    // A combined firmware has a 112-byte header and three descriptors; a plain one has 96 bytes
    // and two. Descriptors sit at 64, 80 and 96, each with a tag, offset and length at +0, +4 and
    // +8. The sections are not padded here: with (32, 48) and an image, they start at 112 and 144,
    // and the image starts at 192.
    const bool combined = !image.empty();
    const size_t header = combined ? 112 : 96;
    Bytes fw = Pattern(header + l1 + l2, 5);
    // Zeroing the header first leaves every field that is not set below at 0.
    std::fill(fw.begin(), fw.begin() + long(header), 0);
    fw[12] = uint8_t(header);
    fw[14] = combined ? 3 : 2;
    Put32(fw, 64, 1), Put32(fw, 68, uint32_t(header)), Put32(fw, 72, l1);
    Put32(fw, 80, 2), Put32(fw, 84, uint32_t(header + l1)), Put32(fw, 88, l2);
    if (combined) {
        Put32(fw, 96, 3), Put32(fw, 100, uint32_t(fw.size())),
            Put32(fw, 104, uint32_t(image.size()));
        fw.insert(fw.end(), image.begin(), image.end());
        // ThreeFiles is 496 bytes, a multiple of 16, and PlanCombine appends 16 zeros in that
        // case, so this matches the combiner's output.
        fw.resize(fw.size() + 16, 0);
    }
    return fw;
}

TEST(FirmwareReader, WithoutAWebImage) {
    const Bytes fw = Firmware(32, 48);
    ASSERT_TRUE(wi::LooksLikeFirmware(fw));
    const wi::FirmwareReading r = wi::ReadFirmware(fw);
    ASSERT_FALSE(r.FirstProblem());
    ASSERT_EQ(r.sections.size(), 2u);
    // The header is 96 bytes and section 1 takes 32, so section 2 starts at 128.
    EXPECT_EQ(r.sections[1].offset, 128u);
    EXPECT_EQ(r.sections[1].length, 48u);
    EXPECT_FALSE(r.image);
}

TEST(FirmwareReader, WithAWebImage) {
    const Bytes fw = Firmware(32, 48, ThreeFiles());
    const wi::FirmwareReading r = wi::ReadFirmware(fw);
    ASSERT_FALSE(r.FirstProblem()) << wi::Describe(*r.FirstProblem());
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.imageOffset, 192u);
    EXPECT_EQ(r.image->contents.entries.size(), 3u);
    // A bare web image must not be mistaken for a firmware.
    EXPECT_FALSE(wi::LooksLikeFirmware(ThreeFiles()));
}

struct FirmwareCorruption {
    const char* name;
    std::function<void(Bytes&)> apply;
    ImageCheck check;
    uint64_t offset;
};

// Image damage inside a firmware is blamed at the image's offset 192 plus the field's offset
// within the image. An overlong section is blamed on its descriptor's offset field at 84, not on
// the length field at 88.
const FirmwareCorruption kFirmwareCorruptions[] = {
    {"HeaderLength", [](Bytes& b) { b[12] = 100; }, ImageCheck::FirmwareHeader, 12},
    {"DescriptorCount", [](Bytes& b) { b[14] = 2; }, ImageCheck::DescriptorCount, 14},
    {"SectionBeyondEnd", [](Bytes& b) { Put32(b, 88, 5000); }, ImageCheck::FirmwareSection, 84},
    {"ImageTag", [](Bytes& b) { Put32(b, 96, 4); }, ImageCheck::WebImageTag, 96},
    {"ImageSectionShort", [](Bytes& b) { Put32(b, 104, Le32(b, 104) - 16); },
     ImageCheck::FileLength, 192 + 60},
    {"ImageFixedWord", [](Bytes& b) { b[192 + 32] = 1; }, ImageCheck::FixedWord, 192 + 32},
    {"ImageDataChecksum", [](Bytes& b) { b[192 + 256 + 192] ^= 1; }, ImageCheck::DataChecksum,
     192 + 44},
};

class FirmwareReaderCorruption : public testing::TestWithParam<FirmwareCorruption> {};

TEST_P(FirmwareReaderCorruption, FailsItsOwnCheck) {
    Bytes fw = Firmware(32, 48, ThreeFiles());
    GetParam().apply(fw);
    const wi::FirmwareReading r = wi::ReadFirmware(fw);
    ASSERT_TRUE(r.FirstProblem());
    EXPECT_EQ(r.FirstProblem()->check, GetParam().check) << wi::Describe(*r.FirstProblem());
    EXPECT_EQ(r.FirstProblem()->offset, GetParam().offset) << wi::Describe(*r.FirstProblem());
}

INSTANTIATE_TEST_SUITE_P(Table, FirmwareReaderCorruption, testing::ValuesIn(kFirmwareCorruptions),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- names as they are shown ----

struct EscapeCase {
    const char* name;
    std::string raw;
    std::string shown;
};

// Control bytes, C1 controls (even when encoded as valid UTF-8), truncated sequences and overlong
// sequences are shown as escapes byte by byte. Well-formed printable UTF-8 is kept. Literals are
// split before "b" because b is a hex digit and would otherwise be taken into the \x escape.
const EscapeCase kEscapeCases[] = {
    {"Plain", "index.html", "index.html"},
    {"Newline", "a\npack file success!", "a\\npack file success!"},
    {"Escape", "x\x1b[2Jy", "x\\x1b[2Jy"},
    {"TabReturnDelete", "\t\r\x7f", "\\t\\r\\x7f"},
    {"Utf8Kept", "caf\xc3\xa9-\xe4\xb8\xad", "caf\xc3\xa9-\xe4\xb8\xad"},
    {"C1ControlAsUtf8",
     "a\xc2\x9b"
     "b",
     "a\\xc2\\x9bb"},
    {"RawCsiByte",
     "a\x9b"
     "b",
     "a\\x9bb"},
    {"TruncatedSequence", "a\xe4\xb8", "a\\xe4\\xb8"},
    {"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
};

// One instance per row of kEscapeCases.
class NameEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(NameEscape, ShowsNoControlCharacter) {
    EXPECT_EQ(wi::EscapeName(GetParam().raw), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Table, NameEscape, testing::ValuesIn(kEscapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
