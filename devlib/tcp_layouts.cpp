/*
 * Builds request frames and decodes answers for the commands that have encoders of their own:
 * protected text, name plus text, bit lists, records and tables. Each encoder starts from
 * NewTcpFrame with a fixed payload size and writes fields at offsets kept in a per-message
 * namespace. Text is protected with a pad derived from a key and the frame's nonce, so encoding
 * and decoding must derive the pad from the same nonce bytes. Encoders return an empty Encoded
 * when arguments do not fit. Decoders return nullopt when an answer is too short or its count is
 * out of range.
 */
#include "devlib/tcp_layouts.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

namespace ff::devlib {

using namespace ff::bytes;

namespace {

// Views the string's characters as bytes without copying, so the view is valid only while the
// string's storage lives.
std::span<const uint8_t> AsBytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

// ---- encoders of their own ----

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
    // The plain form writes the text followed by a zero byte, so it allows one character fewer
    // than the digest form.
    const size_t textLimit = form == TextForm::Plain ? kProtectedTextSize - 1 : kProtectedTextSize;
    if (text.size() > textLimit || key.size() > kMaxLongKeyLength) return std::nullopt;
    Bytes f = NewTcpFrame(code, kPayload);
    PutBytes(f, kOffNonce, nonce);
    // The pad is derived from the nonce as written into the frame, the same bytes the module reads
    // back.
    PutProtected(f, kOffText, text, TextPad(key, NonceAt(f, kOffNonce)));
    // The second copy is the same tick count, written big-endian.
    PutBe32(f, kOffNonceBe, GetLe32(f, kOffNonce));
    // The digest covers the unpadded text and the big-endian nonce copy, so it is computed only
    // after that copy is written.
    PutBytes(f, kOffCheck, Md5(AsBytes(text), NonceAt(f, kOffNonceBe)));
    if (form == TextForm::Plain) {
        // In the plain form the text itself, then a zero byte, overwrites the start of the digest
        // that was just written.
        PutText(f, kOffCheck, text, text.size());
        PutU8(f, kOffCheck + text.size(), 0);
    }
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
    // Name and text are each cut to 15 characters rather than refused; unlike EncodeProtectedText,
    // this encoder never returns empty.
    PutText(f, kOffName, a.name, 15);
    // The pad uses the nonce argument directly, the same bytes just written at kOffNonce.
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
    // One bit per value, rounded up to whole bytes, plus three header bytes: 10 values need 2 + 3
    // = 5 payload bytes.
    const size_t payload = (c + 7) / 8 + 3;
    if (payload > kMaxTcpPayload) return std::nullopt;
    Bytes f = NewTcpFrame(code, payload);
    // The flag is 1 only for more than one value; 0 or 1 values give 0.
    PutU8(f, kOffMany, c > 1 ? 1 : 0);
    PutU8(f, kOffStart, a.start);
    PutU8(f, kOffBitCount, uint8_t(c));
    for (size_t i = 0; i < c; ++i)
        if (a.values[i] != 0) f[kOffBits + i / 8] |= uint8_t(1u << (i % 8));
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
// These asserts tie the offsets to sizes declared elsewhere, so a changed record size stops the
// build instead of shifting fields.
static_assert(kSecondBlock + 52 == kProtectedRecordSize);
static_assert(kOffRecord + kProtectedRecordSize == kRecordResponseSize);
}  // namespace record

namespace {

// Writes the record at kOffRecord of the frame; GetRecord reads the same inner offsets back, so
// the two must change together.
void PutRecord(std::span<uint8_t> f, const ProtectedRecord& r, const Md5Digest& pad) {
    using namespace record;
    const auto b = f.subspan(kOffRecord, kProtectedRecordSize);
    PutBytes(b, kBytes, r.bytes);
    for (size_t i = 0; i < r.values.size(); ++i) PutLe32(b, kValues + 4 * i, r.values[i]);
    // The text is cut to 15 characters before it is protected, as with the other protected texts.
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
    // The pad comes from the short key and the same nonce written at kOffNonce.
    PutRecord(f, a.record, TextPad(ShortKey(a.key), nonce));
    return f;
}

Encoded EncodeRecordIndex(uint8_t code, int32_t index) {
    Bytes f = NewTcpFrame(code, 4);
    // Only the low byte of index is written.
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
    // Negative counts and counts above kMaxTableEntries are refused before any frame is built.
    if (a.count < 0 || size_t(a.count) > kMaxTableEntries) return std::nullopt;
    const size_t n = size_t(a.count);
    Bytes f = NewTcpFrame(code, kPayload);
    PutU8(f, kOffEntryCount, uint8_t(n));
    PutBytes(f, kOffNonce, nonce);
    const Md5Digest pad = TextPad(ShortKey(a.key), nonce);
    // Entries past count are left as NewTcpFrame made them; the count byte at kOffEntryCount tells
    // the module how many to use.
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
    // The answer must reach at least the end of the protected text field.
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
    // A shorter answer is refused here, and ExchangeRecord turns that into Refused.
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
    // At least the count byte must be present.
    if (response.size() <= kOffEntryCount) return std::nullopt;
    const size_t n = GetU8(response, kOffEntryCount);
    if (n > kMaxTableEntries) return std::nullopt;
    // A count of 0 needs nothing past the count byte; otherwise the answer must reach the end of
    // the last text in use.
    if (n > 0 && response.size() < kOffTexts + kProtectedTextSize * n) return std::nullopt;
    // Starting from previous keeps entries at index n and beyond as the caller had them.
    TableResponse out{previous, int32_t(n)};
    if (n == 0) return out;
    const Md5Digest pad = TextPad(ShortKey(key), NonceAt(response, kOffNonce));
    for (size_t i = 0; i < n; ++i) {
        std::copy_n(response.begin() + ptrdiff_t(kOffEntries + kTableEntrySize * i),
                    kTableEntrySize, out.table.entries[i].begin());
        // Cleared first, so a shorter decoded text leaves none of the previous text's bytes
        // behind.
        out.table.texts[i] = {};
        const std::string text = GetProtected(response, kOffTexts + kProtectedTextSize * i, pad);
        std::copy(text.begin(), text.end(), out.table.texts[i].begin());
    }
    return out;
}

}  // namespace ff::devlib
