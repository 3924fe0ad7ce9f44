/*
 * Tests how extension commands are written to and read from the wire. EncodeUploadElements wraps a
 * payload in a data element and an end element. EncodeExtRequest places the fixed arguments and
 * the bytes of B where each command code's layout puts them. CheckExtResponse decides whether a
 * frame answers a given code and maps its status byte to a Result. DownloadParser is fed a stream
 * in pieces and hands data back through a callback. Expected bytes are compared as hex strings, so
 * a failure prints a readable dump of both sides.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "devlib/device_table.h"
#include "devlib/ext_wire.h"
#include "devlib/result.h"
#include "result_print.h"
#include "tcp_test_util.h"

using namespace ff::devlib;
using tcptest::Frame;
using tcptest::Hex;
using tcptest::ToHex;

namespace {

// ---- upload elements ----

struct ElementCase {
    // Case name, used as the gtest instance name.
    const char* name;
    // Payload as hex; an empty string gives an empty payload.
    std::string data;
    // Expected output: an 8-byte header whose last four bytes hold the length, the data
    // zero-padded, then a 12-byte all-zero end element; the bars group these three parts.
    std::string elements;
};
const ElementCase kElements[] = {
    {"OneByte", "41",
     "01 00 00 00 00 00 00 01 | 41 00 00 00 | 00 00 00 00 00 00 00 00 00 00 00 00"},
    // Padding is never empty: four zero bytes after a multiple of four.
    {"FourBytes", "41 42 43 44",
     "01 00 00 00 00 00 00 04 | 41 42 43 44 00 00 00 00 | 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"FiveBytes", "41 42 43 44 45",
     "01 00 00 00 00 00 00 05 | 41 42 43 44 45 00 00 00 | 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"Empty", "", "01 00 00 00 00 00 00 00 | 00 00 00 00 | 00 00 00 00 00 00 00 00 00 00 00 00"},
};

class UploadElements : public testing::TestWithParam<ElementCase> {};

// The output must be the data element followed by the end element, for each payload size in
// kElements.
TEST_P(UploadElements, DataElementThenEndElement) {
    const auto data = Hex(GetParam().data);
    const auto got = EncodeUploadElements(data);
    EXPECT_EQ(ToHex(got), ToHex(Hex(GetParam().elements)));
    // 8 header bytes plus 12 end bytes plus the data rounded down to a multiple of four plus four
    // padded bytes: five bytes give 24 + 5 - 1 = 28, four bytes give 24 + 4 - 0 = 28, one byte
    // gives 24, and empty gives 24.
    EXPECT_EQ(got.size(), 24 + data.size() - data.size() % 4);
}

// The lambda names each instance after its case, e.g. Sizes/UploadElements.FiveBytes; gtest
// accepts only letters, digits and underscores in these names.
INSTANTIATE_TEST_SUITE_P(Sizes, UploadElements, testing::ValuesIn(kElements),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- request layouts ----

std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> b(n);
    // Fills B with 1, 2, 3, ... so each expected byte shows its source index; the uint8_t counter
    // would wrap after 255, and the largest B used here has 252 bytes.
    std::iota(b.begin(), b.end(), uint8_t(1));
    return b;
}

// A run of B copied as it is: `count` bytes of B from `src` at frame offset `dst`.
struct CopiedRun {
    // Offset in the expected frame where the run starts.
    size_t dst;
    // Index in B where the run starts.
    size_t src;
    size_t count;
};
// One command layout. Each frame starts with 0x57, then 01, then the frame size minus four as a
// big-endian 16-bit count (16 gives 00 0c, 268 gives 01 08). Bytes 8-11 hold the code as its low
// 16 bits, then its high 16 bits, each big-endian, so 0x02010002 appears as 00 02 02 01.
struct ExtCase {
    const char* name;
    uint32_t code;
    size_t bSize;
    size_t frameSize;
    // Offset and hex pairs that Frame places in a frame of frameSize bytes.
    std::vector<tcptest::Field> fields;
    // In BlockWithOneBigEndian, B[0..34) goes to offsets 16..50, the field at 50 holds B[35] then
    // B[34] (24 23), and B[36..68) goes to 52..84.
    std::vector<CopiedRun> runs = {};
};
// B holds 1, 2, 3, ... so every field shows which bytes of B it took.
const ExtCase kExtRequests[] = {
    {"ByteOnly", 0xFF000001, 0, 16, {{0, "57 01 00 0c | 01 00 00 00 | 00 01 ff 00 | a0"}}},
    {"U16BigEndian", 0x01000001, 2, 16, {{0, "57 01 00 0c 01 00 00 00 00 01 01 00 | 02 01"}}},
    {"TwoU16BigEndian",
     0x01010001,
     4,
     16,
     {{0, "57 01 00 0c 01 00 00 00 00 01 01 01 | 02 01 04 03"}}},
    {"ByteAndByteOfB", 0x02000001, 1, 16, {{0, "57 01 00 0c 01 00 00 00 00 01 02 00 | a0 01"}}},
    // 68 bytes as they are, except the 16-bit value that lands at 50.
    {"BlockWithOneBigEndian",
     0x02010002,
     68,
     84,
     {{0, "57 01 00 50 01 00 00 00 00 02 02 01 | a0 a1 00 00"}, {50, "24 23"}},
     {{16, 0, 34}, {52, 36, 32}}},
    {"LargeBlock",
     0x02020002,
     252,
     268,
     {{0, "57 01 01 08 01 00 00 00 00 02 02 02 | a0 a1"}},
     {{16, 0, 252}}},
    {"SelectorU16Bytes",
     0x02030101,
     4,
     20,
     {{0, "57 01 00 10 01 00 00 00 01 01 02 03 | a0 a1 00 00 | 02 01 03 04"}}},
    {"SelectorTwoU16Bytes",
     0x010A0101,
     7,
     24,
     {{0, "57 01 00 14 01 00 00 00 01 01 01 0a | a0 a1 00 00 | 02 01 04 03 05 06 07 00"}}},
    {"SelectorBlockAndNumbers",
     0x010D0101,
     182,
     200,
     {{0, "57 01 00 c4 01 00 00 00 01 01 01 0d | a0 a1"},
      {176, "a2 a1 a4 a3 a6 a5 a8 a7 | aa a9 ac ab ae ad b0 af | b2 b1 b4 b3 | b5 b6"}},
     {{16, 0, 160}}},
    {"SelectorU32s",
     0x010E0101,
     43,
     60,
     {{0, "57 01 00 38 01 00 00 00 01 01 01 0e | a0 a1"},
      {16, "04 03 02 01 | 08 07 06 05 | 0c 0b 0a 09 | 10 0f 0e 0d"},
      {32, "14 13 12 11 | 18 17 16 15 | 1c 1b 1a 19 | 20 1f 1e 1d"},
      {48, "22 21 24 23 26 25 28 27 | 2a 29 | 2b"}}},
    {"SelectorMixed",
     0x02060101,
     8,
     24,
     {{0, "57 01 00 14 01 00 00 00 01 01 02 06 | a0 a1 00 00 | 01 00 03 04 06 05 08 07"}}},
    {"SelectorByteBlock",
     0x02020101,
     20,
     36,
     {{0, "57 01 00 20 01 00 00 00 01 01 02 02 | a0 a1 00 00 | 01 00 00 00"}},
     {{20, 4, 16}}},
    {"SelectorBytesU16",
     0x02040101,
     4,
     20,
     {{0, "57 01 00 10 01 00 00 00 01 01 02 04 | a0 a1 00 00 | 01 02 04 03"}}},
    {"ByteU32Bytes",
     0x02000101,
     8,
     24,
     {{0, "57 01 00 14 01 00 00 00 01 01 02 00 | a0 00 00 00 | 04 03 02 01 05 06 07 08"}}},
    {"ValueAndBlock",
     0x01000201,
     72,
     88,
     {{0, "57 01 00 54 01 00 00 00 02 01 01 00 | a0 00 00 00 | 02 01 04 03"}},
     {{20, 4, 68}}},
};

// gtest prints a parameter through this overload in failure messages, instead of dumping the
// struct's raw bytes.
void PrintTo(const ExtCase& c, std::ostream* os) { *os << c.name; }

class ExtRequest : public testing::TestWithParam<ExtCase> {};

TEST_P(ExtRequest, PlacesArgumentsAsTheLayoutSays) {
    const auto& c = GetParam();
    const auto b = Counting(c.bSize);
    // 0xA0 and 0xA1 show where the two fixed arguments land, e.g. byte 12 in ByteOnly and bytes
    // 12-13 in the selector layouts.
    ExtArgs args{0xA0, 0xA1, b, {}};
    const auto got = EncodeExtRequest(c.code, args);
    // ASSERT stops the test here, so *got below is only read when a value exists.
    ASSERT_TRUE(got.has_value());
    auto expected = Frame(c.frameSize, c.fields);
    // Runs are written after the fields, filling the stretches of B that are copied unchanged.
    for (const CopiedRun& r : c.runs)
        std::copy_n(b.begin() + ptrdiff_t(r.src), r.count, expected.begin() + ptrdiff_t(r.dst));
    EXPECT_EQ(ToHex(*got), ToHex(expected));
    // A B one byte short of what the layout reads must be refused; the case with an empty B is
    // skipped because c.bSize - 1 would wrap and first() would read outside B.
    if (c.bSize > 0) {
        ExtArgs shortArgs{0xA0, 0xA1, std::span(b).first(c.bSize - 1), {}};
        EXPECT_FALSE(EncodeExtRequest(c.code, shortArgs).has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, ExtRequest, testing::ValuesIn(kExtRequests),
                         [](const auto& info) { return std::string(info.param.name); });

// The table lists 22 codes, with the upload and download codes first.
TEST(ExtTable, HoldsTheTwentyTwoCommandsTransfersFirst) {
    const auto codes = ExtCommandCodes();
    ASSERT_EQ(codes.size(), 22u);
    EXPECT_EQ(codes[0], kUploadImage);
    EXPECT_EQ(codes[1], kDownloadImage);
    // A code outside the table gives no frame, even with empty arguments.
    EXPECT_FALSE(EncodeExtRequest(0x12345678, {}).has_value());
    // A bare 16-byte request: count 0x0c (16 - 4) and the upload code's halves 00 01 80 01, with
    // zeros after them.
    EXPECT_EQ(ToHex(NewExtRequest(kUploadImage, 16)),
              ToHex(Hex("57 01 00 0c 01 00 00 00 00 01 80 01 00 00 00 00")));
}

// ---- response check ----

struct ExtResponseCase {
    const char* name;
    std::string bytes;
    // True when the frame must be passed over as not answering this code.
    bool skip;
    Result result;
};
// The byte after 0x57 is the status: 01 maps to Ok, 00 to Refused, fe to LengthError, fc and ff to
// FormatError, fd to Timeout, and fb to Invalid. A frame with another first byte, or either code
// half differing from the asked code, is skipped. A count other than 8, or a frame too short to
// hold the code, is refused rather than skipped.
const ExtResponseCase kExtResponses[] = {
    {"Accepted", "57 01 00 08 00 00 00 00 00 01 80 01", false, Result::Ok},
    {"StatusZero", "57 00 00 08 00 00 00 00 00 01 80 01", false, Result::Refused},
    {"LengthError", "57 fe 00 08 00 00 00 00 00 01 80 01", false, Result::LengthError},
    {"FormatErrorFC", "57 fc 00 08 00 00 00 00 00 01 80 01", false, Result::FormatError},
    {"FormatErrorFF", "57 ff 00 08 00 00 00 00 00 01 80 01", false, Result::FormatError},
    {"ModuleTimeout", "57 fd 00 08 00 00 00 00 00 01 80 01", false, Result::Timeout},
    {"Invalid", "57 fb 00 08 00 00 00 00 00 01 80 01", false, Result::Invalid},
    {"NotW", "58 01 00 08 00 00 00 00 00 01 80 01", true, Result::Refused},
    {"OtherLowHalf", "57 01 00 08 00 00 00 00 00 02 80 01", true, Result::Refused},
    {"OtherHighHalf", "57 01 00 08 00 00 00 00 00 01 80 02", true, Result::Refused},
    {"BadCount", "57 01 00 07 00 00 00 00 00 01 80 01", false, Result::Refused},
    {"TooShortToMatch", "57 01 00 04 00 00 00 00", false, Result::Refused},
};

class ExtResponse : public testing::TestWithParam<ExtResponseCase> {};

TEST_P(ExtResponse, MatchesCodeHalvesAndMapsStatus) {
    const auto bytes = Hex(GetParam().bytes);
    const ResponseCheck c = CheckExtResponse(kUploadImage, bytes);
    EXPECT_EQ(c.skip, GetParam().skip);
    // A skipped frame carries no verdict, so its result is compared only when the frame is taken.
    if (!c.skip) {
        EXPECT_EQ(c.result, GetParam().result);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, ExtResponse, testing::ValuesIn(kExtResponses),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- download stream ----

struct Parsed {
    // Whether the parser reached the end element before the input ran out.
    bool finished = false;
    // Outcome(), compared only for finished streams.
    Result result = Result::Refused;
    // Every byte the parser handed to the callback, in order.
    std::string data;
};

// Feeds the stream in pieces of at most `piece` bytes, never more than wanted.
Parsed Parse(const std::vector<uint8_t>& stream, size_t piece) {
    DownloadParser p(kDownloadImage);
    Parsed out;
    size_t at = 0;
    while (!p.Finished() && at < stream.size()) {
        // Each Feed gets no more than the parser asks for, so bytes past the end element are never
        // handed to it.
        const size_t n = std::min({piece, p.Wanted(), stream.size() - at});
        // Wanted() must stay within kMaxPiece at every step, so a huge declared length cannot make
        // the caller read a huge block.
        EXPECT_LE(p.Wanted(), DownloadParser::kMaxPiece);
        p.Feed(std::span(stream).subspan(at, n),
               [&](std::span<const uint8_t> d) { out.data.append(d.begin(), d.end()); });
        at += n;
    }
    out.finished = p.Finished();
    out.result = p.Outcome();
    return out;
}

// A response header for the download code (halves 00 01 80 02) with count 8 and status 01.
const std::string kHead = "57 01 00 08 00 00 00 00 00 01 80 02 ";
// The 12-byte all-zero end element.
const std::string kEnd = "00 00 00 00 00 00 00 00 00 00 00 00 ";

struct DownloadCase {
    const char* name;
    std::string stream;
    bool finished;
    Result result;
    std::string data;
};
// A data element has type byte 01, a length in its last four header bytes, and the data padded to
// four. An element of type 07 is skipped together with its padding. A frame for the upload code is
// dropped before the real header, a count of 9 or a bad status ends the stream, and input that
// stops inside an element leaves the parser unfinished, keeping whatever data it already passed
// on.
const DownloadCase kDownloads[] = {
    {"OneElement", kHead + "01 00 00 00 00 00 00 03 61 62 63 00 " + kEnd, true, Result::Ok, "abc"},
    {"OtherTypesSkipped",
     kHead + "07 00 00 00 00 00 00 02 78 79 00 00 " +
         "01 00 00 00 00 00 00 04 61 62 63 64 00 00 00 00 " + kEnd,
     true, Result::Ok, "abcd"},
    {"ResponseToOtherCodeDropped", "57 01 00 08 00 00 00 00 00 01 80 01 " + kHead + kEnd, true,
     Result::Ok, ""},
    {"CountNotEight", "57 01 00 09 00 00 00 00 00 01 80 02 ", true, Result::Refused, ""},
    {"LengthErrorStatus", "57 fe 00 08 00 00 00 00 00 01 80 02 ", true, Result::LengthError, ""},
    // A length far beyond what follows: the parser waits for more, bounded.
    {"HugeLengthTruncated", kHead + "01 00 00 00 ff ff ff ff 61 62", false, Result::Refused, "ab"},
    {"StreamEndsInPadding", kHead + "01 00 00 00 00 00 00 01 61 00 00", false, Result::Refused,
     "a"},
};

class DownloadStream : public testing::TestWithParam<DownloadCase> {};

TEST_P(DownloadStream, ParsesInAnyPieces) {
    const auto& c = GetParam();
    // The same stream is fed one byte at a time, in 5-byte pieces and in pieces up to 256, and
    // must give the same result each time.
    for (size_t piece : {size_t(1), size_t(5), size_t(256)}) {
        const Parsed got = Parse(Hex(c.stream), piece);
        EXPECT_EQ(got.finished, c.finished) << piece;
        if (c.finished) {
            EXPECT_EQ(got.result, c.result) << piece;
        }
        EXPECT_EQ(got.data, c.data) << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, DownloadStream, testing::ValuesIn(kDownloads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadStream, StopsAtTheEndElementAndHandsDataInBoundedPieces) {
    // The header's length 00 00 03 e8 is 1000, followed by 1000 bytes of 0x5A.
    std::vector<uint8_t> stream = Hex(kHead + "01 00 00 00 00 00 03 e8");  // 1000 bytes
    stream.resize(stream.size() + 1000, 0x5A);
    // 1000 is a multiple of four, so four zero padding bytes follow, then the end element and two
    // extra bytes.
    for (uint8_t b : Hex("00 00 00 00 " + kEnd + "ee ee")) stream.push_back(b);
    DownloadParser p(kDownloadImage);
    size_t at = 0, biggest = 0, total = 0;
    while (!p.Finished() && at < stream.size()) {
        // Feeding exactly Wanted() bytes lets the test see where the parser stops.
        const size_t n = std::min(p.Wanted(), stream.size() - at);
        p.Feed(std::span(stream).subspan(at, n), [&](std::span<const uint8_t> d) {
            biggest = std::max(biggest, d.size());
            total += d.size();
        });
        at += n;
    }
    EXPECT_TRUE(p.Finished());
    EXPECT_EQ(p.Outcome(), Result::Ok);
    EXPECT_EQ(total, 1000u);
    // A 1000-byte element reaches the callback in pieces no bigger than kMaxPiece.
    EXPECT_LE(biggest, DownloadParser::kMaxPiece);
    EXPECT_EQ(stream.size() - at, 2u);  // bytes after the end element stay unread
}

}  // namespace
