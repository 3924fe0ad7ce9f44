/*
 * Builds the request datagrams sent to modules and unpacks their replies into caller structures.
 * Every request starts with PutHead: command, zero status, big-endian total length and tag 0.
 * Command requests add the target's identity through EncodeCommandHead and leave the parameters
 * zero for each Encode function to fill. Replies are read only through ReplyReader, so a short
 * reply yields zeros instead of reads past its end. List and port counts are also clamped to what
 * the caller wants and what one reply can hold.
 */
#include "devlib/udp_wire.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

namespace ff::devlib::wire {

using namespace ff::bytes;

namespace {

// Offsets are relative to off, so the same writer fills both the search request's identity list
// and the command head at kOffIdentity.
void PutIdentity(std::span<uint8_t> b, size_t off, const DeviceRecord& r) {
    PutLe32(b, off + kIdentityOffProduct, r.productCode);
    PutLe16(b, off + kIdentityOffModel, r.modelId);
    std::memcpy(b.data() + off + kIdentityOffMac, r.macAddress, sizeof r.macAddress);
}

// The length field is taken from b.size(), so the vector must already have its final size when
// this runs; every caller sizes it first.
void PutHead(std::span<uint8_t> b, uint8_t code) {
    PutU8(b, kOffCommand, code);
    PutU8(b, kOffStatus, 0);
    PutBe16(b, kOffLength, uint16_t(b.size()));
    PutLe32(b, kOffTag, kRequestTag);
}

}  // namespace

bool IsReplyTo(std::span<const uint8_t> d, uint8_t command, uint32_t tag) {
    if (d.size() < kHeadSize) return false;
    // Comparing against command with bit 7 set means a request echoed back unchanged is never
    // taken as its own reply; a non-zero status also rejects the datagram.
    return GetU8(d, kOffCommand) == uint8_t(command | kReplyBit) && GetU8(d, kOffStatus) == 0 &&
           GetLe32(d, kOffTag) == tag;
}

bool SameIdentity(const DeviceRecord& a, const DeviceRecord& b) {
    return a.productCode == b.productCode && a.modelId == b.modelId &&
           std::memcmp(a.macAddress, b.macAddress, sizeof a.macAddress) == 0;
}

// Example: 3 known records give 8 + 12 * 3 = 44 bytes, with identities at 8, 20 and 32 and 44 in
// the length field. With 300 records only the first 256 are listed, giving 3080 bytes.
std::vector<uint8_t> EncodeSearchRequest(std::span<const DeviceRecord> known) {
    const size_t n = std::min(known.size(), kMaxListedIdentities);
    std::vector<uint8_t> b(kHeadSize + kIdentitySize * n);
    PutHead(b, kSearchCommand);
    for (size_t k = 0; k < n; ++k) PutIdentity(b, kHeadSize + kIdentitySize * k, known[k]);
    return b;
}

bool DecodeSearchReply(std::span<const uint8_t> d, DeviceRecord& out) {
    // The size check comes first, so every read below (offsets 8 to 23) lies inside d, and out is
    // written only after both checks pass.
    if (d.size() < kSearchReplySize || !IsReplyTo(d, kSearchCommand, kRequestTag)) return false;
    out.productCode = GetLe32(d, kReplyOffProduct);
    out.modelId = GetLe16(d, kReplyOffModel);
    std::memcpy(out.macAddress, d.data() + kReplyOffMac, sizeof out.macAddress);
    out.ipAddress = GetAddress(d, kReplyOffIp);
    return true;
}

std::vector<uint8_t> EncodeCommandHead(uint8_t code, const DeviceRecord& target,
                                       size_t paramCount) {
    std::vector<uint8_t> b(kCommandHeadSize + paramCount);
    PutHead(b, code);
    PutIdentity(b, kOffIdentity, target);
    return b;
}

void ReplyReader::Text(size_t off, size_t max, std::span<char> out) const {
    // Zero-filling first makes the text end in a zero and leaves the unused tail zero. Example:
    // with max 39 and 40 bytes of room, at most 39 characters are copied and out[39] stays zero.
    std::fill(out.begin(), out.end(), '\0');
    const size_t n = std::min(max, out.size() - 1);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = U8(off + i);
        if (c == 0) break;
        out[i] = char(c);
    }
}

// ---- requests ----

std::vector<uint8_t> EncodeParam16(uint8_t code, const DeviceRecord& target, uint16_t value) {
    auto b = EncodeCommandHead(code, target, 2);
    PutLe16(b, kOffParams, value);  // as stored on this little-endian host
    return b;
}

std::vector<uint8_t> EncodeParam8(uint8_t code, const DeviceRecord& target, uint8_t value) {
    auto b = EncodeCommandHead(code, target, 1);
    PutU8(b, kOffParams, value);
    return b;
}

std::vector<uint8_t> EncodePortQuery(uint8_t code, const DeviceRecord& target, PortParams shape,
                                     const PortQuery& q) {
    // The count is the number of parameter bytes. Bytes that are not written keep the zeros from
    // EncodeCommandHead, which is how the Zero shapes send their zeros.
    size_t count = 1;
    switch (shape) {
        case PortParams::Port:
            count = 1;
            break;
        case PortParams::PortSecond:
        case PortParams::PortZero:
            count = 2;
            break;
        case PortParams::PortZeroZeroZero:
        case PortParams::AllZero:
            count = 4;
            break;
    }
    auto b = EncodeCommandHead(code, target, count);
    if (shape != PortParams::AllZero) PutU8(b, kPortOffPort, uint8_t(q.port));
    if (shape == PortParams::PortSecond) PutU8(b, kPortOffPort + 1, uint8_t(q.second));
    return b;
}

std::vector<uint8_t> EncodeListRequest(uint8_t code, const DeviceRecord& target, uint16_t wanted) {
    auto b = EncodeCommandHead(code, target, 2);
    PutBe16(b, kOffParams, wanted);
    return b;
}

std::vector<uint8_t> EncodeListPage(const DeviceRecord& target, uint16_t wanted, uint16_t page) {
    // Command 29 puts the wanted count big-endian, as EncodeListRequest does, and the page number
    // little-endian after it.
    auto b = EncodeCommandHead(29, target, 4);
    PutBe16(b, kOffParams, wanted);
    PutLe16(b, kOffParams + 2, page);  // as stored
    return b;
}

std::vector<uint8_t> EncodeBitRequest(uint8_t code, const DeviceRecord& target,
                                      const BitRange& range) {
    auto b = EncodeCommandHead(code, target, 3);
    // The first parameter is a flag that is 1 only when the range ends above channel 1.
    PutU8(b, kOffParams, range.last > 1 ? 1 : 0);
    PutU8(b, kOffParams + 1, range.first);
    PutU8(b, kOffParams + 2, range.last);
    return b;
}

std::vector<uint8_t> EncodeBlockRead(const DeviceRecord& target, const BlockRead& block) {
    auto b = EncodeCommandHead(31, target, 6);
    PutBe32(b, kOffParams, block.address);
    PutU8(b, kOffParams + 4, block.kind);
    PutU8(b, kOffParams + 5, block.length);
    return b;
}

// ---- replies ----

void DecodeText40(const ReplyReader& r, size_t off, Text40& out) {
    // Passing 39 leaves out[39] always zero.
    r.Text(off, kTextField - 1, out);
}

void DecodeTextAndValues(const ReplyReader& r, TextAndValues& out) {
    DecodeText40(r, 20, out.text);
    out.firstValue = r.Le32(60);
    out.shortValue = r.Le16(64);
    r.Copy(66, out.bytes);
    out.lastValue = r.Le32(72);
}

void DecodeValuesAndShorts(const ReplyReader& r, ValuesAndShorts& out) {
    out.values = {r.Le32(20), r.Le32(24), r.Le32(28)};
    out.shorts = {r.Le16(32), r.Le16(34)};
}

void DecodeValuePair(const ReplyReader& r, ValuePair& out) {
    out.first = r.Le32(20);
    out.second = r.Le32(24);
}

void DecodeTextAndShorts(const ReplyReader& r, TextAndShorts& out) {
    DecodeText40(r, 20, out.text);
    out.shorts = {r.Le16(60), r.Le16(62)};
}

void DecodeByteAndTexts(const ReplyReader& r, ByteAndTexts& out) {
    out.byte = r.U8(20);
    // The texts array is filled in the order 24, 104, 64, 144, so texts[1] is the field at 104 and
    // texts[2] the one at 64. The 40 bytes are copied as they are, with no zero forced at the end.
    const size_t from[4] = {24, 104, 64, 144};
    // Whole 40-byte fields, as the module filled them.
    for (size_t i = 0; i < 4; ++i)
        for (size_t k = 0; k < kTextField; ++k) out.texts[i][k] = char(r.U8(from[i] + k));
}

void DecodeHeadValueBlocks(const ReplyReader& r, HeadValueBlocks& out) {
    r.Copy(20, out.head);
    out.value = r.Le32(60);
    // Blocks lie at 64, 128, 192, 256 and 320; any part past the reserved length reads as zero.
    for (size_t i = 0; i < out.blocks.size(); ++i) r.Copy(64 + 64 * i, out.blocks[i]);
}

void DecodeBytesAndShort(const ReplyReader& r, BytesAndShort& out) {
    r.Copy(20, out.leadBytes);
    out.shortValue = r.Le16(22);
    r.Copy(24, out.tailBytes);
}

void DecodeTwoBytesAndShort(const ReplyReader& r, TwoBytesAndShort& out) {
    r.Copy(20, out.bytes);
    out.shortValue = r.Le16(22);
}

namespace {

// Example: wanted 10 with a reply count of 500 gives 10. Wanted 300 gives 256, the (4120 - 24) /
// 16 entries one reply can hold.
size_t ListCount(const ReplyReader& r, size_t wanted) {
    return std::min({wanted, size_t(r.Le16(kListOffCount)), kListMaxPerReply});
}

}  // namespace

int32_t DecodeList20(const ReplyReader& r, uint16_t wanted, std::span<ListEntry> out) {
    const size_t room = std::min(size_t(wanted), out.size());
    // Clearing happens before counting, so entries the reply does not fill read as zero. The 16th
    // byte of each copied entry keeps the zero from this step.
    for (size_t i = 0; i < room; ++i) out[i] = ListEntry{};
    const size_t n = ListCount(r, room);
    for (size_t i = 0; i < n; ++i)
        r.Copy(kListOffEntries + kListEntrySize * i, std::span(out[i]).first(kListEntrySize - 1));
    return int32_t(n);
}

int32_t DecodeList38(const ReplyReader& r, uint16_t wanted, std::span<ListEntryValues> out) {
    const size_t room = std::min(size_t(wanted), out.size());
    for (size_t i = 0; i < room; ++i) out[i] = ListEntryValues{};
    const size_t n = ListCount(r, room);
    for (size_t i = 0; i < n; ++i) {
        const size_t e = kListOffEntries + kListEntrySize * i;
        out[i].shorts = {r.Le16(e), r.Le16(e + 2)};
        out[i].values = {r.Le32(e + 4), r.Le32(e + 8), r.Le32(e + 12)};
    }
    return int32_t(n);
}

size_t DecodeListPage(const ReplyReader& r, size_t stillWanted, std::span<ListEntry> out) {
    // Unlike DecodeList20 nothing is cleared here, and the 16th byte of each entry is left as the
    // caller had it. The caller passes out already advanced past the entries taken earlier.
    const size_t n = ListCount(r, std::min(stillWanted, out.size()));
    for (size_t i = 0; i < n; ++i)
        r.Copy(kListOffEntries + kListEntrySize * i, std::span(out[i]).first(kListEntrySize - 1));
    return n;
}

size_t PortEntryCount(const ReplyReader& r, uint8_t port, size_t cap, bool countAlways) {
    // A query for one non-zero port takes exactly one entry, whatever count byte the reply
    // carries. Otherwise the reply's count is clamped to cap.
    if (port != 0 && !countAlways) return 1;
    return std::min(size_t(r.U8(kPortOffCount)), cap);
}

void DecodeBits(const ReplyReader& r, uint8_t code, const BitRange& range, BitValues& out) {
    // Bytes 23 and 24 form a little-endian mask with one bit per channel offset. Offsets from 16
    // upward read as 0. Example: first 4, last 7 and mask 0b101 give values 1, 0, 1.
    const uint16_t mask = uint16_t(r.U8(23) | (r.U8(24) << 8));
    if (code == 98 && !(range.last > 1)) out.values[0] = r.U8(23);
    for (size_t ch = range.first, i = 0; ch < range.last; ++ch, ++i)
        out.values[i] = (i < 16 && (mask >> i) & 1) ? 1 : 0;
}

void DecodeBlockRead(const ReplyReader& r, BlockRead& block) {
    // The count is bounded by both the requested length and the 16-byte buffer. The data starts at
    // reply byte 21, just after the result byte at 20.
    const size_t n = std::min<size_t>(block.length, block.data.size());
    r.Copy(21, std::span(block.data).first(n));
    block.result = r.U8(20);
}

bool ApplyIdentify(const ReplyReader& r, DeviceRecord& record) {
    const uint32_t product = r.Le32(kReplyOffProduct);
    const uint16_t model = r.Le16(kReplyOffModel);
    uint8_t mac[6];
    r.Copy(kReplyOffMac, mac);
    static constexpr uint8_t kNoMac[6] = {};
    // A zero member is filled from the reply and a non-zero one must match it. A mismatch returns
    // false but leaves any members already filled in place. ipAddress is only filled, never
    // compared.
    if (record.productCode == 0)
        record.productCode = product;
    else if (record.productCode != product)
        return false;
    if (record.modelId == 0)
        record.modelId = model;
    else if (record.modelId != model)
        return false;
    if (std::memcmp(record.macAddress, kNoMac, 6) == 0)
        std::memcpy(record.macAddress, mac, 6);
    else if (std::memcmp(record.macAddress, mac, 6) != 0)
        return false;
    if (record.ipAddress == 0) record.ipAddress = uint32_t(r.Le32(kReplyOffIp));
    return true;
}

}  // namespace ff::devlib::wire
