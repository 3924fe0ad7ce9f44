/*
 * Builds and checks the byte images of extended commands. A constant table gives each command code
 * its request length, the number of bytes it reads from the argument block B, and the fields that
 * carry A and B into the request; compile-time checks keep every field inside both.
 * EncodeExtRequest looks a code up, writes the common header with NewExtRequest and applies the
 * fields in table order. CheckExtResponse judges replies, FinishUploadElements frames an upload as
 * one data element plus the end element, and DownloadParser takes a download apart, with Wanted
 * and Feed handing Collect one header, data piece or padding run at a time.
 */
#include "devlib/ext_wire.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/bytes.h"

namespace ff::devlib {

using namespace ff::bytes;

namespace {

// How one argument field of a request is filled. Multi-byte values in B are
// in the caller's (little-endian) order; Be16/Be32 turn them around.
enum class Op : uint8_t {
    A0,    // the byte at A
    A1,    // the second selector byte
    Copy,  // `count` bytes of B as they are
    Be16,  // `count` 16-bit values of B, big-endian
    Be32,  // `count` 32-bit values of B, big-endian
};
// One step of a layout. A0 and A1 use only `dst`, and for Be16 and Be32 `count` counts values
// rather than bytes, so Be16 with a count of 4 moves 8 bytes.
struct Field {
    Op op;
    uint16_t dst;  // request offset
    uint16_t src;  // offset in B
    uint16_t count;
};

// `bSize` is the shortest B that EncodeExtRequest accepts; B may be longer, and the rest of it is
// ignored.
struct ExtLayout {
    uint32_t code;
    uint16_t length;  // request length
    uint16_t bSize;   // bytes read from B
    std::span<const Field> fields;
};

// Commands whose only argument is the byte at A: the request is the bare 16-byte header with A at
// offset 12.
constexpr Field kA0[] = {{Op::A0, 12, 0, 1}};

constexpr Field kF01000001[] = {{Op::Be16, 12, 0, 1}};
constexpr Field kF01010001[] = {{Op::Be16, 12, 0, 2}};
constexpr Field kF02000001[] = {{Op::A0, 12, 0, 1}, {Op::Copy, 13, 0, 1}};
// 68 bytes as they are, but the 16-bit value that lands at offset 50 goes big-endian.
constexpr Field kF02010002[] = {{Op::A0, 12, 0, 1},
                                {Op::A1, 13, 0, 1},
                                {Op::Copy, 16, 0, 34},
                                {Op::Be16, 50, 34, 1},
                                {Op::Copy, 52, 36, 32}};
constexpr Field kF02020002[] = {{Op::A0, 12, 0, 1}, {Op::A1, 13, 0, 1}, {Op::Copy, 16, 0, 252}};
constexpr Field kF01140101[] = {{Op::A0, 12, 0, 1}, {Op::Be16, 16, 0, 1}};
constexpr Field kF02010101[] = {{Op::A0, 12, 0, 1}, {Op::A1, 13, 0, 1}, {Op::Copy, 16, 0, 1}};
constexpr Field kF02030101[] = {
    {Op::A0, 12, 0, 1}, {Op::A1, 13, 0, 1}, {Op::Be16, 16, 0, 1}, {Op::Copy, 18, 2, 2}};
constexpr Field kF01020101[] = {{Op::A0, 12, 0, 1}, {Op::A1, 13, 0, 1}, {Op::Copy, 16, 0, 2}};
// B bytes 0..3 become two big-endian 16-bit values at 16..19, and B bytes 4..6 are copied to
// 20..22: the 7 bytes of B that entry 0x010A0101 reads into its 24-byte request.
constexpr Field kF010A0101[] = {
    {Op::A0, 12, 0, 1}, {Op::A1, 13, 0, 1}, {Op::Be16, 16, 0, 2}, {Op::Copy, 20, 4, 3}};
constexpr Field kF010D0101[] = {{Op::A0, 12, 0, 1},      {Op::A1, 13, 0, 1},
                                {Op::Copy, 16, 0, 160},  {Op::Be16, 176, 160, 4},
                                {Op::Be16, 184, 168, 4}, {Op::Be16, 192, 176, 2},
                                {Op::Copy, 196, 180, 2}};
constexpr Field kF010E0101[] = {{Op::A0, 12, 0, 1},    {Op::A1, 13, 0, 1},
                                {Op::Be32, 16, 0, 8},  {Op::Be16, 48, 32, 4},
                                {Op::Be16, 56, 40, 1}, {Op::Copy, 58, 42, 1}};
constexpr Field kF02060101[] = {{Op::A0, 12, 0, 1},
                                {Op::A1, 13, 0, 1},
                                {Op::Copy, 16, 0, 1},
                                {Op::Copy, 18, 2, 2},
                                {Op::Be16, 20, 4, 2}};
constexpr Field kF02020101[] = {
    {Op::A0, 12, 0, 1}, {Op::A1, 13, 0, 1}, {Op::Copy, 16, 0, 1}, {Op::Copy, 20, 4, 16}};
constexpr Field kF02040101[] = {
    {Op::A0, 12, 0, 1}, {Op::A1, 13, 0, 1}, {Op::Copy, 16, 0, 2}, {Op::Be16, 18, 2, 1}};
constexpr Field kF02000101[] = {{Op::A0, 12, 0, 1}, {Op::Be32, 16, 0, 1}, {Op::Copy, 20, 4, 4}};
constexpr Field kF01000201[] = {{Op::A0, 12, 0, 1}, {Op::Be16, 16, 0, 2}, {Op::Copy, 20, 4, 68}};

// Table order; the two transfers have their own handlers and only place A.
constexpr ExtLayout kLayouts[] = {
    {kUploadImage, 16, 0, kA0},       {kDownloadImage, 16, 0, kA0},
    {0xFF000001, 16, 0, kA0},         {0x01000001, 16, 2, kF01000001},
    {0x01010001, 16, 4, kF01010001},  {0x02000001, 16, 1, kF02000001},
    {0x01000002, 16, 0, kA0},         {0x02000002, 16, 0, kA0},
    {0x02010002, 84, 68, kF02010002}, {0x02020002, 268, 252, kF02020002},
    {0x01140101, 20, 2, kF01140101},  {0x02010101, 20, 1, kF02010101},
    {0x02030101, 20, 4, kF02030101},  {0x01020101, 20, 2, kF01020101},
    {0x010A0101, 24, 7, kF010A0101},  {0x010D0101, 200, 182, kF010D0101},
    {0x010E0101, 60, 43, kF010E0101}, {0x02060101, 24, 8, kF02060101},
    {0x02020101, 36, 20, kF02020101}, {0x02040101, 20, 4, kF02040101},
    {0x02000101, 24, 8, kF02000101},  {0x01000201, 88, 72, kF01000201},
};
static_assert(std::size(kLayouts) == 22);

// Built at compile time from the table, so ExtCommandCodes can return a span over static storage
// in table order.
constexpr auto kCodes = [] {
    std::array<uint32_t, std::size(kLayouts)> codes{};
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = kLayouts[i].code;
    return codes;
}();

// Every field must lie inside its request and read inside B.
constexpr bool LayoutsFit() {
    for (const auto& l : kLayouts) {
        for (const auto& f : l.fields) {
            // `width` is the number of bytes per value. For kF010D0101, the Be16 at 192 with count
            // 2 ends at 196 and the Copy at 196 ends at 198, both inside the 200-byte request;
            // that Copy reads B up to 182, exactly its bSize.
            const size_t width = f.op == Op::Be16 ? 2 : f.op == Op::Be32 ? 4 : 1;
            const size_t n = (f.op == Op::A0 || f.op == Op::A1) ? 1 : width * f.count;
            if (f.dst + n > l.length) return false;
            // A0 and A1 take their byte from ExtArgs rather than from B, so the B bound does not
            // apply to them.
            if (f.op != Op::A0 && f.op != Op::A1 && f.src + n > l.bSize) return false;
        }
    }
    return true;
}
static_assert(LayoutsFit());

// A linear scan: the first entry with a matching code is returned, and nullptr when no entry has
// it.
const ExtLayout* FindLayout(uint32_t code) {
    for (const auto& l : kLayouts)
        if (l.code == code) return &l;
    return nullptr;
}

}  // namespace

// The count at offset 2 covers every byte after the first four, so an 84-byte request says 80. The
// code is split into big-endian halves with the low half at offset 8: 0x02010002 gives 00 02 there
// and 02 01 at offset 10.
Bytes NewExtRequest(uint32_t code, size_t length) {
    Bytes r(length, 0);
    PutU8(r, kExtOffMark, kExtMark);
    // In a request the status byte carries kRequestMark; replies carry their status at this
    // offset.
    PutU8(r, kExtOffStatus, kRequestMark);
    PutBe16(r, kExtOffCount, uint16_t(length - 4));
    PutU8(r, kExtOffVersion, 1);
    PutBe16(r, kExtOffCodeLow, uint16_t(code));
    PutBe16(r, kExtOffCodeHigh, uint16_t(code >> 16));
    return r;
}

std::optional<Bytes> EncodeExtRequest(uint32_t code, const ExtArgs& args) {
    const ExtLayout* l = FindLayout(code);
    // The transfers are in the table so that FindLayout, ExtArgumentSize and ExtCommandCodes know
    // them; their own handlers build their requests, so this function returns nothing for them.
    if (!l || code == kUploadImage || code == kDownloadImage) return std::nullopt;
    // This length check runs before any field is applied, and LayoutsFit ensures src plus the
    // bytes read stays within bSize. Together they keep the unchecked offsets into B in the loop
    // in range.
    if (args.b.size() < l->bSize) return std::nullopt;
    Bytes r = NewExtRequest(code, l->length);
    for (const auto& f : l->fields) {
        switch (f.op) {
            case Op::A0:
                PutU8(r, f.dst, args.a0);
                break;
            case Op::A1:
                PutU8(r, f.dst, args.a1);
                break;
            case Op::Copy:
                std::copy_n(args.b.begin() + f.src, f.count, r.begin() + f.dst);
                break;
            case Op::Be16:
                // GetLe16 reads the caller's little-endian value and PutBe16 writes it high byte
                // first, so B bytes 34 12 become 12 34 in the request.
                for (size_t i = 0; i < f.count; ++i)
                    PutBe16(r, f.dst + 2 * i, GetLe16(args.b, f.src + 2 * i));
                break;
            case Op::Be32:
                for (size_t i = 0; i < f.count; ++i)
                    PutBe32(r, f.dst + 4 * i, GetLe32(args.b, f.src + 4 * i));
                break;
        }
    }
    return r;
}

// This returns 0 for the transfers and for commands that read only A, so 0 does not mean an
// unknown code.
std::optional<size_t> ExtArgumentSize(uint32_t code) {
    const ExtLayout* l = FindLayout(code);
    if (!l) return std::nullopt;
    return l->bSize;
}

std::span<const uint32_t> ExtCommandCodes() { return kCodes; }

// The checks run in a fixed order: nothing received, the mark, the length, the code, then the
// count field. The first member is true only for a wrong mark or another code; since the mark is
// checked before the length, a short receive with another mark is flagged that way too.
ResponseCheck CheckExtResponse(uint32_t code, std::span<const uint8_t> received) {
    if (received.empty()) return {false, Result::Refused};
    if (GetU8(received, kExtOffMark) != kExtMark) return {true, Result::Refused};
    // A response too short to carry the code halves cannot be matched.
    if (received.size() < kExtResponseSize) return {false, Result::Refused};
    if (GetBe16(received, kExtOffCodeLow) != uint16_t(code) ||
        GetBe16(received, kExtOffCodeHigh) != uint16_t(code >> 16))
        return {true, Result::Refused};
    // The count must match what actually arrived, so a 12-byte reply must say 8.
    if (GetBe16(received, kExtOffCount) != received.size() - 4) return {false, Result::Refused};
    return {false, MapStatus(GetU8(received, kExtOffStatus))};
}

// ---- transfer elements ----

void FinishUploadElements(std::span<uint8_t> elements, uint32_t n) {
    // The data element head is a type byte, three zero bytes and a big-endian length at offset 4.
    // For n = 5: data at 8..12, padding at 13..15 (4 - 5 % 4 = 3 bytes), end element at 16..27, 28
    // bytes in all, as UploadElementsSize(5) gives.
    PutU8(elements, kElementOffType, kElementData);
    std::memset(elements.data() + 1, 0, 3);
    PutBe32(elements, kElementOffLength, n);
    const size_t padAt = kElementHeadSize + n;
    const size_t endAt = padAt + ElementPadding(n);
    // A length that is a multiple of 4 still gets four zero bytes, because ElementPadding never
    // returns 0.
    std::memset(elements.data() + padAt, 0, ElementPadding(n));
    // End element: type 0, length 0, four bytes of padding.
    std::memset(elements.data() + endAt, 0, 12);
    PutU8(elements, endAt + kElementOffType, kElementEnd);
}

Bytes EncodeUploadElements(std::span<const uint8_t> data) {
    // The buffer is zero-filled and sized by UploadElementsSize, so every write made by
    // FinishUploadElements falls inside it.
    Bytes e(size_t(UploadElementsSize(data.size())), 0);
    std::copy(data.begin(), data.end(), e.begin() + kElementHeadSize);
    FinishUploadElements(e, uint32_t(data.size()));
    return e;
}

// ---- download stream ----

size_t DownloadParser::Wanted() const {
    // Each state asks for exactly the rest of its current unit, so a receive never takes bytes of
    // the next one. An element of 200000 data bytes is asked for as 65536 three times and then
    // 3392, followed by 4 padding bytes (200000 % 4 is 0).
    if (done_) return 0;
    switch (state_) {
        case State::Response:
            return kExtResponseSize - have_;
        case State::ElementHead:
            return kElementHeadSize - have_;
        case State::Data:
            return size_t(std::min<uint64_t>(remaining_, kMaxPiece));
        case State::Padding:
            return size_t(remaining_);
    }
    return 0;
}

// Padding is at least one byte, so even a zero-length element leaves the parser in Padding and
// wanting bytes.
void DownloadParser::EnterPadding() {
    state_ = State::Padding;
    remaining_ = ElementPadding(elementLength_);
}

void DownloadParser::Collect(std::span<const uint8_t> piece) {
    // Padding bytes are only counted, never stored. When they run out, the end element finishes
    // the stream with Ok, and any other type goes back to reading an element head.
    if (state_ == State::Padding) {
        remaining_ -= piece.size();
        if (remaining_ > 0) return;
        if (type_ == kElementEnd) return Finish(Result::Ok);
        state_ = State::ElementHead;
        have_ = 0;
        return;
    }
    // head_ holds 12 bytes and serves both the response and the 8-byte element heads; Feed never
    // passes more than Wanted(), so have_ stays within it.
    std::memcpy(head_ + have_, piece.data(), piece.size());
    have_ += piece.size();
    const std::span<const uint8_t> head(head_, have_);
    if (state_ == State::Response) {
        if (have_ < kExtResponseSize) return;
        // have_ is cleared before the checks so that a discarded response starts a fresh 12-byte
        // collection.
        have_ = 0;
        // A response to some other request: collect the next one.
        if (GetU8(head, kExtOffMark) != kExtMark ||
            GetBe16(head, kExtOffCodeLow) != uint16_t(code_) ||
            GetBe16(head, kExtOffCodeHigh) != uint16_t(code_ >> 16))
            return;
        if (GetBe16(head, kExtOffCount) != kExtResponseSize - 4) return Finish(Result::Refused);
        const uint8_t status = GetU8(head, kExtOffStatus);
        // Only status 1 leads on to the elements; any other status ends the parser with that
        // status mapped.
        if (status != 1) return Finish(MapStatus(status));
        state_ = State::ElementHead;
        return;
    }
    if (have_ < kElementHeadSize) return;
    have_ = 0;
    // Only data elements count toward Announced(). Other types, the end element included, have
    // their bytes skipped without reaching the sink, because Feed checks the type.
    type_ = GetU8(head, kElementOffType);
    elementLength_ = GetBe32(head, kElementOffLength);
    remaining_ = elementLength_;
    if (type_ == kElementData) announced_ += elementLength_;
    // A zero-length element goes straight to its padding: the end element, which has length 0,
    // still wants 4 padding bytes before Finish(Ok).
    if (remaining_ == 0)
        EnterPadding();
    else
        state_ = State::Data;
}

}  // namespace ff::devlib
