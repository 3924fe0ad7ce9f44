#pragma once
// Byte layouts of every UDP datagram exchanged with a module on port 4800:
// the common head, the search request and reply, the 20-byte command head,
// the parameters of each command and the decoding of each command's reply.
// Pure functions over byte buffers: no sockets, clocks or globals.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "devlib/kst.h"

namespace ff::devlib::wire {

// ---- head shared by every datagram, both directions ----
inline constexpr size_t kHeadSize = 8;
inline constexpr size_t kOffCommand = 0;
inline constexpr size_t kOffStatus = 1;
inline constexpr size_t kOffLength = 2;  // total length, big-endian
inline constexpr size_t kOffTag = 4;     // echoed byte for byte
inline constexpr uint8_t kReplyBit = 0x80;
inline constexpr uint32_t kRequestTag = 0;

// Largest datagram taken from a socket; anything longer is dropped whole.
inline constexpr size_t kMaxDatagram = 2048;

// ---- search ----
inline constexpr uint8_t kSearchCommand = 1;
inline constexpr size_t kIdentitySize = 12;  // productCode, modelId, macAddress
inline constexpr size_t kIdentityOffProduct = 0;
inline constexpr size_t kIdentityOffModel = 4;
inline constexpr size_t kIdentityOffMac = 6;
inline constexpr size_t kMaxListedIdentities = 256;
inline constexpr size_t kMaxSearchRequest = kHeadSize + kIdentitySize * kMaxListedIdentities;
static_assert(kMaxSearchRequest == 3080);

inline constexpr size_t kSearchReplySize = 24;
inline constexpr size_t kReplyOffIdentity = 8;
inline constexpr size_t kReplyOffProduct = 8;
inline constexpr size_t kReplyOffModel = 12;
inline constexpr size_t kReplyOffMac = 14;
inline constexpr size_t kReplyOffIp = 20;

// ---- command head: the datagram head plus the target's identity ----
inline constexpr size_t kCommandHeadSize = 20;
inline constexpr size_t kOffIdentity = 8;
inline constexpr size_t kOffParams = 20;  // request parameters and reply data start here
static_assert(kOffIdentity + kIdentitySize == kCommandHeadSize);

// True when datagram is a reply to command: code with bit 7 set, status 0,
// and the request's tag. Shorter than the head: never a reply.
bool IsReplyTo(std::span<const uint8_t> datagram, uint8_t command, uint32_t tag);

// Same module: the 12 identity bytes are equal.
bool SameIdentity(const DeviceRecord& a, const DeviceRecord& b);

// The search request listing the first 256 of known (all of them when fewer).
std::vector<uint8_t> EncodeSearchRequest(std::span<const DeviceRecord> known);

// Identity and ipAddress from a search reply; the other members are left for
// the caller (flags, sourceAddress, localAddress). False for a reply shorter
// than 24 bytes or not answering the search; out is then untouched.
bool DecodeSearchReply(std::span<const uint8_t> datagram, DeviceRecord& out);

// A request of 20 + paramCount bytes: head, tag 0, the target's identity as
// the record holds it, parameters zero for the caller to fill.
std::vector<uint8_t> EncodeCommandHead(uint8_t code, const DeviceRecord& target, size_t paramCount);

// Reads a reply as if it were reserved bytes long: bytes the module did not
// send read as zero, bytes beyond the reservation are never looked at.
class ReplyReader {
public:
    ReplyReader(std::span<const uint8_t> received, size_t reserved)
        : data_(received.first(received.size() < reserved ? received.size() : reserved)) {}
    uint8_t U8(size_t off) const { return off < data_.size() ? data_[off] : 0; }
    uint16_t Le16(size_t off) const { return uint16_t(U8(off) | (U8(off + 1) << 8)); }
    uint32_t Le32(size_t off) const {
        return uint32_t(Le16(off)) | (uint32_t(Le16(off + 2)) << 16);
    }
    void Copy(size_t off, std::span<uint8_t> out) const {
        for (size_t i = 0; i < out.size(); ++i) out[i] = U8(off + i);
    }
    // Up to max characters, stopping at a zero byte; the rest of out zero.
    // out.size() must be above max so the text always ends in a zero.
    void Text(size_t off, size_t max, std::span<char> out) const;

private:
    std::span<const uint8_t> data_;
};

// ---- caller structures of the commands ----
// The order and width of the copied values follow the reply layouts; the
// grouping into structures is this library's own.
inline constexpr size_t kTextField = 40;  // 39 characters and a zero
using Text40 = std::array<char, kTextField>;

struct TextAndValues {               // command 21
    Text40 text;                     // from 20
    uint32_t firstValue = 0;         // 32-bit at 60
    uint16_t shortValue = 0;         // 16-bit at 64
    std::array<uint8_t, 4> bytes{};  // 66, 67, 68, 69
    uint32_t lastValue = 0;          // 32-bit at 72
};
struct ValuesAndShorts {               // command 22
    std::array<uint32_t, 3> values{};  // 20, 24, 28
    std::array<uint16_t, 2> shorts{};  // 32, 34
};
struct ValuePair {  // command 28, also 39 and 100: two 32-bit values at 20 and 24
    uint32_t first = 0;
    uint32_t second = 0;
};
struct TextAndShorts {                 // command 37
    Text40 text;                       // from 20
    std::array<uint16_t, 2> shorts{};  // 60, 62
};
struct ByteAndTexts {               // command 40
    uint8_t byte = 0;               // at 20
    std::array<Text40, 4> texts{};  // from 24, 104, 64, 144, in that order
};
struct HeadValueBlocks {                              // command 41
    std::array<uint8_t, 40> head{};                   // from 20
    uint32_t value = 0;                               // 32-bit at 60
    std::array<std::array<uint8_t, 64>, 5> blocks{};  // from 64
};
// Command 42's one parameter byte.
struct ByteParam {
    uint8_t value = 0;
};
struct BytesAndShort {                   // command 42
    std::array<uint8_t, 2> leadBytes{};  // 20, 21
    uint16_t shortValue = 0;             // 16-bit at 22
    std::array<uint8_t, 4> tailBytes{};  // 24, 25, 26, 27
};
struct TwoBytesAndShort {            // command 46
    std::array<uint8_t, 2> bytes{};  // 20, 21
    uint16_t shortValue = 0;         // 16-bit at 22
};

// List commands 20, 29, 38. The caller names how many entries it wants and
// gives room for that many.
inline constexpr size_t kListEntrySize = 16;
inline constexpr size_t kListReplySize = 4120;
inline constexpr size_t kListOffCount = 20;
inline constexpr size_t kListOffContinuation = 22;  // command 29
inline constexpr size_t kListOffEntries = 24;
// What one reply can hold: a count above it would read past the reply.
inline constexpr size_t kListMaxPerReply = (kListReplySize - kListOffEntries) / kListEntrySize;
using ListEntry = std::array<uint8_t, kListEntrySize>;
struct ListEntryValues {
    std::array<uint16_t, 2> shorts{};  // entry offsets 0, 2
    std::array<uint32_t, 3> values{};  // entry offsets 4, 8, 12
};

// Port family: entries from reply offset 24, count at 21.
inline constexpr size_t kPortOffPort = 20;
inline constexpr size_t kPortOffCount = 21;
inline constexpr size_t kPortOffEntries = 24;
inline constexpr size_t kPortCap = 16;
inline constexpr size_t kPortCap115 = 32;
struct PortQuery {
    uint32_t port = 0;    // low byte sent; 0 asks for every port
    uint32_t second = 0;  // low byte sent as the second parameter (49, 50, 52)
};
template <typename Entry, size_t Cap>
struct PortList {
    int32_t count = 0;  // entries taken
    std::array<Entry, Cap> entries{};
};
struct PortEntry49 {
    uint32_t value = 0;              // entry 0..3
    std::array<uint8_t, 2> bytes{};  // entry 4, 5
};
using PortName = std::array<char, 16>;  // 15 characters and a zero
struct PortList81 {
    int32_t count = 0;
    uint8_t extraByte = 0;  // reply byte 22
    std::array<std::array<uint8_t, 12>, kPortCap> entries{};
};
inline constexpr size_t kBlock72Size = 172;

// Commands 98, 99.
inline constexpr size_t kBitReplySize = 25;
struct BitRange {
    uint8_t first = 0;
    uint8_t last = 0;  // exclusive
};
struct BitValues {
    std::array<uint8_t, 256> values{};  // values[k]: channel first + k
};

// Command 31: request and answer in one structure.
inline constexpr size_t kBlockReadReplySize = 37;
struct BlockRead {
    uint32_t address = 0;
    uint8_t kind = 0;
    uint8_t length = 0;  // 1 to 16
    std::array<uint8_t, 16> data{};
    uint8_t result = 0;
};

// ---- requests ----
// Commands with one 16-bit parameter, written in host order as the caller stored it.
std::vector<uint8_t> EncodeParam16(uint8_t code, const DeviceRecord& target, uint16_t value);
std::vector<uint8_t> EncodeParam8(uint8_t code, const DeviceRecord& target, uint8_t value);
enum class PortParams { Port, PortSecond, PortZero, PortZeroZeroZero, AllZero };
std::vector<uint8_t> EncodePortQuery(uint8_t code, const DeviceRecord& target, PortParams shape,
                                     const PortQuery& query);
std::vector<uint8_t> EncodeListRequest(uint8_t code, const DeviceRecord& target, uint16_t wanted);
std::vector<uint8_t> EncodeListPage(const DeviceRecord& target, uint16_t wanted, uint16_t page);
std::vector<uint8_t> EncodeBitRequest(uint8_t code, const DeviceRecord& target,
                                      const BitRange& range);
std::vector<uint8_t> EncodeBlockRead(const DeviceRecord& target, const BlockRead& block);

// ---- reply decodings (r reads the reply as the command reserved it) ----
void DecodeText40(const ReplyReader& r, size_t off, Text40& out);
void DecodeTextAndValues(const ReplyReader& r, TextAndValues& out);
void DecodeValuesAndShorts(const ReplyReader& r, ValuesAndShorts& out);
void DecodeValuePair(const ReplyReader& r, ValuePair& out);
void DecodeTextAndShorts(const ReplyReader& r, TextAndShorts& out);
void DecodeByteAndTexts(const ReplyReader& r, ByteAndTexts& out);
void DecodeHeadValueBlocks(const ReplyReader& r, HeadValueBlocks& out);
void DecodeBytesAndShort(const ReplyReader& r, BytesAndShort& out);
void DecodeTwoBytesAndShort(const ReplyReader& r, TwoBytesAndShort& out);
// Commands 20 and 38: clears `wanted` entries, then copies what the reply
// names, at most wanted and at most what the reply can hold. Returns the count.
int32_t DecodeList20(const ReplyReader& r, uint16_t wanted, std::span<ListEntry> out);
int32_t DecodeList38(const ReplyReader& r, uint16_t wanted, std::span<ListEntryValues> out);
// One page of command 29 appended at out[already...]; returns entries taken.
size_t DecodeListPage(const ReplyReader& r, size_t stillWanted, std::span<ListEntry> out);
// Port family: how many entries to take.
size_t PortEntryCount(const ReplyReader& r, uint8_t port, size_t cap, bool countAlways);
void DecodeBits(const ReplyReader& r, uint8_t code, const BitRange& range, BitValues& out);
void DecodeBlockRead(const ReplyReader& r, BlockRead& block);
// Command 1: completes or checks the record from a search reply; false when
// a non-zero member differs from the module's.
bool ApplyIdentify(const ReplyReader& r, DeviceRecord& record);

}  // namespace ff::devlib::wire
