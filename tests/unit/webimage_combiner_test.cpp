/*
 * Checks CombineWebImage, which adds a web image as a third section to a two-section firmware
 * file, and CombineStreams, the copy beneath it. The Combiner fixture runs each call in a scratch
 * directory and collects two channels: log_ for the fixed output messages and why_ for the causes
 * of a refused argument, one per line. A success returns 1 and writes a 112-byte header,
 * 16-byte-aligned sections, the image and a zero tail; each refusal returns 0, and directory
 * listings show that no file was created or changed. The stream tests use memory sources and a
 * sink to reach read and write failures that files cannot easily produce.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "webimage/combine_core.h"
#include "webimage/combiner.h"
#include "webimage_test_util.h"

using namespace fftest;
using ff::webimage::CombineWebImage;

namespace {

// A firmware of two sections: header bytes that are easy to recognise, the
// two lengths in place, and `trailing` bytes after section 2 that must not
// reach the output.
Bytes Firmware(uint32_t l1, uint32_t l2, size_t trailing = 40) {
    // Input layout: a 96-byte header with the header length at byte 12 and the descriptor count at
    // 14, little-endian section lengths at 72 and 88, section 1 from 96, section 2 directly after
    // it, then the trailing bytes.
    Bytes fw = Pattern(96 + l1 + l2 + trailing, 11);
    fw[12] = 96;  // header length
    fw[14] = 2;   // descriptor count
    auto put = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) fw[off + i] = uint8_t(v >> (8 * i));
    };
    put(72, l1);
    put(88, l2);
    return fw;
}

void PutLe32(Bytes& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

class Combiner : public ScratchDir {
protected:
    // Both strings are cleared so each check sees only this call. Fixed messages are appended as
    // they come, while each cause gets its own newline, so a test can count causes.
    int Combine(const std::string& image, const std::string& in, const std::string& out) {
        log_.clear();
        why_.clear();
        return CombineWebImage(
            image, in, out, [this](std::string_view m) { log_ += m; },
            [this](std::string_view m) { why_ += std::string(m) + "\n"; });
    }
    std::string log_;
    std::string why_;  // the causes, one per line
};

struct PadCase {
    const char* name;
    uint32_t imageLen, l1, l2;
    size_t zeros;           // after the image
    bool lengthIsFileSize;  // else the file's size minus 16
};

class CombinePad : public Combiner, public testing::WithParamInterface<PadCase> {};

// For PackerImage (image 336, sections 64 and 32): section 1 at 112 needs no padding, s2 = 176, s3
// = 208, the image ends at 544, and 16 zeros make 560, of which 544 is stored as the length. The
// table, not a rule here, fixes the zero count and which length is stored.
TEST_P(CombinePad, WritesSectionsImageZerosAndHeader) {
    const PadCase& c = GetParam();
    const Bytes fw = Firmware(c.l1, c.l2);
    const Bytes image = SoundImage(c.imageLen);
    WriteAll("in.bin", fw);
    WriteAll("web.img", image);
    ASSERT_EQ(Combine("web.img", "in.bin", "out.bin"), 1);
    EXPECT_EQ(log_, "");
    const Bytes out = ReadAll("out.bin");

    // Built from the layout tables, field by field.
    const auto pad = [](size_t x) { return (16 - x % 16) % 16; };
    const size_t s2 = 112 + c.l1 + pad(c.l1);
    const size_t s3 = s2 + c.l2 + pad(c.l2);
    Bytes want(fw.begin(), fw.begin() + 96);
    want.resize(112, 0);
    want.insert(want.end(), fw.begin() + 96, fw.begin() + 96 + c.l1);
    want.resize(s2, 0);
    want.insert(want.end(), fw.begin() + 96 + c.l1, fw.begin() + 96 + c.l1 + c.l2);
    want.resize(s3, 0);
    want.insert(want.end(), image.begin(), image.end());
    want.resize(want.size() + c.zeros, 0);
    const uint32_t f = uint32_t(c.lengthIsFileSize ? want.size() : want.size() - 16);
    PutLe32(want, 8, f);              // firmware length
    want[12] = 112;                   // header length
    want[14] = 3;                     // descriptor count
    want[68] = 112;                   // section 1 offset, low byte only
    PutLe32(want, 84, uint32_t(s2));  // section 2 offset
    PutLe32(want, 96, 3);             // web image tag
    PutLe32(want, 100, uint32_t(s3));
    PutLe32(want, 104, c.imageLen);
    EXPECT_EQ(out, want);
    EXPECT_EQ(out.size() % 16, 0u);
    EXPECT_EQ(Le32(out, 72), c.l1);
    EXPECT_EQ(Le32(out, 88), c.l2);

    // Bytes of the input header that must come through unchanged.
    const std::pair<size_t, size_t> kept[] = {{0, 8},   {13, 14}, {15, 68},
                                              {69, 72}, {76, 84}, {92, 96}};
    // The rewritten fields are excluded: length at 8, bytes 12 and 14, byte 68, the section
    // lengths and the section 2 offset, and everything from 96. Bytes 69 to 71 are kept, so only
    // the low byte of section 1's offset changes.
    for (auto [from, to] : kept) {
        for (size_t i = from; i < to; ++i) EXPECT_EQ(out[i], fw[i]) << "header byte " << i;
    }
}

// EmptySections gives s2 = s3 = 112; LargerThanBuffer makes each copy take several buffer loads.
INSTANTIATE_TEST_SUITE_P(Table, CombinePad,
                         testing::Values(PadCase{"PackerImage", 336, 64, 32, 16, false},
                                         PadCase{"EmptyImage", 256, 16, 16, 16, false},
                                         PadCase{"PadThree", 333, 64, 32, 19, true},
                                         PadCase{"PadOne", 335, 64, 32, 17, true},
                                         PadCase{"PadFour", 332, 64, 32, 4, true},
                                         PadCase{"PadFifteen", 321, 64, 32, 15, true},
                                         PadCase{"SectionOf1000", 336, 1000, 50, 16, false},
                                         PadCase{"EmptySections", 256, 0, 0, 16, false},
                                         // Sections and image larger than the copy buffer.
                                         PadCase{"LargerThanBuffer", 300001, 200003, 140000, 15,
                                                 true}),
                         [](const auto& info) { return std::string(info.param.name); });

// pad(1000) is 8, so section 2 starts at 112 + 1008 = 1120; its 20 bytes pad to 32, putting the
// image at 1152. The file is 1152 + 336 + 16 bytes, and the stored length leaves out the last 16.
TEST_F(Combiner, SectionOf1000MovesSectionTwoTo1120) {
    WriteAll("in.bin", Firmware(1000, 20));
    WriteAll("web.img", SoundImage(336));
    ASSERT_EQ(Combine("web.img", "in.bin", "out.bin"), 1);
    const Bytes out = ReadAll("out.bin");
    EXPECT_EQ(Le32(out, 84), 1120u);
    EXPECT_EQ(Le32(out, 72), 1000u);
    EXPECT_EQ(Le32(out, 100), 1152u);
    EXPECT_EQ(out.size(), 1152u + 336 + 16);
    EXPECT_EQ(Le32(out, 8), 1152u + 336);
}

// fw.bin is both input and output; the result must match a run from an identical copy into a
// separate file, and the listing shows no other file left behind.
TEST_F(Combiner, SameFileAsInputAndOutput) {
    const Bytes fw = Firmware(100, 60);
    WriteAll("fw.bin", fw);
    WriteAll("copy.bin", fw);
    WriteAll("web.img", SoundImage(336));
    ASSERT_EQ(Combine("web.img", "copy.bin", "expected.bin"), 1);
    ASSERT_EQ(Combine("web.img", "fw.bin", "fw.bin"), 1) << log_;
    EXPECT_EQ(ReadAll("fw.bin"), ReadAll("expected.bin"));
    EXPECT_EQ(Names("."),
              (std::vector<std::string>{"copy.bin", "expected.bin", "fw.bin", "web.img"}));
}

struct RefusalCase {
    const char* name;
    std::function<void()> setup;  // writes in.bin and web.img as the case needs
    const char* image;
    const char* input;
    const char* output;
    const char* messages;
};

class CombineRefuses : public Combiner, public testing::WithParamInterface<RefusalCase> {};

// The listing is taken after setup, so only the files the case wrote count. The earlier firmware
// in o/ must keep its content even when it is the named output.
TEST_P(CombineRefuses, ReportsAndWritesNothing) {
    const RefusalCase& c = GetParam();
    fs::create_directory("o");
    WriteAll("o/earlier.bin", Text("an earlier firmware"));
    c.setup();
    const auto before = Names(".");
    EXPECT_EQ(Combine(c.image, c.input, c.output), 0);
    EXPECT_EQ(log_, c.messages);
    EXPECT_EQ(Names("."), before);
    EXPECT_EQ(Names("o"), std::vector<std::string>{"earlier.bin"});
    EXPECT_EQ(ReadAll("o/earlier.bin"), Text("an earlier firmware"));
}

void WithImage(const Bytes& fw) {
    WriteAll("in.bin", fw);
    WriteAll("web.img", SoundImage(336));
}

// Every open failure (missing image or input, an output in a missing directory, a directory as
// image, a FIFO as output) gives the same message. Exactly 96 bytes is too short, and header
// length 112 or three descriptors alone marks a file as combined.
const RefusalCase kRefusals[] = {
    {"MissingImage", [] { WriteAll("in.bin", Firmware(16, 16)); }, "web.img", "in.bin",
     "o/earlier.bin", "Opening image file fail!\n"},
    {"MissingInput", [] { WriteAll("web.img", SoundImage(336)); }, "web.img", "in.bin",
     "o/earlier.bin", "Opening image file fail!\n"},
    {"OutputDirectoryMissing", [] { WithImage(Firmware(16, 16)); }, "web.img", "in.bin",
     "nodir/out.bin", "Opening image file fail!\n"},
    {"ImageIsDirectory", [] { WriteAll("in.bin", Firmware(16, 16)); }, "o", "in.bin",
     "o/earlier.bin", "Opening image file fail!\n"},
    {"OutputIsFifo",
     [] {
         WithImage(Firmware(16, 16));
         ASSERT_EQ(mkfifo("pipe", 0600), 0);
     },
     "web.img", "in.bin", "pipe", "Opening image file fail!\n"},
    {"InputOf96Bytes", [] { WithImage(Bytes(96, 0)); }, "web.img", "in.bin", "o/earlier.bin",
     "in.bin is too short for a firmware file (96 bytes or less).\n"},
    {"EmptyInput", [] { WithImage(Bytes()); }, "web.img", "in.bin", "o/earlier.bin",
     "in.bin is too short for a firmware file (96 bytes or less).\n"},
    {"InputShorterThanSections",
     [] {
         // With no trailing bytes and one byte removed, the file is one byte short of 96 + 100 +
         // 50.
         Bytes fw = Firmware(100, 50, 0);
         fw.pop_back();
         WithImage(fw);
     },
     "web.img", "in.bin", "o/earlier.bin",
     "in.bin is shorter than the sections its header describes.\n"},
    {"HugeSectionLengths",  // would need 8 GiB if believed
     [] {
         Bytes fw = Firmware(16, 16);
         PutLe32(fw, 72, 0xFFFFFFFF);
         PutLe32(fw, 88, 0xFFFFFFFF);
         WithImage(fw);
     },
     "web.img", "in.bin", "o/earlier.bin",
     "in.bin is shorter than the sections its header describes.\n"},
    {"HeaderLength112",
     [] {
         Bytes fw = Firmware(16, 16);
         fw[12] = 112;
         WithImage(fw);
     },
     "web.img", "in.bin", "o/earlier.bin", "in.bin already carries a web image.\n"},
    {"ThreeDescriptors",
     [] {
         Bytes fw = Firmware(16, 16);
         fw[14] = 3;
         WithImage(fw);
     },
     "web.img", "in.bin", "o/earlier.bin", "in.bin already carries a web image.\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, CombineRefuses, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The first output has header length 112 and three descriptors, so feeding it back is refused and
// twice.bin is never created.
TEST_F(Combiner, CombinedOutputIsRefusedAsInput) {
    WithImage(Firmware(40, 40));
    ASSERT_EQ(Combine("web.img", "in.bin", "once.bin"), 1);
    EXPECT_EQ(Combine("web.img", "once.bin", "twice.bin"), 0);
    EXPECT_EQ(log_, "once.bin already carries a web image.\n");
    EXPECT_FALSE(fs::exists("twice.bin"));
}

// The web image argument must read back as a sound image and the firmware
// argument must not be one; the refusal names the problem (for the user's
// stderr) and adds no message to the fixed output.
struct ArgumentCase {
    const char* name;
    std::function<Bytes()> image;  // written as web.img
    std::function<Bytes()> firmware;
    const char* why;  // the start of the cause
};

// b is taken by value, so the caller's copy stays unchanged.
Bytes WithByte(Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
}

// Each cause is matched by its start only. Byte 35 is the high byte of the little-endian fixed
// word at 32, so writing 2 there reads back as 0x02000000.
const ArgumentCase kArgumentCases[] = {
    {"SwappedArguments", [] { return Firmware(32, 32); }, [] { return SoundImage(336); },
     "in.bin is a web image, not a firmware (are the web image and the firmware swapped?)"},
    {"ImageIsAFirmware", [] { return Firmware(200, 200); }, [] { return Firmware(16, 16); },
     "web.img is not a sound web image: offset 0: signature"},
    {"ImageIsText", [] { return Text("<html>not an image</html>"); },
     [] { return Firmware(16, 16); }, "web.img is not a sound web image: offset 0: length"},
    {"ImageTruncated",
     [] {
         Bytes b = SoundImage(400);
         b.pop_back();
         return b;
     },
     [] { return Firmware(16, 16); },
     "web.img is not a sound web image: offset 60: data size against the file length: expected "
     "79, found 80"},
    {"ImageDataChanged", [] { return WithByte(SoundImage(400), 350, 0); },
     [] { return Firmware(16, 16); }, "web.img is not a sound web image: offset 44: data checksum"},
    {"ImageFixedWord", [] { return WithByte(SoundImage(336), 35, 2); },
     [] { return Firmware(16, 16); },
     "web.img is not a sound web image: offset 32: fixed word: expected 0x01000000, found "
     "0x02000000"},
};

class CombineArguments : public Combiner, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(CombineArguments, AreRefusedWithTheirProblemNamed) {
    const ArgumentCase& c = GetParam();
    WriteAll("web.img", c.image());
    WriteAll("in.bin", c.firmware());
    WriteAll("out.bin", Text("an earlier firmware"));
    const auto before = Names(".");
    EXPECT_EQ(Combine("web.img", "in.bin", "out.bin"), 0);
    EXPECT_EQ(log_, "");
    // rfind at position 0 succeeds only when why_ starts with the expected cause; the newline
    // count shows that exactly one cause was reported.
    EXPECT_EQ(why_.rfind(c.why, 0), 0u) << why_;
    EXPECT_EQ(std::count(why_.begin(), why_.end(), '\n'), 1) << why_;
    EXPECT_EQ(Names("."), before);
    EXPECT_EQ(ReadAll("out.bin"), Text("an earlier firmware"));
}

INSTANTIATE_TEST_SUITE_P(Table, CombineArguments, testing::ValuesIn(kArgumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A name with control characters is shown escaped: it cannot start a line
// of its own in the output nor reach the terminal as an escape sequence.
TEST_F(Combiner, NamesInMessagesAreEscaped) {
    WriteAll("web.img", SoundImage(336));
    WriteAll("a\nCombine web image into firmware success!\x1b[2J", Bytes(96, 0));
    // The 96-byte file is refused as too short, and the newline and ESC in its name come out as
    // backslash escapes, keeping the message on one line.
    EXPECT_EQ(Combine("web.img", "a\nCombine web image into firmware success!\x1b[2J", "o.bin"), 0);
    EXPECT_EQ(log_,
              "a\\nCombine web image into firmware success!\\x1b[2J is too short for a firmware "
              "file (96 bytes or less).\n");
}

// ---- the copy itself, driven from memory ----

class MemorySource : public ff::webimage::ByteSource {
public:
    MemorySource(Bytes b, bool failAtEnd = false) : bytes_(std::move(b)), failAtEnd_(failAtEnd) {}
    // Returns the count copied, at most buf.size(); once every byte has been handed out it returns
    // 0, or -1 with failAtEnd, so a failing source still delivers all it holds first.
    ptrdiff_t Read(std::span<uint8_t> buf) override {
        if (pos_ == bytes_.size()) return failAtEnd_ ? -1 : 0;
        size_t n = std::min(buf.size(), bytes_.size() - pos_);
        std::memcpy(buf.data(), bytes_.data() + pos_, n);
        pos_ += n;
        return ptrdiff_t(n);
    }

private:
    Bytes bytes_;
    size_t pos_ = 0;
    bool failAtEnd_;
};

class MemorySink : public ff::webimage::ByteSink {
public:
    // Every byte is kept even when failure is reported; with full set, the first Write already
    // returns false.
    bool Write(std::span<const uint8_t> d) override {
        bytes.insert(bytes.end(), d.begin(), d.end());
        return !full;
    }
    Bytes bytes;
    bool full = false;
};

// fwLength and imageLength are the sizes CombineStreams is told, while fwBytes and imageBytes are
// what the sources really hold.
struct StreamCase {
    const char* name;
    size_t fwLength;  // as measured, may differ from the bytes there
    size_t fwBytes;
    bool fwFails;
    size_t imageLength;
    size_t imageBytes;
    bool imageFails;
    bool sinkFull;
    ff::webimage::CombineStatus want;
};

class CombineStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(CombineStreams, ReportsWhatWentWrong) {
    using ff::webimage::CombineStatus;
    const StreamCase& c = GetParam();
    // 96 + 64 + 64 = 224 bytes, matching the table; resizing to fwBytes cuts it short for the
    // firmware failure cases.
    Bytes fw = Firmware(64, 64, 0);
    fw.resize(c.fwBytes);
    MemorySource firmware(fw, c.fwFails), image(Pattern(c.imageBytes), c.imageFails);
    MemorySink out;
    out.full = c.sinkFull;
    // 4096 bytes is less than the 5000-byte image, so the image needs more than one read.
    Bytes buffer(4096);
    EXPECT_EQ(ff::webimage::CombineStreams(firmware, c.fwLength, image, c.imageLength, out, buffer),
              c.want);
}

using S = ff::webimage::CombineStatus;
// A firmware that ends early reports FirmwareReadFail, like a read error. An image one byte short
// or one byte long is ImageChanged, so extra bytes after the stated length are noticed. An image
// length of 0xFFFFFF00 gives TooLarge although that source is empty.
INSTANTIATE_TEST_SUITE_P(
    Table, CombineStreams,
    testing::Values(
        StreamCase{"Whole", 224, 224, false, 5000, 5000, false, false, S::Ok},
        StreamCase{"FirmwareShrank", 224, 200, false, 50, 50, false, false, S::FirmwareReadFail},
        StreamCase{"FirmwareReadError", 224, 150, true, 50, 50, false, false, S::FirmwareReadFail},
        StreamCase{"ImageShrank", 224, 224, false, 5000, 4999, false, false, S::ImageChanged},
        StreamCase{"ImageGrew", 224, 224, false, 5000, 5001, false, false, S::ImageChanged},
        StreamCase{"ImageReadError", 224, 224, false, 5000, 3000, true, false, S::ImageReadFail},
        StreamCase{"WriteFails", 224, 224, false, 5000, 5000, false, true, S::WriteFail},
        StreamCase{"TooLarge", 224, 224, false, 0xFFFFFF00u, 0, false, false, S::TooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
