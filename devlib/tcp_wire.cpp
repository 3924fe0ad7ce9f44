#include "devlib/tcp_wire.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

namespace ff::devlib {

using namespace ff::bytes;

namespace {

struct StatusRow {
    uint8_t status;
    Result result;
};
// Everything not listed is a refusal.
constexpr std::array kStatusTable = {
    StatusRow{0x01, Result::Ok},          StatusRow{0x00, Result::Refused},
    StatusRow{0xFB, Result::Invalid},     StatusRow{0xFC, Result::FormatError},
    StatusRow{0xFD, Result::Timeout},     StatusRow{0xFE, Result::LengthError},
    StatusRow{0xFF, Result::FormatError},
};

std::span<const uint8_t> AsBytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The characters of a C-style text: up to its first NUL.
std::string_view UpToNul(std::string_view s) {
    return s.substr(0, std::min(s.find('\0'), s.size()));
}

// Copies at most `limit` characters of text into field; the rest of the field
// stays as it is (zero in a fresh frame).
void PutText(std::span<uint8_t> b, size_t off, std::string_view text, size_t limit) {
    text = UpToNul(text).substr(0, limit);
    std::copy(text.begin(), text.end(), b.begin() + ptrdiff_t(off));
}

void PutBytes(std::span<uint8_t> b, size_t off, std::span<const uint8_t> src) {
    std::copy(src.begin(), src.end(), b.begin() + ptrdiff_t(off));
}

// A text hidden in a 16-byte field: zero-filled to 16, XOR the pad.
void PutProtected(std::span<uint8_t> b, size_t off, std::string_view text, const Md5Digest& pad) {
    text = UpToNul(text);
    for (size_t i = 0; i < kProtectedTextSize; ++i) {
        uint8_t c = i < text.size() ? uint8_t(text[i]) : 0;
        b[off + i] = uint8_t(c ^ pad[i]);
    }
}

std::string GetProtected(std::span<const uint8_t> b, size_t off, const Md5Digest& pad) {
    std::string out;
    for (size_t i = 0; i < kShortKeyLength; ++i) {
        char c = char(b[off + i] ^ pad[i]);
        if (c == '\0') break;
        out.push_back(c);
    }
    return out;
}

std::string GetText15(std::span<const uint8_t> b, size_t off) {
    std::string out;
    for (size_t i = 0; i < kShortKeyLength && b[off + i] != 0; ++i) out.push_back(char(b[off + i]));
    return out;
}

Nonce NonceAt(std::span<const uint8_t> b, size_t off) {
    return {b[off], b[off + 1], b[off + 2], b[off + 3]};
}

std::string_view ShortKey(std::string_view key) { return UpToNul(key).substr(0, kShortKeyLength); }

bool FitsText(std::string_view text, size_t limit) { return UpToNul(text).size() <= limit; }

}  // namespace

Bytes NewTcpFrame(uint8_t code, size_t payloadLength) {
    Bytes f(kTcpHeadSize + payloadLength, 0);
    PutU8(f, kOffCode, code);
    PutU8(f, kOffStatus, kRequestMark);
    PutBe16(f, kOffCount, uint16_t(payloadLength));
    return f;
}

Result MapStatus(uint8_t status) {
    for (const auto& row : kStatusTable)
        if (row.status == status) return row.result;
    return Result::Refused;
}

ResponseCheck CheckTcpResponse(uint8_t code, std::span<const uint8_t> received) {
    if (received.empty()) return {false, Result::Refused};
    if (GetU8(received, kOffCode) != code) return {true, Result::Refused};
    if (received.size() < kTcpHeadSize) return {false, Result::Refused};
    if (GetBe16(received, kOffCount) != received.size() - kTcpHeadSize)
        return {false, Result::Refused};
    return {false, MapStatus(GetU8(received, kOffStatus))};
}

// ---- login ----

Bytes EncodeGetChallenge() { return NewTcpFrame(kGetChallenge, 0); }

Bytes EncodeSendCredential(std::span<const uint8_t, kCredentialSize> credential) {
    Bytes f = NewTcpFrame(kSendCredential, kCredentialSize);
    PutBytes(f, kOffPayload, credential);
    return f;
}

std::optional<Nonce> DecodeChallenge(std::span<const uint8_t> response) {
    if (response.size() < kTcpHeadSize + kChallengeSize) return std::nullopt;
    return NonceAt(response, kOffPayload);
}

CredentialForm CredentialFormFor(uint32_t productCode) {
    return (productCode & 0xFFFFFF00u) == 0x80004000u ? CredentialForm::Plain
                                                      : CredentialForm::Digest;
}

Credential MakeCredential(uint32_t productCode, std::string_view password, const Nonce& challenge) {
    Credential c;
    c.form = CredentialFormFor(productCode);
    password = UpToNul(password);
    if (c.form == CredentialForm::Plain) {
        std::copy_n(password.begin(), std::min(password.size(), kMaxPasswordLength),
                    c.bytes.begin());
    } else {
        c.bytes = Md5(AsBytes(password), challenge);
    }
    return c;
}

// ---- protected texts ----

Md5Digest TextPad(std::string_view key, const Nonce& nonce) {
    return Md5(AsBytes(UpToNul(key)), nonce);
}

Nonce NonceFromTicks(uint32_t ticks) {
    Nonce n{};
    PutLe32(n, 0, ticks);
    return n;
}

// ---- encoders ----
// Offsets below count from the start of the frame, so payloads begin at 4.

Encoded EncodeBare(uint8_t code, const NoArgs&) { return NewTcpFrame(code, 0); }

Encoded EncodeValueLowByte(uint8_t code, const ValueArgs& a) {
    Bytes f = NewTcpFrame(code, 2);
    PutU8(f, 4, uint8_t(a.value));
    return f;
}

Encoded EncodeByte(uint8_t code, const ByteArgs& a) {
    Bytes f = NewTcpFrame(code, 1);
    PutU8(f, 4, a.value);
    return f;
}

namespace protected_text {
constexpr size_t kOffNonce = 4;
constexpr size_t kOffText = 8;
constexpr size_t kOffNonceBe = 24;
constexpr size_t kOffCheck = 28;
constexpr size_t kPayload = 40;
}  // namespace protected_text

Encoded EncodeProtectedText(uint8_t code, const ProtectedTextArgs& a, const Nonce& nonce,
                            TextForm form) {
    using namespace protected_text;
    const std::string_view text = UpToNul(a.text);
    const std::string_view key = UpToNul(a.key);
    const size_t textLimit = form == TextForm::Plain ? kProtectedTextSize - 1 : kProtectedTextSize;
    if (text.size() > textLimit || key.size() > kMaxLongKeyLength) return std::nullopt;
    Bytes f = NewTcpFrame(code, kPayload);
    PutBytes(f, kOffNonce, nonce);
    PutProtected(f, kOffText, text, TextPad(key, NonceAt(f, kOffNonce)));
    // The second copy is the same tick count, written big-endian.
    PutBe32(f, kOffNonceBe, GetLe32(f, kOffNonce));
    PutBytes(f, kOffCheck, Md5(AsBytes(text), NonceAt(f, kOffNonceBe)));
    if (form == TextForm::Plain) {
        PutText(f, kOffCheck, text, text.size());
        PutU8(f, kOffCheck + text.size(), 0);
    }
    return f;
}

Encoded EncodeText40(uint8_t code, const TextArgs& a) {
    // The text and its terminator must fit the 40-byte field.
    if (!FitsText(a.text, 39)) return std::nullopt;
    Bytes f = NewTcpFrame(code, 40);
    PutText(f, 4, a.text, 39);
    return f;
}

Encoded EncodeBlock21(uint8_t code, const Block21Args& a) {
    Bytes f = NewTcpFrame(code, 17);
    PutBytes(f, 4, std::span(a.block).subspan(4));
    return f;
}

Encoded EncodeBlock16(uint8_t code, const Block16Args& a) {
    Bytes f = NewTcpFrame(code, 16);
    PutBytes(f, 4, a.block);
    return f;
}

Encoded EncodeTwoU32(uint8_t code, const TwoU32Args& a) {
    Bytes f = NewTcpFrame(code, 8);
    PutLe32(f, 4, a.first);
    PutLe32(f, 8, a.second);
    return f;
}

namespace be_value {
constexpr size_t kOffValue = 4;
constexpr size_t kOffByte = 8;
constexpr size_t kOffLength = 9;
constexpr size_t kOffBytes = 10;
constexpr size_t kMaxBytes = 16;
}  // namespace be_value

Encoded EncodeBigEndianValue(uint8_t code, const BigEndianValueArgs& a) {
    using namespace be_value;
    if (a.bytes.size() > kMaxBytes) return std::nullopt;
    Bytes f = NewTcpFrame(code, 22);
    PutBe32(f, kOffValue, a.value);
    PutU8(f, kOffByte, a.byte);
    PutU8(f, kOffLength, uint8_t(a.bytes.size()));
    PutBytes(f, kOffBytes, a.bytes);
    return f;
}

Encoded EncodeU16U32(uint8_t code, const U16U32Args& a) {
    Bytes f = NewTcpFrame(code, 6);
    PutLe32(f, 4, a.value32);
    PutLe16(f, 8, a.value16);
    return f;
}

Encoded EncodeU16Byte(uint8_t code, const U16ByteArgs& a) {
    Bytes f = NewTcpFrame(code, 3);
    PutLe16(f, 4, a.value);
    PutU8(f, 6, a.byte);
    return f;
}

Encoded EncodeU16TextNumbers(uint8_t code, const U16TextNumbersArgs& a) {
    if (!FitsText(a.text, 39)) return std::nullopt;
    Bytes f = NewTcpFrame(code, 48);
    PutLe16(f, 4, a.value);
    PutText(f, 8, a.text, 39);
    PutLe16(f, 48, a.first);
    PutLe16(f, 50, a.second);
    return f;
}

Encoded EncodeU16Block8(uint8_t code, const U16Block8Args& a) {
    Bytes f = NewTcpFrame(code, 12);
    PutLe16(f, 4, a.value);
    PutBytes(f, 8, a.block);
    return f;
}

namespace four_texts {
constexpr size_t kOffByte = 4;
constexpr size_t kTextSize = 40;
// The module keeps the second and third texts the other way round.
constexpr std::array<size_t, 4> kOffText = {8, 88, 48, 128};  // T1, T2, T3, T4
}  // namespace four_texts

Encoded EncodeFourTexts(uint8_t code, const FourTextsArgs& a) {
    using namespace four_texts;
    for (const auto& t : a.texts)
        if (!FitsText(t, kTextSize)) return std::nullopt;
    Bytes f = NewTcpFrame(code, 164);
    PutU8(f, kOffByte, a.byte);
    for (size_t i = 0; i < a.texts.size(); ++i) PutText(f, kOffText[i], a.texts[i], kTextSize);
    return f;
}

Encoded EncodeBlock364(uint8_t code, const Block364Args& a) {
    if (!FitsText(a.text, 40)) return std::nullopt;
    Bytes f = NewTcpFrame(code, 364);
    PutText(f, 4, a.text, 40);
    PutLe32(f, 44, a.value);
    PutBytes(f, 48, a.block);
    return f;
}

Encoded EncodeTwoBytes(uint8_t code, const TwoBytesArgs& a) {
    Bytes f = NewTcpFrame(code, 2);
    PutU8(f, 4, a.first);
    PutU8(f, 5, a.second);
    return f;
}

Encoded EncodeTwoBytesWide(uint8_t code, const TwoBytesArgs& a) {
    Bytes f = NewTcpFrame(code, 4);
    PutU8(f, 4, a.first);
    PutU8(f, 5, a.second);
    return f;
}

Encoded EncodeTwoBytesU16(uint8_t code, const TwoBytesU16Args& a) {
    Bytes f = NewTcpFrame(code, 4);
    PutU8(f, 4, a.first);
    PutU8(f, 5, a.second);
    PutLe16(f, 6, a.value);
    return f;
}

Encoded EncodeByteThreeBytes(uint8_t code, const ByteThreeBytesArgs& a) {
    Bytes f = NewTcpFrame(code, 4);
    PutU8(f, 4, a.byte);
    PutBytes(f, 5, a.bytes);
    return f;
}

Encoded EncodeByteThreeBytesApart(uint8_t code, const ByteThreeBytesArgs& a) {
    Bytes f = NewTcpFrame(code, 8);
    PutU8(f, 4, a.byte);
    PutBytes(f, 8, a.bytes);
    return f;
}

Encoded EncodeByteShortText(uint8_t code, const ByteShortTextArgs& a) {
    Bytes f = NewTcpFrame(code, 20);
    PutU8(f, 4, a.byte);
    PutText(f, 8, a.text, 15);
    return f;
}

Encoded EncodeByteThreeBytesU32(uint8_t code, const ByteThreeBytesU32Args& a) {
    Bytes f = NewTcpFrame(code, 8);
    PutU8(f, 4, a.byte);
    PutBytes(f, 5, a.bytes);
    PutLe32(f, 8, a.value);
    return f;
}

Encoded EncodeByteU32(uint8_t code, const ByteU32Args& a) {
    Bytes f = NewTcpFrame(code, 8);
    PutU8(f, 4, a.byte);
    PutLe32(f, 8, a.value);
    return f;
}

Encoded EncodeByteU16Widened(uint8_t code, const ByteU16Args& a) {
    Bytes f = NewTcpFrame(code, 8);
    PutU8(f, 4, a.byte);
    PutLe32(f, 8, a.value);
    return f;
}

Encoded EncodeByteTwoU16Byte(uint8_t code, const ByteTwoU16ByteArgs& a) {
    Bytes f = NewTcpFrame(code, 9);
    PutU8(f, 4, a.byte);
    PutLe16(f, 8, a.first);
    PutLe16(f, 10, a.second);
    PutU8(f, 12, a.last);
    return f;
}

Encoded EncodeFourTextsNumbers(uint8_t code, const FourTextsNumbersArgs& a) {
    Bytes f = NewTcpFrame(code, 172);
    PutU8(f, 4, a.byte);
    PutU8(f, 5, a.flag);
    for (size_t i = 0; i < 4; ++i) PutText(f, 8 + 40 * i, a.texts[i], 39);
    for (size_t i = 0; i < 4; ++i) PutLe16(f, 168 + 2 * i, a.numbers[i]);
    return f;
}

Encoded EncodeByteValues(uint8_t code, const ByteValuesArgs& a) {
    Bytes f = NewTcpFrame(code, 54);
    PutU8(f, 4, a.byte);
    for (size_t i = 0; i < a.values.size(); ++i) PutLe32(f, 8 + 4 * i, a.values[i]);
    PutLe16(f, 56, a.last);
    return f;
}

Encoded EncodeTwoBytesThreeU32(uint8_t code, const TwoBytesThreeU32Args& a) {
    Bytes f = NewTcpFrame(code, 16);
    PutU8(f, 4, a.byte4);
    PutU8(f, 5, a.byte0);
    for (size_t i = 0; i < 3; ++i) PutLe32(f, 8 + 4 * i, a.values[i]);
    return f;
}

Encoded EncodeThreeU16(uint8_t code, const PortThreeU16Args& a) {
    Bytes f = NewTcpFrame(code, 8);
    for (size_t i = 0; i < 3; ++i) PutLe16(f, 4 + 2 * i, a.values[i]);
    return f;
}

namespace name_text {
constexpr size_t kOffNonce = 4;
constexpr size_t kOffName = 8;
constexpr size_t kOffText = 24;
constexpr size_t kPayload = 36;
}  // namespace name_text

Encoded EncodeNameProtectedText(uint8_t code, const NameProtectedTextArgs& a, const Nonce& nonce) {
    using namespace name_text;
    Bytes f = NewTcpFrame(code, kPayload);
    PutBytes(f, kOffNonce, nonce);
    PutText(f, kOffName, a.name, 15);
    PutProtected(f, kOffText, UpToNul(a.text).substr(0, 15), TextPad(ShortKey(a.key), nonce));
    return f;
}

namespace bit_list {
constexpr size_t kOffMany = 4;
constexpr size_t kOffStart = 5;
constexpr size_t kOffBitCount = 6;
constexpr size_t kOffBits = 7;
}  // namespace bit_list

Encoded EncodeBitList(uint8_t code, const BitListArgs& a) {
    using namespace bit_list;
    const size_t c = a.values.size();
    const size_t payload = (c + 7) / 8 + 3;
    if (payload > kMaxTcpPayload) return std::nullopt;
    Bytes f = NewTcpFrame(code, payload);
    PutU8(f, kOffMany, c > 1 ? 1 : 0);
    PutU8(f, kOffStart, a.start);
    PutU8(f, kOffBitCount, uint8_t(c));
    for (size_t i = 0; i < c; ++i)
        if (a.values[i] != 0) f[kOffBits + i / 8] |= uint8_t(1u << (i % 8));
    return f;
}

Encoded EncodeU32(uint8_t code, const U32Args& a) {
    Bytes f = NewTcpFrame(code, 4);
    PutLe32(f, 4, a.value);
    return f;
}

namespace record {
// Frame offsets of the record messages (0x71 requests, 0x72 responses).
constexpr size_t kOffIndex = 4;
constexpr size_t kOffModuleCount = 6;  // responses: how many records the module has
constexpr size_t kOffNonce = 8;
constexpr size_t kOffRecord = 12;
constexpr size_t kPayload = 172;
// Offsets inside the record.
constexpr size_t kBytes = 0;
constexpr size_t kValues = 4;
constexpr size_t kText = 24;
constexpr size_t kMoreValues = 40;
constexpr size_t kTailBytes = 56;
constexpr size_t kFirstBlock = 60;
constexpr size_t kSecondBlock = 112;
static_assert(kSecondBlock + 52 == kProtectedRecordSize);
static_assert(kOffRecord + kProtectedRecordSize == kRecordResponseSize);
}  // namespace record

namespace {

void PutRecord(std::span<uint8_t> f, const ProtectedRecord& r, const Md5Digest& pad) {
    using namespace record;
    const auto b = f.subspan(kOffRecord, kProtectedRecordSize);
    PutBytes(b, kBytes, r.bytes);
    for (size_t i = 0; i < r.values.size(); ++i) PutLe32(b, kValues + 4 * i, r.values[i]);
    PutProtected(b, kText, std::string_view(r.text.data(), r.text.size()).substr(0, 15), pad);
    for (size_t i = 0; i < r.moreValues.size(); ++i)
        PutLe32(b, kMoreValues + 4 * i, r.moreValues[i]);
    PutBytes(b, kTailBytes, r.tailBytes);
    PutBytes(b, kFirstBlock, r.firstBlock);
    PutBytes(b, kSecondBlock, r.secondBlock);
}

ProtectedRecord GetRecord(std::span<const uint8_t> f, const Md5Digest& pad) {
    using namespace record;
    const auto b = f.subspan(kOffRecord, kProtectedRecordSize);
    ProtectedRecord r;
    std::copy_n(b.begin() + kBytes, r.bytes.size(), r.bytes.begin());
    for (size_t i = 0; i < r.values.size(); ++i) r.values[i] = GetLe32(b, kValues + 4 * i);
    const std::string text = GetProtected(b, kText, pad);
    std::copy(text.begin(), text.end(), r.text.begin());
    for (size_t i = 0; i < r.moreValues.size(); ++i)
        r.moreValues[i] = GetLe32(b, kMoreValues + 4 * i);
    std::copy_n(b.begin() + kTailBytes, r.tailBytes.size(), r.tailBytes.begin());
    std::copy_n(b.begin() + kFirstBlock, r.firstBlock.size(), r.firstBlock.begin());
    std::copy_n(b.begin() + kSecondBlock, r.secondBlock.size(), r.secondBlock.begin());
    return r;
}

}  // namespace

Encoded EncodeProtectedRecord(uint8_t code, const ProtectedRecordSet& a, const Nonce& nonce) {
    using namespace record;
    Bytes f = NewTcpFrame(code, kPayload);
    PutU8(f, kOffIndex, a.index);
    PutBytes(f, kOffNonce, nonce);
    PutRecord(f, a.record, TextPad(ShortKey(a.key), nonce));
    return f;
}

Encoded EncodeRecordIndex(uint8_t code, int32_t index) {
    Bytes f = NewTcpFrame(code, 4);
    PutU8(f, record::kOffIndex, uint8_t(index));
    return f;
}

namespace table {
constexpr size_t kOffEntryCount = 4;
constexpr size_t kOffNonce = 8;
constexpr size_t kOffEntries = 12;
constexpr size_t kOffTexts = 332;
constexpr size_t kPayload = 584;
static_assert(kOffEntries + kMaxTableEntries * kTableEntrySize == kOffTexts);
static_assert(kOffTexts + kMaxTableEntries * kProtectedTextSize == kTcpHeadSize + kPayload);
static_assert(kTcpHeadSize + kPayload == kTableResponseCapacity);
}  // namespace table

Encoded EncodeProtectedTable(uint8_t code, const ProtectedTableSet& a, const Nonce& nonce) {
    using namespace table;
    if (a.count < 0 || size_t(a.count) > kMaxTableEntries) return std::nullopt;
    const size_t n = size_t(a.count);
    Bytes f = NewTcpFrame(code, kPayload);
    PutU8(f, kOffEntryCount, uint8_t(n));
    PutBytes(f, kOffNonce, nonce);
    const Md5Digest pad = TextPad(ShortKey(a.key), nonce);
    for (size_t i = 0; i < n; ++i) {
        PutBytes(f, kOffEntries + kTableEntrySize * i, a.table.entries[i]);
        const auto& t = a.table.texts[i];
        PutProtected(f, kOffTexts + kProtectedTextSize * i,
                     std::string_view(t.data(), t.size()).substr(0, 15), pad);
    }
    return f;
}

// ---- decoders ----

std::optional<NameAndText> DecodeNameProtectedText(std::span<const uint8_t> response,
                                                   std::string_view key) {
    using namespace name_text;
    if (response.size() < kOffText + kProtectedTextSize) return std::nullopt;
    NameAndText out;
    out.name = GetText15(response, kOffName);
    out.text =
        GetProtected(response, kOffText, TextPad(ShortKey(key), NonceAt(response, kOffNonce)));
    return out;
}

std::optional<RecordResponse> DecodeProtectedRecord(std::span<const uint8_t> response,
                                                    std::string_view key) {
    using namespace record;
    if (response.size() < kRecordResponseSize) return std::nullopt;
    RecordResponse out;
    out.moduleCount = GetU8(response, kOffModuleCount);
    out.record = GetRecord(response, TextPad(ShortKey(key), NonceAt(response, kOffNonce)));
    return out;
}

std::optional<TableResponse> DecodeProtectedTable(std::span<const uint8_t> response,
                                                  std::string_view key,
                                                  const ProtectedTable& previous) {
    using namespace table;
    if (response.size() <= kOffEntryCount) return std::nullopt;
    const size_t n = GetU8(response, kOffEntryCount);
    if (n > kMaxTableEntries) return std::nullopt;
    if (n > 0 && response.size() < kOffTexts + kProtectedTextSize * n) return std::nullopt;
    TableResponse out{previous, int32_t(n)};
    if (n == 0) return out;
    const Md5Digest pad = TextPad(ShortKey(key), NonceAt(response, kOffNonce));
    for (size_t i = 0; i < n; ++i) {
        std::copy_n(response.begin() + ptrdiff_t(kOffEntries + kTableEntrySize * i),
                    kTableEntrySize, out.table.entries[i].begin());
        out.table.texts[i] = {};
        const std::string text = GetProtected(response, kOffTexts + kProtectedTextSize * i, pad);
        std::copy(text.begin(), text.end(), out.table.texts[i].begin());
    }
    return out;
}

}  // namespace ff::devlib
