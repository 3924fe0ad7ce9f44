// Golden bytes of the UDP layouts. Each array is commented field by field so
// that a layout mistake shared with the simulator still shows here.
#include <gtest/gtest.h>

#include <cstring>

#include "devlib/udp_wire.h"

using namespace ff::devlib;
using namespace ff::devlib::wire;

namespace {

// Identity shared by the tests; every other field stays zero. The productCode and modelId have
// distinct bytes, so the golden arrays show them in little-endian order as 11 22 33 44 and A1 71.
DeviceRecord Target() {
    DeviceRecord r{};
    r.productCode = 0x44332211;
    r.modelId = 29089;  // 0x71A1
    const uint8_t mac[6] = {0x00, 0x90, 0xE8, 0x12, 0x34, 0x56};
    std::memcpy(r.macAddress, mac, 6);
    return r;
}

using Bytes = std::vector<uint8_t>;

TEST(SearchRequest, FirstRequestIsTheBareHead) {
    const Bytes golden = {
        0x01, 0x00,              // command 1, status 0
        0x00, 0x08,              // length 8, big-endian
        0x00, 0x00, 0x00, 0x00,  // tag 0
    };
    EXPECT_EQ(EncodeSearchRequest({}), golden);
}

// Each identity adds 12 bytes, productCode, modelId and MAC in that order, with no padding between
// entries. The two records differ only in the last MAC byte, so a swapped order fails the
// comparison.
TEST(SearchRequest, ListsKnownIdentitiesInOrder) {
    DeviceRecord second = Target();
    second.macAddress[5] = 0x57;
    const DeviceRecord known[] = {Target(), second};
    const Bytes golden = {
        0x01, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00,  // head, length 8 + 2 * 12 = 32
        0x11, 0x22, 0x33, 0x44,                          // productCode as received (LE)
        0xA1, 0x71,                                      // modelId 29089 (LE)
        0x00, 0x90, 0xE8, 0x12, 0x34, 0x56,              // macAddress
        0x11, 0x22, 0x33, 0x44, 0xA1, 0x71,              // second module
        0x00, 0x90, 0xE8, 0x12, 0x34, 0x57,
    };
    EXPECT_EQ(EncodeSearchRequest(known), golden);
}

// Of 300 identities only 256 are sent: 8 + 256 * 12 = 3080 bytes. Each productCode equals its
// index, so the entry at 8 + 12 * 255 = 3068 starting with 255 shows that the first 256 are kept,
// not the last.
TEST(SearchRequest, NamesAtMostTheFirst256) {
    std::vector<DeviceRecord> known(300, Target());
    for (size_t i = 0; i < known.size(); ++i) known[i].productCode = uint32_t(i);
    const Bytes b = EncodeSearchRequest(known);
    ASSERT_EQ(b.size(), 3080u);
    EXPECT_EQ(b[2], 0x0C);  // 3080 = 0x0C08
    EXPECT_EQ(b[3], 0x08);
    EXPECT_EQ(b[8 + 12 * 255], 255);  // productCode of the 256th, first byte
}

// A reply of module 0x44332211 / 29089 / 00:90:e8:12:34:56 at 192.168.127.254.
const Bytes kSearchReply = {
    0x81, 0x00,                          // 1 | 0x80, status 0
    0x00, 0x18,                          // length (not checked)
    0x00, 0x00, 0x00, 0x00,              // tag 0
    0x11, 0x22, 0x33, 0x44,              // productCode
    0xA1, 0x71,                          // modelId
    0x00, 0x90, 0xE8, 0x12, 0x34, 0x56,  // macAddress
    0xC0, 0xA8, 0x7F, 0xFE,              // 192.168.127.254, network order
};

// The memcmp against 192, 168, 127, 254 shows ipAddress holds the four address bytes in the order
// they arrive.
TEST(SearchReply, DecodesIdentityAndAddress) {
    DeviceRecord r{};
    ASSERT_TRUE(DecodeSearchReply(kSearchReply, r));
    EXPECT_EQ(r.productCode, 0x44332211u);
    EXPECT_EQ(r.modelId, 29089);
    EXPECT_TRUE(SameIdentity(r, Target()));
    const uint8_t ip[4] = {192, 168, 127, 254};
    EXPECT_EQ(std::memcmp(&r.ipAddress, ip, 4), 0);
}

struct BadReply {
    const char* name;
    size_t length;   // bytes of kSearchReply kept (0: all)
    size_t patchAt;  // byte changed (0 with value 0x81 leaves it)
    uint8_t value;
};
// Empty keeps one byte because length 0 means keep all. WrongTag changes the last tag byte at
// offset 7, OtherCommand 0x82 answers command 2, and 0x01 lacks the 0x80 reply bit. ShortByOne
// shows that 24 bytes are the minimum.
const BadReply kBadReplies[] = {
    {"ShortByOne", 23, 0, 0x81},     {"HeadOnly", 8, 0, 0x81}, {"Empty", 1, 0, 0x81},
    {"StatusOne", 0, 1, 0x01},       {"WrongTag", 0, 7, 0x01}, {"OtherCommand", 0, 0, 0x82},
    {"RequestNotReply", 0, 0, 0x01},
};
class SearchReplyRejected : public testing::TestWithParam<BadReply> {};
// The patch goes in before the resize, so patchAt always indexes a full reply. modelId 7 must
// survive, so a failing decode must not write even the fields it could read.
TEST_P(SearchReplyRejected, LeavesRecordUntouched) {
    Bytes b = kSearchReply;
    b[GetParam().patchAt] = GetParam().value;
    if (GetParam().length) b.resize(GetParam().length);
    DeviceRecord r{};
    r.modelId = 7;
    EXPECT_FALSE(DecodeSearchReply(b, r));
    EXPECT_EQ(r.modelId, 7);
}
INSTANTIATE_TEST_SUITE_P(Cases, SearchReplyRejected, testing::ValuesIn(kBadReplies),
                         [](const auto& i) { return std::string(i.param.name); });

// The 76 trailing 0xEE bytes would change the identity if the decoder read past offset 24.
TEST(SearchReply, LongerDatagramUsesFirst24Bytes) {
    Bytes b = kSearchReply;
    b.resize(100, 0xEE);
    DeviceRecord r{};
    EXPECT_TRUE(DecodeSearchReply(b, r));
    EXPECT_TRUE(SameIdentity(r, Target()));
}

// ---- command requests ----

struct RequestCase {
    const char* name;
    Bytes (*encode)();
    Bytes golden;  // from offset 0
};

// Expands to the 20 bytes every command request starts with: the 8-byte head, then the target's
// 12-byte identity. len is the total size, which fits in the low length byte here, so the high
// byte is 0.
#define HEAD(code, len)                                                            \
    code, 0x00, 0x00, len,                 /* code, status 0, length big-endian */ \
        0x00, 0x00, 0x00, 0x00,            /* tag 0 */                             \
        0x11, 0x22, 0x33, 0x44,            /* productCode of the target */         \
        0xA1, 0x71,                        /* modelId */                           \
        0x00, 0x90, 0xE8, 0x12, 0x34, 0x56 /* macAddress */

// Each length is 20 plus the payload. Byte order differs by field: EncodeParam16 writes 0x0102 as
// 02 01, the list request's wanted count goes out big-endian as 01 02, and the page request
// (command 29) carries a big-endian count and a page as stored.
const RequestCase kRequests[] = {
    {"FsInfoBareHead", [] { return EncodeCommandHead(17, Target(), 0); }, {HEAD(17, 20)}},
    {"Param16AsStored",
     [] { return EncodeParam16(33, Target(), 0x0102); },
     {HEAD(33, 22), 0x02, 0x01}},
    {"Param8", [] { return EncodeParam8(42, Target(), 0x7F); }, {HEAD(42, 21), 0x7F}},
    {"ListWantedBigEndian",
     [] { return EncodeListRequest(20, Target(), 0x0102); },
     {HEAD(20, 22), 0x01, 0x02}},
    {"ListPage",
     [] { return EncodeListPage(Target(), 0x0010, 0x0003); },
     {HEAD(29, 24), 0x00, 0x10, /* still wanted, BE */ 0x03, 0x00 /* page, as stored */}},
    {"PortOnly",
     [] {
         // PortParams chooses the payload; with Port only the low byte of 0x103 is sent and the
         // second value is dropped.
         return EncodePortQuery(54, Target(), PortParams::Port, {0x103, 9});
     },
     {HEAD(54, 21), 0x03 /* low byte of the port */}},
    {"PortAndSecond",
     [] {
         // PortSecond adds the low byte of the second value, so 0x1FF gives FF.
         return EncodePortQuery(49, Target(), PortParams::PortSecond, {2, 0x1FF});
     },
     {HEAD(49, 22), 0x02, 0xFF}},
    {"PortZero",
     [] {
         return EncodePortQuery(66, Target(), PortParams::PortZero, {2, 9});
     },
     {HEAD(66, 22), 0x02, 0x00}},
    {"PortThreeZeros",
     [] {
         return EncodePortQuery(113, Target(), PortParams::PortZeroZeroZero, {4, 9});
     },
     {HEAD(113, 24), 0x04, 0x00, 0x00, 0x00}},
    {"AllZero",
     [] {
         // AllZero sends four zero bytes, so the port 4 does not appear at all.
         return EncodePortQuery(115, Target(), PortParams::AllZero, {4, 9});
     },
     {HEAD(115, 24), 0x00, 0x00, 0x00, 0x00}},
    {"BitsWide",
     [] {
         // The payload is a flag, then first and last; the flag is 1 here because last is 9, and 0
         // in the narrow case where last is 1.
         return EncodeBitRequest(98, Target(), {3, 9});
     },
     {HEAD(98, 23), 0x01 /* last above 1 */, 0x03, 0x09}},
    {"BitsNarrow",
     [] {
         return EncodeBitRequest(99, Target(), {0, 1});
     },
     {HEAD(99, 23), 0x00, 0x00, 0x01}},
    {"BlockRead",
     [] {
         // Command 31 takes the address big-endian, then kind and length as single bytes: 20 + 6 =
         // 26.
         BlockRead b;
         b.address = 0x0A0B0C0D;
         b.kind = 2;
         b.length = 16;
         return EncodeBlockRead(Target(), b);
     },
     {HEAD(31, 26), 0x0A, 0x0B, 0x0C, 0x0D /* address BE */, 0x02 /* kind */, 0x10 /* n */}},
};
#undef HEAD

class CommandRequest : public testing::TestWithParam<RequestCase> {};
TEST_P(CommandRequest, MatchesGoldenBytes) { EXPECT_EQ(GetParam().encode(), GetParam().golden); }
INSTANTIATE_TEST_SUITE_P(Cases, CommandRequest, testing::ValuesIn(kRequests),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- reply decoding ----

Bytes Reply(uint8_t code, size_t size) {
    // Bytes 1 to 19 (status, tag and identity) stay zero; from offset 20 on, a decoded value shows
    // where it was read, e.g. Le32 at 60 gives 0x3F3E3D3C.
    Bytes b(size);
    b[0] = uint8_t(code | 0x80);
    for (size_t i = 20; i < size; ++i) b[i] = uint8_t(i);  // byte value = its offset
    return b;
}

// The reader's limit is the smaller of the 30 bytes that arrived and the reservation of 25; at and
// beyond it every byte reads 0. Le32(23) thus joins bytes 23 and 24 with two zeros, and a far
// offset gives 0 instead of going out of range.
TEST(ReplyReader, ReadsZeroPastWhatArrivedAndPastTheReservation) {
    const Bytes b = Reply(17, 30);
    const ReplyReader r(b, 25);
    EXPECT_EQ(r.U8(24), 24);
    EXPECT_EQ(r.U8(25), 0);  // arrived, but beyond the reserved size
    EXPECT_EQ(r.Le32(23), 23u | (24u << 8));
    EXPECT_EQ(r.U8(1000000), 0);
}

// Record 21: a 40-byte text from 20 whose last byte is forced to 0 although byte 59 holds 59, then
// Le32 at 60, Le16 at 64, four bytes 66 to 69 and Le32 at 72.
TEST(ReplyDecoding, Record21FieldByField) {
    TextAndValues out;
    out.text.fill('x');
    DecodeTextAndValues(ReplyReader(Reply(21, 76), 76), out);
    EXPECT_EQ(out.text[0], char(20));
    EXPECT_EQ(out.text[38], char(58));
    EXPECT_EQ(out.text[39], 0);  // always terminated
    EXPECT_EQ(out.firstValue, 0x3F3E3D3Cu);
    EXPECT_EQ(out.shortValue, 0x4140);
    EXPECT_EQ(out.bytes, (std::array<uint8_t, 4>{66, 67, 68, 69}));
    EXPECT_EQ(out.lastValue, 0x4B4A4948u);
}

// 76 bytes are reserved but only 62 arrived, so fields past 62 read as zero and the 0xAAAAAAAA in
// lastValue is overwritten.
TEST(ReplyDecoding, ShortRecord21LeavesMissingFieldsZero) {
    TextAndValues out;
    out.text.fill('x');
    out.firstValue = out.lastValue = 0xAAAAAAAA;
    DecodeTextAndValues(ReplyReader(Reply(21, 62), 76), out);
    EXPECT_EQ(out.firstValue, 0x3D3Cu);  // 60, 61 arrived; 62, 63 did not
    EXPECT_EQ(out.lastValue, 0u);
}

// 184 = 24 + 4 * 40: the byte at 20, then texts 0 to 3 at offsets 24, 104, 64 and 144, so
// texts[3][39] is byte 183.
TEST(ReplyDecoding, Texts40InTheirOddOrder) {
    ByteAndTexts out;
    DecodeByteAndTexts(ReplyReader(Reply(40, 184), 184), out);
    EXPECT_EQ(out.byte, 20);
    EXPECT_EQ(uint8_t(out.texts[0][0]), 24);
    EXPECT_EQ(uint8_t(out.texts[1][0]), 104);
    EXPECT_EQ(uint8_t(out.texts[2][0]), 64);
    EXPECT_EQ(uint8_t(out.texts[3][39]), 183);
}

// Byte 23 is 0, so the text from offset 20 keeps 20, 21, 22 and every later character is cleared,
// although reply bytes from 24 on are nonzero.
TEST(ReplyDecoding, TextStopsAtZeroAndClearsTheRest) {
    Bytes b = Reply(16, 60);
    b[23] = 0;
    Text40 t;
    t.fill('x');
    DecodeText40(ReplyReader(b, 60), 20, t);
    EXPECT_EQ(t[2], char(22));
    for (size_t i = 3; i < t.size(); ++i) EXPECT_EQ(t[i], 0) << i;
}

struct ListCase {
    const char* name;
    uint16_t wanted;
    uint16_t replyCount;
    int32_t expected;
};
// The result is the smallest of wanted, the reply's count and 256: 400 wanted with a count of 300
// gives 256.
const ListCase kListCases[] = {
    {"FewerThanWanted", 10, 3, 3},
    {"MoreThanWanted", 2, 9, 2},
    {"CountBeyondWhatAReplyHolds", 400, 300, 256},
    {"NothingWanted", 0, 5, 0},
};
class List20Decoding : public testing::TestWithParam<ListCase> {};
// Entry i starts at 24 + 16 * i, so its first byte is that offset's low byte. Entries from n up to
// wanted are cleared from the 0xAA fill, and byte 15 of each entry is 0 although the reply byte
// there is not.
TEST_P(List20Decoding, TakesTheSmallerCountAndZeroesSixteenthByte) {
    Bytes b = Reply(20, kListReplySize);
    b[20] = uint8_t(GetParam().replyCount);  // count, little-endian
    b[21] = uint8_t(GetParam().replyCount >> 8);
    std::vector<ListEntry> out(GetParam().wanted);
    for (auto& e : out) e.fill(0xAA);
    const int32_t n = DecodeList20(ReplyReader(b, kListReplySize), GetParam().wanted, out);
    ASSERT_EQ(n, GetParam().expected);
    for (size_t i = 0; i < out.size(); ++i) {
        const size_t at = 24 + 16 * i;
        EXPECT_EQ(out[i][0], i < size_t(n) ? uint8_t(at) : 0) << i;
        EXPECT_EQ(out[i][15], 0) << i;
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, List20Decoding, testing::ValuesIn(kListCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The entry at 24 splits into Le16 at 24 and 26 and Le32 values from 28, four bytes apart, so
// values[2] comes from 36 to 39.
TEST(ReplyDecoding, List38SplitsEntryIntoTwoShortsAndThreeLongs) {
    Bytes b = Reply(38, kListReplySize);
    b[20] = 1;
    b[21] = 0;
    ListEntryValues e[1];
    ASSERT_EQ(DecodeList38(ReplyReader(b, kListReplySize), 1, e), 1);
    EXPECT_EQ(e[0].shorts[0], 0x1918);
    EXPECT_EQ(e[0].shorts[1], 0x1B1A);
    EXPECT_EQ(e[0].values[0], 0x1F1E1D1Cu);
    EXPECT_EQ(e[0].values[2], 0x27262524u);
}

struct PortCountCase {
    const char* name;
    uint8_t port;
    uint8_t replyCount;
    size_t cap;
    bool countAlways;
    size_t expected;
};
// Port 0 takes the count from reply byte 21 and caps it at cap; any other port yields one entry,
// even with a count of 0.
const PortCountCase kPortCounts[] = {
    {"AllPortsCapped", 0, 40, 16, false, 16}, {"AllPortsFew", 0, 3, 16, false, 3},
    {"OnePortTakesOne", 5, 9, 16, false, 1},  {"OnePortEvenWhenCountZero", 5, 0, 16, false, 1},
    {"Cmd115CapsAt32", 0, 40, 32, true, 32},  {"Cmd115AlwaysCounts", 0, 7, 32, true, 7},
};
class PortCount : public testing::TestWithParam<PortCountCase> {};
TEST_P(PortCount, FollowsPortAndCap) {
    Bytes b = Reply(54, 280);
    b[21] = GetParam().replyCount;
    EXPECT_EQ(PortEntryCount(ReplyReader(b, 280), GetParam().port, GetParam().cap,
                             GetParam().countAlways),
              GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, PortCount, testing::ValuesIn(kPortCounts),
                         [](const auto& i) { return std::string(i.param.name); });

struct BitCase {
    const char* name;
    uint8_t code, first, last;
    uint8_t low, high;  // reply bytes 23, 24
    std::vector<uint8_t> expected;
};
// values[i] comes from bit i of the mask formed by bytes 23 (low) and 24 (high), whatever first
// is: 0b101 gives 1, 0, 1, 0, and channels past bit 15 read 0. Command 98 with first and last 0
// stores byte 23 unchanged, while with last 1 the bit value 1 replaces the raw 0x03.
const BitCase kBitCases[] = {
    {"Range", 99, 2, 6, 0b0000'0101, 0, {1, 0, 1, 0}},
    {"HighByte", 99, 0, 10, 0, 0b11, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
    {"PastSixteenIsZero",
     99,
     0,
     18,
     0xFF,
     0xFF,
     {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}},
    {"NarrowRange98WritesByte23First", 98, 0, 0, 0x5A, 0, {0x5A}},
    {"NarrowRange98LoopOverwrites", 98, 0, 1, 0x03, 0, {1}},
};
class BitDecoding : public testing::TestWithParam<BitCase> {};
TEST_P(BitDecoding, OneValuePerChannel) {
    const auto& c = GetParam();
    Bytes b = Reply(c.code, kBitReplySize);
    b[23] = c.low;
    b[24] = c.high;
    BitValues out;
    DecodeBits(ReplyReader(b, kBitReplySize), c.code, {c.first, c.last}, out);
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(out.values[i], c.expected[i]) << i;
}
INSTANTIATE_TEST_SUITE_P(Cases, BitDecoding, testing::ValuesIn(kBitCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The result is byte 20 and data starts at 21, so data[i] is 21 + i and data[3] stays 0 for length
// 3. Length 200 stops at the data field: the reply's last byte, 36, lands in data[15].
TEST(ReplyDecoding, BlockReadCopiesLengthBytesAndResult) {
    BlockRead b;
    b.length = 3;
    DecodeBlockRead(ReplyReader(Reply(31, 37), 37), b);
    EXPECT_EQ(b.result, 20);
    EXPECT_EQ(b.data[0], 21);
    EXPECT_EQ(b.data[2], 23);
    EXPECT_EQ(b.data[3], 0);
    b.length = 200;  // more than the field holds: never beyond it
    DecodeBlockRead(ReplyReader(Reply(31, 37), 37), b);
    EXPECT_EQ(b.data[15], 36);
}

struct IdentifyCase {
    const char* name;
    void (*prepare)(DeviceRecord&);
    bool ok;
};
// An all-zero record is completed from the reply; a filled one must match productCode, modelId and
// MAC, and one differing field fails.
const IdentifyCase kIdentifyCases[] = {
    {"EmptyRecordFilled", [](DeviceRecord& r) { r = DeviceRecord{}; }, true},
    {"MatchingRecordChecked", [](DeviceRecord&) {}, true},
    {"OtherModel", [](DeviceRecord& r) { r.modelId = 29090; }, false},
    {"OtherProduct", [](DeviceRecord& r) { r.productCode = 1; }, false},
    {"OtherMac", [](DeviceRecord& r) { r.macAddress[0] = 1; }, false},
};
class Identify : public testing::TestWithParam<IdentifyCase> {};
// On success the first address byte, 192, sits in the low 8 bits of ipAddress.
TEST_P(Identify, CompletesOrChecks) {
    DeviceRecord r = Target();
    GetParam().prepare(r);
    ASSERT_EQ(ApplyIdentify(ReplyReader(kSearchReply, 24), r), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_TRUE(SameIdentity(r, Target()));
        EXPECT_EQ(r.ipAddress & 0xFF, 192u);
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, Identify, testing::ValuesIn(kIdentifyCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
