/*
 * Checks the TCP wire layer without any stream. The encoders' bytes are compared field by field
 * against zero-filled frames, and oversized arguments must be refused before any frame is built.
 * CheckTcpResponse and MapStatus are checked for how they judge and translate answers, and
 * MakeCredential for which form it picks from the product code. The decoders are run on frames
 * built by the encoders. Every request head shown is code, status 01, then a big-endian 16-bit
 * payload length equal to the frame size minus 4.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "devlib/device_table.h"
#include "devlib/result.h"
#include "devlib/tcp_layouts.h"
#include "result_print.h"
#include "tcp_test_util.h"

using namespace ff::devlib;
using tcptest::Frame;
using tcptest::Hex;

namespace {

// Passed to every protected encoder, so the expected bytes stay fixed from run to run.
const Nonce kNonce = {0x11, 0x22, 0x33, 0x44};  // tick count 0x44332211
// Twenty characters: longer than the 15 that name-protected text uses, and within the 76-character
// key limit.
const std::string kKey20 = "abcdefghijklmnopqrst";

// Hides nothing of the expected bytes: the pads below come from an
// independent MD5 of key and nonce.
// MD5("key" 11 22 33 44) XOR "abc": the protected text of the 0x0A rows.
constexpr const char* kAbcUnderKey = "49 af 33 7a 2a 91 f5 84 f8 6b f7 d2 4b f3 94 1f";
// MD5("abc" 44 33 22 11): the check digest of the 0x0A rows.
constexpr const char* kAbcCheck = "3d 51 8b 7f b9 da d0 54 74 3e cd 8e 33 1c a8 e1";

// Fixes code 0x0A, the digest form and kNonce, so the refusal rows vary only the text and key.
Encoded Encode0x0A(const std::string& text, const std::string& key) {
    return EncodeProtectedText(0x0A, {text, key}, kNonce, TextForm::Digest);
}

// encode builds the frame under test. frameSize and fields describe the expected bytes over zeros,
// so every byte that no field names must be 0.
struct GoldenCase {
    const char* name;
    std::function<Encoded()> encode;
    size_t frameSize;
    std::vector<tcptest::Field> fields;
};

// Puts one marked value in each part of the record, so each part's offset can be checked. Record
// offsets sit 12 bytes into the frame; secondBlock[51] is record byte 163, the frame's last byte
// at 175.
ProtectedRecordSet SampleRecordSet() {
    ProtectedRecordSet s;
    s.index = 2;
    s.key = "k";
    s.record.bytes = {1, 2, 3, 4};
    s.record.values[0] = 0x0A0B0C0D;
    std::memcpy(s.record.text.data(), "rec", 3);
    s.record.moreValues[0] = 5;
    s.record.tailBytes = {6, 7};
    s.record.firstBlock[0] = 8;
    s.record.secondBlock[51] = 9;
    return s;
}

// Only entry 0 is counted. Entry 1 is filled with 0xEE, so any leak of uncounted entries would
// show up as non-zero bytes.
ProtectedTableSet SampleTableSet() {
    ProtectedTableSet s;
    s.count = 1;
    s.key = "k";
    s.table.entries[0].fill(0x11);
    std::memcpy(s.table.texts[0].data(), "tx", 2);
    s.table.entries[1].fill(0xEE);  // beyond the count: never sent
    std::memcpy(s.table.texts[1].data(), "zz", 2);
    return s;
}

// Lengths follow the frame size: 0x016c is 364 for the 368-byte frame, and 0x0248 is 584 for the
// 588-byte one. Multi-byte values go out little-endian unless a row says otherwise.
const GoldenCase kGolden[] = {
    {"GetChallenge", [] { return Encoded(EncodeGetChallenge()); }, 4, {{0, "00 01 00 00"}}},
    {"SendCredential",
     [] {
         std::array<uint8_t, 16> c{};
         // Bytes 0 to 15, so any reordering of the credential shows up.
         for (size_t i = 0; i < c.size(); ++i) c[i] = uint8_t(i);
         return Encoded(EncodeSendCredential(c));
     },
     20,
     {{0, "01 01 00 10"}, {4, "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"}}},
    // The value itself is passed; only its low byte goes out.
    {"ValueLowByte",
     [] { return layout::ValueLowByte::Encode(0x02, {0x12345678}); },
     6,
     {{0, "02 01 00 02"}, {4, "78 00"}}},
    {"Byte", [] { return layout::Byte::Encode(0x09, {0xAB}); }, 5, {{0, "09 01 00 01 ab"}}},
    {"Bare", [] { return layout::Bare::Encode(0x54, {}); }, 4, {{0, "54 01 00 00"}}},
    {"ProtectedTextDigest",
     [] { return Encode0x0A("abc", "key"); },
     44,
     {{0, "0a 01 00 28"},
      {4, "11 22 33 44"},  // nonce, little-endian tick count
      {8, kAbcUnderKey},
      {24, "44 33 22 11"},  // the same nonce, big-endian
      {28, kAbcCheck}}},
    // 0x11 after a digest login: the bytes of 0x0A under its own code.
    {"ProtectedTextAfterDigestLogin",
     [] {
         return EncodeProtectedText(0x11, {"abc", "key"}, kNonce, TextForm::Digest);
     },
     44,
     {{0, "11 01 00 28"},
      {4, "11 22 33 44"},
      {8, kAbcUnderKey},
      {24, "44 33 22 11"},
      {28, kAbcCheck}}},
    // After a plain login the text itself and its NUL overwrite the digest's start.
    {"ProtectedTextAfterPlainLogin",
     [] {
         return EncodeProtectedText(0x11, {"abc", "key"}, kNonce, TextForm::Plain);
     },
     44,
     {{0, "11 01 00 28"},
      {4, "11 22 33 44"},
      {8, kAbcUnderKey},
      {24, "44 33 22 11"},
      {28, "61 62 63 00 b9 da d0 54 74 3e cd 8e 33 1c a8 e1"}}},
    // 0x0A hashes the whole key, however long.
    {"ProtectedTextLongKey",
     [] { return Encode0x0A("v", kKey20); },
     44,
     {{0, "0a 01 00 28"},
      {4, "11 22 33 44"},
      {8, "03 94 c1 2b 7d e4 24 28 32 81 b3 d7 3b 68 e1 ff"},
      {24, "44 33 22 11"},
      {28, "5b 48 10 d0 38 27 22 e1 67 cd 80 65 ff 17 45 2e"}}},
    {"Text40",
     [] { return layout::Text40::Encode(0x10, {"hello"}); },
     44,
     {{0, "10 01 00 28"}, {4, "68 65 6c 6c 6f"}}},
    // The block's first four bytes stay home.
    {"Block21",
     [] {
         Block21Args a;
         // Each block byte equals its index, so the row shows the bytes starting at 04 going out
         // from offset 4.
         for (size_t i = 0; i < a.block.size(); ++i) a.block[i] = uint8_t(i);
         return layout::Block21::Encode(0x18, a);
     },
     21,
     {{0, "18 01 00 11"}, {4, "04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14"}}},
    {"Block16",
     [] {
         Block16Args a;
         a.block.fill(0x5A);
         return layout::Block16::Encode(0x1A, a);
     },
     20,
     {{0, "1a 01 00 10"}, {4, "5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a 5a"}}},
    {"TwoU32",
     [] {
         // Each value goes out little-endian, in argument order.
         return layout::TwoU32::Encode(0x1C, {0x11223344, 0x55667788});
     },
     12,
     {{0, "1c 01 00 08"}, {4, "44 33 22 11 | 88 77 66 55"}}},
    // The one big-endian value of the set.
    {"BigEndianValue",
     [] {
         // The value is big-endian at offset 4, the byte is at 8, the byte count 2 at 9, and the
         // bytes themselves at 10.
         return layout::BigEndianValue::Encode(0x1F, {0x01020304, 0x05, {0xAA, 0xBB}});
     },
     26,
     {{0, "1f 01 00 16"}, {4, "01 02 03 04"}, {8, "05"}, {9, "02"}, {10, "aa bb"}}},
    {"U16U32",
     [] {
         // The 32-bit value goes at offset 4 and the 16-bit value at 8, the reverse of the
         // argument order.
         return layout::U16U32::Encode(0x21, {0xBEEF, 0x01020304});
     },
     10,
     {{0, "21 01 00 06"}, {4, "04 03 02 01"}, {8, "ef be"}}},
    {"U16Byte",
     [] {
         return layout::U16Byte::Encode(0x24, {0x0102, 7});
     },
     7,
     {{0, "24 01 00 03 02 01 07"}}},
    {"U16TextNumbers",
     [] {
         // The u16 goes at 4 and the text at 8, and the two numbers follow as 16-bit values at 48
         // and 50.
         return layout::U16TextNumbers::Encode(0x25, {0x0102, "ab", 3, 4});
     },
     52,
     {{0, "25 01 00 30"}, {4, "02 01"}, {8, "61 62"}, {48, "03 00"}, {50, "04 00"}}},
    {"U16Block8",
     [] {
         return layout::U16Block8::Encode(0x27, {0x0102, {1, 2, 3, 4, 5, 6, 7, 8}});
     },
     16,
     {{0, "27 01 00 0c"}, {4, "02 01"}, {8, "01 02 03 04 05 06 07 08"}}},
    // The module keeps T2 and T3 the other way round.
    {"FourTexts",
     [] {
         // T3 lands at 48 and T2 at 88, with T1 and T4 in their own places.
         return layout::FourTexts::Encode(0x28, {9, {"T1", "T2", "T3", "T4"}});
     },
     168,
     {{0, "28 01 00 a4"}, {4, "09"}, {8, "54 31"}, {48, "54 33"}, {88, "54 32"}, {128, "54 34"}}},
    {"Block364",
     [] {
         Block364Args a;
         a.text = std::string(40, 'x');  // 40 exact: no terminator on the wire
         a.value = 0x01020304;
         a.block[0] = 0xA1;
         // The block starts at 48, so block[319] is the last frame byte, 367.
         a.block[319] = 0xA2;
         return layout::Block364::Encode(0x29, a);
     },
     368,
     {{0, "29 01 01 6c"},
      {4, "78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78"},
      {24, "78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78"},
      {44, "04 03 02 01"},
      {48, "a1"},
      {367, "a2"}}},
    {"TwoBytes",
     [] {
         return layout::TwoBytes::Encode(0x2A, {1, 2});
     },
     6,
     {{0, "2a 01 00 02 01 02"}}},
    {"TwoBytesWide",
     [] {
         // The same two bytes as TwoBytes, followed by two zero bytes of padding.
         return layout::TwoBytesWide::Encode(0x41, {1, 2});
     },
     8,
     {{0, "41 01 00 04 01 02 00 00"}}},
    {"TwoBytesU16",
     [] {
         return layout::TwoBytesU16::Encode(0x2E, {1, 2, 0x1234});
     },
     8,
     {{0, "2e 01 00 04 01 02 34 12"}}},
    {"ByteThreeBytes",
     [] {
         return layout::ByteThreeBytes::Encode(0x31, {9, {0xAA, 0xBB, 0xCC}});
     },
     8,
     {{0, "31 01 00 04 09 aa bb cc"}}},
    {"ByteThreeBytesApart",
     [] {
         // The byte goes at offset 4 and the three bytes at 8.
         return layout::ByteThreeBytesApart::Encode(0x53, {9, {0xAA, 0xBB, 0xCC}});
     },
     12,
     {{0, "53 01 00 08 09"}, {8, "aa bb cc"}}},
    // Fifteen characters at most; the rest of the caller's text stays home.
    {"ByteShortText",
     [] {
         // The byte 5 goes at 4, and 15 characters of the text at 8.
         return layout::ByteShortText::Encode(0x37, {5, "0123456789abcdefXYZ"});
     },
     24,
     {{0, "37 01 00 14 05"}, {8, "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65"}}},
    {"ByteThreeBytesU32",
     [] {
         return layout::ByteThreeBytesU32::Encode(0x42, {1, {0xAA, 0xBB, 0xCC}, 0x01020304});
     },
     12,
     {{0, "42 01 00 08 01 aa bb cc"}, {8, "04 03 02 01"}}},
    {"ByteU32",
     [] {
         return layout::ByteU32::Encode(0x44, {1, 0x01020304});
     },
     12,
     {{0, "44 01 00 08 01"}, {8, "04 03 02 01"}}},
    // A 16-bit value in a 32-bit field: its upper half is 0.
    {"ByteU16Widened",
     [] {
         // 0xFFFF fills only the low half of the field at offset 8.
         return layout::ByteU16Widened::Encode(0x45, {1, 0xFFFF});
     },
     12,
     {{0, "45 01 00 08 01"}, {8, "ff ff 00 00"}}},
    {"ByteTwoU16Byte",
     [] {
         // Both u16 values are little-endian, at 8 and 10, followed by the byte at 12.
         return layout::ByteTwoU16Byte::Encode(0x47, {1, 0x0102, 0x0304, 5});
     },
     13,
     {{0, "47 01 00 09 01"}, {8, "02 01 04 03 05"}}},
    {"FourTextsNumbers",
     [] {
         // The texts land at 8, 48, 88 and 128, in argument order. A 40-character first text is
         // cut to 39 and a NUL, and the four numbers go out as 16-bit values from 168.
         FourTextsNumbersArgs a{7, 8, {std::string(40, 'a'), "b", "c", "d"}, {1, 2, 3, 4}};
         return layout::FourTextsNumbers::Encode(0x48, a);
     },
     176,
     {{0, "48 01 00 ac 07 08"},
      {8, "61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61"},
      {28, "61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 00"},  // 39 max
      {48, "62"},
      {88, "63"},
      {128, "64"},
      {168, "01 00 02 00 03 00 04 00"}}},
    {"ByteValues",
     [] {
         // Twelve 32-bit values run from offset 8, so values[11] sits at 52, and the last u16 at
         // 56.
         ByteValuesArgs a;
         a.byte = 1;
         a.values[0] = 1;
         a.values[11] = 0x0C;
         a.last = 0x1234;
         return layout::ByteValues::Encode(0x49, a);
     },
     58,
     {{0, "49 01 00 36 01"}, {8, "01 00 00 00"}, {52, "0c 00 00 00"}, {56, "34 12"}}},
    {"TwoBytesThreeU32",
     [] {
         // The two bytes go out swapped, b4 then a0, ahead of the three values.
         return layout::TwoBytesThreeU32::Encode(0x51, {0xA0, 0xB4, {1, 2, 3}});
     },
     20,
     {{0, "51 01 00 10"}, {4, "b4 a0"}, {8, "01 00 00 00 02 00 00 00 03 00 00 00"}}},
    // The port named by the caller is not part of this command's request.
    {"ThreeU16PortOne",
     [] {
         return layout::ThreeU16::Encode(0x52, {1, {1, 2, 3}});
     },
     12,
     {{0, "52 01 00 08"}, {4, "01 00 02 00 03 00"}}},
    {"ThreeU16PortOther",
     [] {
         // Differs from the row above only in its first argument, and the bytes are the same.
         return layout::ThreeU16::Encode(0x52, {200, {1, 2, 3}});
     },
     12,
     {{0, "52 01 00 08"}, {4, "01 00 02 00 03 00"}}},
    {"NameProtectedText",
     [] {
         // The nonce goes at 4, the name at 8 and the 16-byte protected text at 24.
         return EncodeNameProtectedText(0x60, {"nm", "secret", "k"}, kNonce);
     },
     40,
     {{0, "60 01 00 24"},
      {4, "11 22 33 44"},
      {8, "6e 6d"},
      {24, "91 e7 1d 2f 23 9d 00 66 d7 b9 33 64 87 43 9a e0"}}},
    // Only the key's first 15 characters make the pad here.
    {"NameProtectedTextLongKey",
     [] {
         // With an empty name, bytes 8 to 23 stay zero.
         return EncodeNameProtectedText(0x60, {"", "t", kKey20}, kNonce);
     },
     40,
     {{0, "60 01 00 24"},
      {4, "11 22 33 44"},
      {24, "7e 57 42 07 a2 ee 96 20 9e e2 24 6a 29 0d 11 fb"}}},
    {"BitListNine",
     [] {
         // After the 03 comes the entry count 09, then bits set for non-zero entries, lowest bit
         // first. Entries 1, 0, 1 give 05, and the ninth entry, -4, sets bit 0 of the next byte.
         // The leading byte is 01 for nine entries and 00 for one.
         return EncodeBitList(0x62, {3, {1, 0, 1, 0, 0, 0, 0, 0, -4}});
     },
     9,
     {{0, "62 01 00 05 01 03 09 05 01"}}},
    {"BitListOne",
     [] {
         return EncodeBitList(0x62, {3, {7}});
     },
     8,
     {{0, "62 01 00 04 00 03 01 01"}}},
    {"BitListOtherCode",
     [] {
         // Same arguments and bytes as BitListNine, under code 0x63.
         return EncodeBitList(0x63, {3, {1, 0, 1, 0, 0, 0, 0, 0, 1}});
     },
     9,
     {{0, "63 01 00 05 01 03 09 05 01"}}},
    {"U32",
     [] { return layout::U32::Encode(0x66, {0x01020304}); },
     8,
     {{0, "66 01 00 04 04 03 02 01"}}},
    {"ProtectedRecord",
     [] { return EncodeProtectedRecord(0x71, SampleRecordSet(), kNonce); },
     176,
     {{0, "71 01 00 ac"},
      {4, "02"},
      {8, "11 22 33 44"},
      {12, "01 02 03 04"},                                      // record 0: four bytes
      {16, "0d 0c 0b 0a"},                                      // record 4: five values
      {36, "90 e7 1d 5d 46 e9 00 66 d7 b9 33 64 87 43 9a e0"},  // record 24: "rec" under the pad
      {52, "05 00 00 00"},                                      // record 40: four values
      {68, "06 07 00 00"},  // record 56: two bytes, then two never sent
      {72, "08"},           // record 60: first block
      {175, "09"}}},        // record 163: last byte of the second block
    {"RecordIndexLowByte",
     [] { return EncodeRecordIndex(0x72, 0x1FF); },
     8,
     {{0, "72 01 00 04 ff 00 00 00"}}},
    {"ProtectedTable",
     [] { return EncodeProtectedTable(0x73, SampleTableSet(), kNonce); },
     588,
     {{0, "73 01 02 48"},
      {4, "01"},
      {8, "11 22 33 44"},
      {12, "11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11"},
      {332, "96 fa 7e 5d 46 e9 00 66 d7 b9 33 64 87 43 9a e0"}}},
    {"TableRead", [] { return layout::Bare::Encode(0x74, {}); }, 4, {{0, "74 01 00 00"}}},
};

// Lets gtest print a case by its name; the std::function member would otherwise give it nothing
// readable.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class TcpGolden : public testing::TestWithParam<GoldenCase> {};

// Compares hex strings so a mismatch prints readable bytes. has_value is asserted first because a
// refused encode returns nothing.
TEST_P(TcpGolden, EncodesFieldByField) {
    const GoldenCase& c = GetParam();
    const Encoded got = c.encode();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(tcptest::ToHex(*got), tcptest::ToHex(Frame(c.frameSize, c.fields)));
}

INSTANTIATE_TEST_SUITE_P(Commands, TcpGolden, testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

// Arguments that do not fit their fields are refused before anything is built.
struct RefusalCase {
    const char* name;
    std::function<Encoded()> encode;
    bool fits;
};
// The limits checked: a digest text of 16, a plain text of 15, a key of 76, 16 big-endian bytes
// and a table count of 0 to 16. Text40 takes 39 characters, and a 41-character text is refused by
// FourTexts and Block364.
const RefusalCase kRefusals[] = {
    {"DigestText16", [] { return Encode0x0A(std::string(16, 'v'), "k"); }, true},
    {"DigestText17", [] { return Encode0x0A(std::string(17, 'v'), "k"); }, false},
    {"PlainText15",
     [] {
         return EncodeProtectedText(0x11, {std::string(15, 'v'), "k"}, kNonce, TextForm::Plain);
     },
     true},
    {"PlainText16",
     [] {
         return EncodeProtectedText(0x11, {std::string(16, 'v'), "k"}, kNonce, TextForm::Plain);
     },
     false},
    {"Key76", [] { return Encode0x0A("v", std::string(76, 'k')); }, true},
    {"Key77", [] { return Encode0x0A("v", std::string(77, 'k')); }, false},
    {"BigEndianBytes16",
     [] {
         return layout::BigEndianValue::Encode(0x1F, {1, 2, std::vector<uint8_t>(16, 1)});
     },
     true},
    {"BigEndianBytes17",
     [] {
         return layout::BigEndianValue::Encode(0x1F, {1, 2, std::vector<uint8_t>(17, 1)});
     },
     false},
    {"TableCount16",
     [] {
         // Default-constructed except for the count, since only the count decides whether it fits.
         ProtectedTableSet s;
         s.count = 16;
         return EncodeProtectedTable(0x73, s, kNonce);
     },
     true},
    {"TableCount17",
     [] {
         ProtectedTableSet s;
         s.count = 17;
         return EncodeProtectedTable(0x73, s, kNonce);
     },
     false},
    {"TableCountNegative",
     [] {
         ProtectedTableSet s;
         s.count = -1;
         return EncodeProtectedTable(0x73, s, kNonce);
     },
     false},
    {"Text39", [] { return layout::Text40::Encode(0x10, {std::string(39, 't')}); }, true},
    {"Text40", [] { return layout::Text40::Encode(0x10, {std::string(40, 't')}); }, false},
    {"FourTexts41",
     [] {
         return layout::FourTexts::Encode(0x28, {0, {"", "", std::string(41, 't'), ""}});
     },
     false},
    {"Block364Text41",
     [] {
         return layout::Block364::Encode(0x29, {std::string(41, 't'), 0, {}});
     },
     false},
};

class TcpRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(TcpRefusal, RefusesWhatDoesNotFit) {
    // Checks only whether an encode was produced; the bytes are covered by TcpGolden.
    EXPECT_EQ(GetParam().encode().has_value(), GetParam().fits);
}

INSTANTIATE_TEST_SUITE_P(Arguments, TcpRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- response check and status mapping ----

struct ResponseCase {
    const char* name;
    std::string bytes;
    bool skip;
    Result result;
};
// Status FF maps to FormatError like FC, and an unlisted status such as 02 refuses. An answer
// carrying another code is marked to skip. The count must equal the payload received, neither more
// nor less, and a head shorter than 4 bytes is refused.
const ResponseCase kResponses[] = {
    {"Accepted", "05 01 00 00", false, Result::Ok},
    {"AcceptedWithPayload", "05 01 00 02 aa bb", false, Result::Ok},
    {"StatusZeroRefuses", "05 00 00 00", false, Result::Refused},
    {"StatusFB", "05 fb 00 00", false, Result::Invalid},
    {"StatusFC", "05 fc 00 00", false, Result::FormatError},
    {"StatusFD", "05 fd 00 00", false, Result::Timeout},
    {"StatusFE", "05 fe 00 00", false, Result::LengthError},
    {"StatusFF", "05 ff 00 00", false, Result::FormatError},
    {"UnlistedStatus", "05 02 00 00", false, Result::Refused},
    {"OtherCodeSkipped", "06 01 00 00", true, Result::Refused},
    {"CountAboveReceived", "05 01 00 02 aa", false, Result::Refused},
    {"CountBelowReceived", "05 01 00 00 aa", false, Result::Refused},
    {"ShortHead", "05 01", false, Result::Refused},
};

class TcpResponse : public testing::TestWithParam<ResponseCase> {};

// result is only compared when the answer was not skipped.
TEST_P(TcpResponse, ChecksWholeResponseAndMapsStatus) {
    const auto bytes = Hex(GetParam().bytes);
    const ResponseCheck c = CheckTcpResponse(0x05, bytes);
    EXPECT_EQ(c.skip, GetParam().skip);
    if (!c.skip) {
        EXPECT_EQ(c.result, GetParam().result);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, TcpResponse, testing::ValuesIn(kResponses),
                         [](const auto& info) { return std::string(info.param.name); });

// Carries status bytes on to public codes. 00 and the unlisted 0x80 both become KST_FATAL, and FF
// shares KST_FORMAT_ERROR with FC.
TEST(TcpStatus, ReachesThePublicCodes) {
    const std::pair<uint8_t, int32_t> rows[] = {
        {0x01, KST_OK},           {0x00, KST_FATAL},   {0xFB, KST_INVALID_PARAMETER},
        {0xFC, KST_FORMAT_ERROR}, {0xFD, KST_TIMEOUT}, {0xFE, KST_LENGTH_ERROR},
        {0xFF, KST_FORMAT_ERROR}, {0x80, KST_FATAL}};
    for (const auto& [status, pub] : rows)
        EXPECT_EQ(ToPublic(MapStatus(status)), pub) << int(status);
}

// ---- login credential ----

struct CredentialCase {
    const char* name;
    uint32_t productCode;
    std::string password;
    CredentialForm form;
    std::string bytes;
};
// Product codes 0x800040xx take the plain form whatever their low byte, and 0x80004100 takes the
// digest form. Plain bytes are the password followed by zeros up to 16, and an empty password
// gives all zeros.
const CredentialCase kCredentials[] = {
    // MD5("secret" 01 02 03 04)
    {"Digest", 0x00000001, "secret", CredentialForm::Digest,
     "2c 5f df ea af 56 b8 65 c5 8a 2f a0 9b 7b 2c 61"},
    // MD5(01 02 03 04)
    {"DigestOfEmptyPassword", 0x00000001, "", CredentialForm::Digest,
     "08 d6 c0 5a 21 51 2a 79 a1 df eb 9d 2a 8f 26 2f"},
    {"PlainFamily", 0x80004000, "secret", CredentialForm::Plain,
     "73 65 63 72 65 74 00 00 00 00 00 00 00 00 00 00"},
    {"PlainFamilyAnyLowByte", 0x800040FF, "secret", CredentialForm::Plain,
     "73 65 63 72 65 74 00 00 00 00 00 00 00 00 00 00"},
    {"PlainEmptyPassword", 0x80004012, "", CredentialForm::Plain,
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"PlainFifteen", 0x80004001, "abcdefghijklmno", CredentialForm::Plain,
     "61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 00"},
    // Second byte 0x41 instead of 0x40: not of the plain family.
    {"NeighbourFamilyDigest", 0x80004100, "secret", CredentialForm::Digest,
     "2c 5f df ea af 56 b8 65 c5 8a 2f a0 9b 7b 2c 61"},
};

class LoginCredential : public testing::TestWithParam<CredentialCase> {};

TEST_P(LoginCredential, PicksFormByProductCode) {
    const auto& c = GetParam();
    // The challenge {1, 2, 3, 4} is the one whose digests the comments above the rows name.
    const Credential got = MakeCredential(c.productCode, c.password, {1, 2, 3, 4});
    EXPECT_EQ(got.form, c.form);
    EXPECT_EQ(tcptest::ToHex({got.bytes.begin(), got.bytes.end()}), tcptest::ToHex(Hex(c.bytes)));
}

INSTANTIATE_TEST_SUITE_P(Products, LoginCredential, testing::ValuesIn(kCredentials),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoginChallenge, TakesTheFourBytesAfterTheHead) {
    // The four bytes after the head are taken in order. An answer whose count is 0 gives no
    // challenge.
    EXPECT_EQ(DecodeChallenge(Hex("00 01 00 04 de ad be ef")), (Nonce{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_FALSE(DecodeChallenge(Hex("00 01 00 00")).has_value());
}

// ---- decoders ----

TEST(TcpDecode, NameAndProtectedText) {
    // The protected bytes at 24 equal the NameProtectedText golden row's under key "k" and the
    // same nonce, so decoding under "k" yields "nm" and "secret".
    auto response = Frame(40, {{0, "61 01 00 24"},
                               {4, "11 22 33 44"},
                               {8, "6e 6d"},
                               {24, "91 e7 1d 2f 23 9d 00 66 d7 b9 33 64 87 43 9a e0"}});
    auto got = DecodeNameProtectedText(response, "k");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->name, "nm");
    EXPECT_EQ(got->text, "secret");
    // A name without terminator is cut at 15 characters.
    std::fill(response.begin() + 8, response.begin() + 24, 'n');
    // Bytes 8 to 23 were all filled with 'n', leaving no NUL, and only 15 of them come back.
    EXPECT_EQ(DecodeNameProtectedText(response, "k")->name, std::string(15, 'n'));
    // An accepted answer too short to hold the fields is malformed.
    EXPECT_FALSE(DecodeNameProtectedText(Hex("61 01 00 00"), "k").has_value());
}

// Encodes a sample record and decodes it with the same key, after writing a module count into byte
// 6. Cut to 175 bytes, one short of the full frame, the same answer is refused.
TEST(TcpDecode, RecordIsTheInverseOfItsRequest) {
    const ProtectedRecordSet sent = SampleRecordSet();
    auto frame = *EncodeProtectedRecord(0x72, sent, kNonce);
    frame[6] = 3;  // the module's record count
    auto got = DecodeProtectedRecord(frame, "k");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->moduleCount, 3);
    EXPECT_EQ(std::string(got->record.text.data()), "rec");
    EXPECT_EQ(got->record.values, sent.record.values);
    EXPECT_EQ(got->record.tailBytes, sent.record.tailBytes);
    EXPECT_EQ(got->record.secondBlock, sent.record.secondBlock);
    frame.resize(175);
    EXPECT_FALSE(DecodeProtectedRecord(frame, "k").has_value());
}

// before marks entries 0 and 5, so the test can tell which entries the decode overwrote.
TEST(TcpDecode, TableReadsCountEntriesAndLeavesTheRest) {
    ProtectedTable before;
    before.entries[0].fill(0x77);
    before.entries[5].fill(0x55);

    // A module count of 0 writes the count and leaves the table as it was.
    auto empty = Frame(588, {{0, "74 01 02 48 00"}});
    // The decode starts from before, so with a count of 0 the marked entries must come back
    // unchanged.
    auto none = DecodeProtectedTable(empty, "k", before);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->count, 0);
    EXPECT_EQ(none->table.entries, before.entries);

    // Encoded under 0x74 with a count of 1. Entry 0 is replaced, up to its last byte at index 19,
    // and entry 5 keeps the value it had in before.
    auto one = *EncodeProtectedTable(0x74, SampleTableSet(), kNonce);
    auto got = DecodeProtectedTable(one, "k", before);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->count, 1);
    EXPECT_EQ(got->table.entries[0][19], 0x11);
    EXPECT_EQ(std::string(got->table.texts[0].data()), "tx");
    EXPECT_EQ(got->table.entries[5], before.entries[5]);

    // More entries than the frame has room for: malformed.
    auto tooMany = Frame(588, {{0, "74 01 02 48 11"}});
    // A count of 0x11, which is 17, is refused, and so is a frame far too short for its one entry.
    EXPECT_FALSE(DecodeProtectedTable(tooMany, "k", before).has_value());
    EXPECT_FALSE(DecodeProtectedTable(Hex("74 01 00 01 01"), "k", before).has_value());
}

}  // namespace
