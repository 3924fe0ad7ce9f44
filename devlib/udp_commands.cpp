/*
 * Runs the UDP command set against one module. A constant table maps each command code to its
 * reply size and a handler. Each handler checks its untyped input and output pointers, encodes a
 * request with the wire helpers, makes one exchange through UdpExchange, and decodes the reply
 * into the caller's structure only when the result is Ok. Most handlers are template instances
 * (Plain, Param16, PortFamily) picked by decoder function, and lists, paged lists, bit ranges,
 * block reads and identify have their own handlers. UdpDispatch opens one socket and holds the
 * record's reach entries around the handler, while RunUdpCommand uses a transport the caller
 * already opened.
 */
#include "devlib/udp_commands.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "devlib/device_table.h"
#include "devlib/reach_entries.h"

namespace ff::devlib {

using wire::ReplyReader;

// Each attempt sends the same request again and waits one full timeout for it. Only Timeout leads
// to another attempt; any other result of the wait is returned as it stands. Because attempts
// starts at 1, a retries value of 0 or 1 still sends once. With the default timing of 1000 ms and
// 5 retries, that is at most five requests and about five seconds.
Result UdpExchange(uint8_t code, UdpTransport& transport, Clock& clock, uint32_t address,
                   uint16_t port, std::span<const uint8_t> request, std::span<uint8_t> reply,
                   const RequestTiming& timing) {
    for (int32_t attempts = 1;; ++attempts) {
        // A send that fails on every socket ends the exchange at once, without any retry.
        if (transport.SendToAll(address, port, request) != Result::Ok) return Result::SocketFail;
        Arrival arrival;
        const Result r =
            WaitForReply(timing, transport, clock, code, wire::kRequestTag, reply, arrival);
        if (r != Result::Timeout) return r;
        if (attempts >= timing.retries) return Result::Timeout;
    }
}

namespace {

using Decoder = void (*)(const ReplyReader& r, void* out);

// One request, one reply of the row's size, decoded into the output on success.
Result Exchange(const UdpCommand& self, UdpCall& call, std::span<const uint8_t> request,
                std::vector<uint8_t>& reply) {
    // The buffer is sized to the row's reply and zeroed. The wait also zero-fills past a shorter
    // datagram, so bytes the module did not send read as 0 when decoded.
    reply.assign(self.replySize, 0);
    return UdpExchange(uint8_t(self.code), call.transport, call.clock, call.address, call.port,
                       request, reply, call.timing);
}

// Handler for commands without input: the request is only the command head for the record. On
// failure the output is left untouched.
template <Decoder Decode>
Result Plain(const UdpCommand& self, UdpCall& call) {
    if (!call.output) return Result::Invalid;
    std::vector<uint8_t> reply;
    const auto request = wire::EncodeCommandHead(uint8_t(self.code), call.record, 0);
    const Result r = Exchange(self, call, request, reply);
    if (r == Result::Ok) Decode(ReplyReader(reply, self.replySize), call.output);
    return r;
}

// Decode may be nullptr (code 2). Then only the input pointer is required, if constexpr drops the
// decode step, and nothing is written back.
template <Decoder Decode>
Result Param16(const UdpCommand& self, UdpCall& call) {
    constexpr bool kHasOutput = Decode != nullptr;
    if (!call.input || (kHasOutput && !call.output)) return Result::Invalid;
    std::vector<uint8_t> reply;
    const auto request = wire::EncodeParam16(uint8_t(self.code), call.record,
                                             *static_cast<const uint16_t*>(call.input));
    const Result r = Exchange(self, call, request, reply);
    if constexpr (kHasOutput) {
        if (r == Result::Ok) Decode(ReplyReader(reply, self.replySize), call.output);
    }
    return r;
}

// The request carries the single byte from ByteParam.value; the reply fills a BytesAndShort.
Result Command42(const UdpCommand& self, UdpCall& call) {
    if (!call.input || !call.output) return Result::Invalid;
    std::vector<uint8_t> reply;
    const auto& param = *static_cast<const wire::ByteParam*>(call.input);
    const auto request = wire::EncodeParam8(uint8_t(self.code), call.record, param.value);
    const Result r = Exchange(self, call, request, reply);
    if (r == Result::Ok)
        wire::DecodeBytesAndShort(ReplyReader(reply, self.replySize),
                                  *static_cast<wire::BytesAndShort*>(call.output));
    return r;
}

// ---- decoders by output type ----
void TextAt20(const ReplyReader& r, void* o) {
    // Every decoder here reads its value from byte 20 of the reply, and each row's size leaves
    // room for it. For example, code 18's 22-byte reply ends with the 16-bit flag at bytes 20 and
    // 21, and code 36's 21-byte reply holds one byte at 20.
    wire::DecodeText40(r, 20, *static_cast<wire::Text40*>(o));
}
void FsInfo(const ReplyReader& r, void* o) {
    // Code 17's 68-byte row leaves 48 bytes after offset 20 for this copy.
    r.Copy(20, std::span(static_cast<uint8_t*>(o), KST_FSINFO_SIZE));
}
// Any nonzero 16-bit value becomes 1, so the int32_t output is always 0 or 1.
void Flag16(const ReplyReader& r, void* o) { *static_cast<int32_t*>(o) = r.Le16(20) != 0 ? 1 : 0; }
// The 16-bit value is widened, because these codes hand the caller a uint32_t.
void U16AsU32(const ReplyReader& r, void* o) { *static_cast<uint32_t*>(o) = r.Le16(20); }
void U32At20(const ReplyReader& r, void* o) { *static_cast<uint32_t*>(o) = r.Le32(20); }
void U8AsU32(const ReplyReader& r, void* o) { *static_cast<uint32_t*>(o) = r.U8(20); }
void U8At20(const ReplyReader& r, void* o) { *static_cast<uint8_t*>(o) = r.U8(20); }
void Four32(const ReplyReader& r, void* o) {
    auto* v = static_cast<uint32_t*>(o);
    // Four little-endian values at 20, 24, 28 and 32, which fills code 26's 36-byte reply exactly.
    for (size_t i = 0; i < 4; ++i) v[i] = r.Le32(20 + 4 * i);
}
void Three16(const ReplyReader& r, void* o) {
    auto* v = static_cast<uint16_t*>(o);
    for (size_t i = 0; i < 3; ++i) v[i] = r.Le16(20 + 2 * i);
}
void Six8(const ReplyReader& r, void* o) { r.Copy(20, std::span(static_cast<uint8_t*>(o), 6)); }
// Adapts a typed decode function to the untyped Decoder signature, so it can be a template
// argument of Plain or Param16.
template <typename T, void (*Fn)(const ReplyReader&, T&)>
void As(const ReplyReader& r, void* o) {
    Fn(r, *static_cast<T*>(o));
}

// ---- list commands ----
Result List20(const UdpCommand& self, UdpCall& call) {
    // The input is the number of entries wanted, and out.entries must have room for that many.
    // When entries is null the exchange still takes place, but nothing is decoded and count keeps
    // its value.
    if (!call.input || !call.output) return Result::Invalid;
    const uint16_t wanted = *static_cast<const uint16_t*>(call.input);
    auto& out = *static_cast<ListOut*>(call.output);
    std::vector<uint8_t> reply;
    const auto request = wire::EncodeListRequest(uint8_t(self.code), call.record, wanted);
    const Result r = Exchange(self, call, request, reply);
    if (r == Result::Ok && out.entries)
        out.count = wire::DecodeList20(ReplyReader(reply, self.replySize), wanted,
                                       std::span(out.entries, wanted));
    return r;
}

Result List38(const UdpCommand& self, UdpCall& call) {
    // Same shape as List20, with entries that carry values; the reply is again one 4120-byte
    // datagram.
    if (!call.input || !call.output) return Result::Invalid;
    const uint16_t wanted = *static_cast<const uint16_t*>(call.input);
    auto& out = *static_cast<ListOutValues*>(call.output);
    std::vector<uint8_t> reply;
    const auto request = wire::EncodeListRequest(uint8_t(self.code), call.record, wanted);
    const Result r = Exchange(self, call, request, reply);
    if (r == Result::Ok && out.entries)
        out.count = wire::DecodeList38(ReplyReader(reply, self.replySize), wanted,
                                       std::span(out.entries, wanted));
    return r;
}

// Paged list. The page number is 16 bits wide, so a module that never says
// "last page" cannot keep the caller asking beyond 65536 pages.
Result List29(const UdpCommand& self, UdpCall& call) {
    // A null entries pointer is refused before any request is sent, because the entries are
    // cleared and filled page by page.
    if (!call.input || !call.output) return Result::Invalid;
    const uint16_t wanted = *static_cast<const uint16_t*>(call.input);
    auto& out = *static_cast<ListOut*>(call.output);
    if (!out.entries) return Result::Invalid;
    std::span<wire::ListEntry> entries(out.entries, wanted);
    // The entries are cleared first, so slots that no page reaches read as default entries.
    std::fill(entries.begin(), entries.end(), wire::ListEntry{});
    // The count is updated after every page. If a later page fails, the caller still sees how many
    // entries arrived before the failure.
    out.count = 0;
    size_t read = 0;
    uint32_t page = 0;
    std::vector<uint8_t> reply;
    for (uint32_t asked = 0; asked <= 0xFFFF; ++asked) {
        const auto request =
            wire::EncodeListPage(call.record, uint16_t(wanted - read), uint16_t(page));
        const Result r = Exchange(self, call, request, reply);
        if (r != Result::Ok) return r;
        const ReplyReader reader(reply, self.replySize);
        read += wire::DecodeListPage(reader, wanted - read, entries.subspan(read));
        out.count = int32_t(read);
        const uint16_t continuation = reader.Le16(wire::kListOffContinuation);
        // A continuation of 0 or a full buffer ends the loop. A page that returns no entries with
        // a nonzero continuation keeps asking until the 65536-request bound is reached.
        if (continuation == 0 || read >= wanted) break;
        page = uint32_t(continuation) + 1;
    }
    return Result::Ok;
}

// ---- port family ----
template <typename Entry>
using EntryDecoder = void (*)(const ReplyReader& r, size_t off, Entry& e);

// Shape picks which query parameters go into the request. Entry i is decoded from kPortOffEntries
// + EntrySize * i; for code 54 (16-byte entries), entry 2 starts 32 bytes after kPortOffEntries.
template <wire::PortParams Shape, typename Entry, size_t EntrySize, EntryDecoder<Entry> DecodeEntry>
Result PortFamily(const UdpCommand& self, UdpCall& call) {
    if (!call.input || !call.output) return Result::Invalid;
    const auto& query = *static_cast<const wire::PortQuery*>(call.input);
    auto& out = *static_cast<wire::PortList<Entry, wire::kPortCap>*>(call.output);
    std::vector<uint8_t> reply;
    const auto request = wire::EncodePortQuery(uint8_t(self.code), call.record, Shape, query);
    const Result r = Exchange(self, call, request, reply);
    if (r != Result::Ok) return r;
    const ReplyReader reader(reply, self.replySize);
    // The count is capped at kPortCap, which keeps the loop within out.entries.
    const size_t n = wire::PortEntryCount(reader, uint8_t(query.port), wire::kPortCap, false);
    for (size_t i = 0; i < n; ++i)
        DecodeEntry(reader, wire::kPortOffEntries + EntrySize * i, out.entries[i]);
    out.count = int32_t(n);
    return r;
}

void EntryU8(const ReplyReader& r, size_t off, uint8_t& e) { e = r.U8(off); }
void EntryU8AsU32(const ReplyReader& r, size_t off, uint32_t& e) { e = r.U8(off); }
void EntryU16(const ReplyReader& r, size_t off, uint16_t& e) { e = r.Le16(off); }
void Entry49(const ReplyReader& r, size_t off, wire::PortEntry49& e) {
    // A 32-bit value followed by two bytes. That uses 6 of the 8 bytes in code 49's entry stride.
    e = {r.Le32(off), {r.U8(off + 4), r.U8(off + 5)}};
}
void EntryFour32(const ReplyReader& r, size_t off, std::array<uint32_t, 4>& e) {
    for (size_t i = 0; i < 4; ++i) e[i] = r.Le32(off + 4 * i);
}
// Reads at most 15 characters of the 16-byte name field.
void EntryName(const ReplyReader& r, size_t off, wire::PortName& e) { r.Text(off, 15, e); }
template <size_t N>
void EntryBytes(const ReplyReader& r, size_t off, std::array<uint8_t, N>& e) {
    r.Copy(off, e);
}

// Entries of 12 bytes as in the port family, plus one extra byte that the reply carries at offset
// 22.
Result Port81(const UdpCommand& self, UdpCall& call) {
    if (!call.input || !call.output) return Result::Invalid;
    const auto& query = *static_cast<const wire::PortQuery*>(call.input);
    auto& out = *static_cast<wire::PortList81*>(call.output);
    std::vector<uint8_t> reply;
    const auto request =
        wire::EncodePortQuery(uint8_t(self.code), call.record, wire::PortParams::Port, query);
    const Result r = Exchange(self, call, request, reply);
    if (r != Result::Ok) return r;
    const ReplyReader reader(reply, self.replySize);
    const size_t n = wire::PortEntryCount(reader, uint8_t(query.port), wire::kPortCap, false);
    for (size_t i = 0; i < n; ++i) reader.Copy(wire::kPortOffEntries + 12 * i, out.entries[i]);
    out.count = int32_t(n);
    out.extraByte = reader.U8(22);
    return r;
}

// Not a counted list: a fixed block of kBlock72Size bytes is copied from the entries offset, and
// no count is written.
Result Port72(const UdpCommand& self, UdpCall& call) {
    if (!call.input || !call.output) return Result::Invalid;
    const auto& query = *static_cast<const wire::PortQuery*>(call.input);
    std::vector<uint8_t> reply;
    const auto request =
        wire::EncodePortQuery(uint8_t(self.code), call.record, wire::PortParams::Port, query);
    const Result r = Exchange(self, call, request, reply);
    if (r == Result::Ok)
        ReplyReader(reply, self.replySize)
            .Copy(wire::kPortOffEntries,
                  std::span(static_cast<uint8_t*>(call.output), wire::kBlock72Size));
    return r;
}

// Takes no input. The query is sent with all parameters zero, and the count is capped at
// kPortCap115.
Result Port115(const UdpCommand& self, UdpCall& call) {
    if (!call.output) return Result::Invalid;
    auto& out =
        *static_cast<wire::PortList<std::array<uint8_t, 20>, wire::kPortCap115>*>(call.output);
    std::vector<uint8_t> reply;
    const auto request =
        wire::EncodePortQuery(uint8_t(self.code), call.record, wire::PortParams::AllZero, {});
    const Result r = Exchange(self, call, request, reply);
    if (r != Result::Ok) return r;
    const ReplyReader reader(reply, self.replySize);
    const size_t n = wire::PortEntryCount(reader, 0, wire::kPortCap115, true);
    for (size_t i = 0; i < n; ++i) reader.Copy(wire::kPortOffEntries + 20 * i, out.entries[i]);
    out.count = int32_t(n);
    return r;
}

// ---- the rest ----
Result Bits(const UdpCommand& self, UdpCall& call) {
    if (!call.input || !call.output) return Result::Invalid;
    const auto& range = *static_cast<const wire::BitRange*>(call.input);
    std::vector<uint8_t> reply;
    // The code is also passed to the decoder, because 98 and 99 share this handler.
    const auto request = wire::EncodeBitRequest(uint8_t(self.code), call.record, range);
    const Result r = Exchange(self, call, request, reply);
    if (r == Result::Ok)
        wire::DecodeBits(ReplyReader(reply, self.replySize), uint8_t(self.code), range,
                         *static_cast<wire::BitValues*>(call.output));
    return r;
}

Result BlockRead31(const UdpCommand& self, UdpCall& call) {
    if (!call.input || !call.output) return Result::Invalid;
    const auto& in = *static_cast<const wire::BlockRead*>(call.input);
    std::vector<uint8_t> reply;
    const auto request = wire::EncodeBlockRead(call.record, in);
    const Result r = Exchange(self, call, request, reply);
    // Input and output may be the same object. When they differ, the output is first given the
    // input's values, so any field the decoder does not set keeps them.
    if (r == Result::Ok) {
        auto& out = *static_cast<wire::BlockRead*>(call.output);
        if (&out != &in) out = in;
        wire::DecodeBlockRead(ReplyReader(reply, self.replySize), out);
    }
    return r;
}

// Identify: the bare search request to the module alone; its search reply
// completes or checks the record given as input (and output).
Result Identify(const UdpCommand& self, UdpCall& call) {
    // Output is preferred over input. The const_cast lets a record passed only as input be
    // completed in place.
    auto* record =
        static_cast<DeviceRecord*>(call.output ? call.output : const_cast<void*>(call.input));
    if (!record) return Result::Invalid;
    std::vector<uint8_t> reply;
    const auto request = wire::EncodeSearchRequest({});
    const Result r = Exchange(self, call, request, reply);
    if (r != Result::Ok) return r;
    // A reply that ApplyIdentify rejects reports OtherModule rather than Ok.
    return wire::ApplyIdentify(ReplyReader(reply, self.replySize), *record) ? Result::Ok
                                                                            : Result::OtherModule;
}

using wire::PortList;
using wire::PortParams;
// The port-family instances differ only in which query parameters they send, so these aliases fix
// the shape and leave the entry type, stride and decoder open.
template <typename E, size_t S, EntryDecoder<E> D>
constexpr UdpHandler kPort1 = &PortFamily<PortParams::Port, E, S, D>;
template <typename E, size_t S, EntryDecoder<E> D>
constexpr UdpHandler kPortSecond = &PortFamily<PortParams::PortSecond, E, S, D>;

// Codes are unique, and each replySize is the byte count the handler's buffer gets. Rows with the
// same decoder share one template instance.
constexpr std::array kUdpCommands = {
    UdpCommand{1, 24, &Identify},
    UdpCommand{2, 20, &Param16<nullptr>},
    UdpCommand{16, 60, &Plain<&TextAt20>},
    UdpCommand{17, 68, &Plain<&FsInfo>},
    UdpCommand{18, 22, &Plain<&Flag16>},
    UdpCommand{19, 22, &Plain<&U16AsU32>},
    UdpCommand{20, 4120, &List20},
    UdpCommand{21, 76, &Plain<&As<wire::TextAndValues, &wire::DecodeTextAndValues>>},
    UdpCommand{22, 36, &Plain<&As<wire::ValuesAndShorts, &wire::DecodeValuesAndShorts>>},
    UdpCommand{23, 22, &Plain<&U16AsU32>},
    UdpCommand{24, 22, &Plain<&U16AsU32>},
    UdpCommand{25, 22, &Plain<&U16AsU32>},
    UdpCommand{26, 36, &Plain<&Four32>},
    UdpCommand{27, 60, &Plain<&TextAt20>},
    UdpCommand{28, 28, &Plain<&As<wire::ValuePair, &wire::DecodeValuePair>>},
    UdpCommand{29, 4120, &List29},
    UdpCommand{31, 37, &BlockRead31},
    UdpCommand{33, 24, &Param16<&U32At20>},
    UdpCommand{34, 24, &Param16<&U32At20>},
    UdpCommand{35, 24, &Param16<&U32At20>},
    UdpCommand{36, 21, &Param16<&U8AsU32>},
    UdpCommand{37, 64, &Param16<&As<wire::TextAndShorts, &wire::DecodeTextAndShorts>>},
    UdpCommand{38, 4120, &List38},
    UdpCommand{39, 28, &Param16<&As<wire::ValuePair, &wire::DecodeValuePair>>},
    UdpCommand{40, 184, &Plain<&As<wire::ByteAndTexts, &wire::DecodeByteAndTexts>>},
    UdpCommand{41, 384, &Plain<&As<wire::HeadValueBlocks, &wire::DecodeHeadValueBlocks>>},
    UdpCommand{42, 32, &Command42},
    UdpCommand{43, 28, &Param16<&Six8>},
    UdpCommand{46, 26, &Plain<&As<wire::TwoBytesAndShort, &wire::DecodeTwoBytesAndShort>>},
    UdpCommand{49, 152, kPortSecond<wire::PortEntry49, 8, &Entry49>},
    UdpCommand{50, 40, kPortSecond<uint8_t, 1, &EntryU8>},
    UdpCommand{52, 40, kPortSecond<uint8_t, 1, &EntryU8>},
    UdpCommand{53, 40, kPort1<uint8_t, 1, &EntryU8>},
    UdpCommand{54, 280, kPort1<std::array<uint32_t, 4>, 16, &EntryFour32>},
    UdpCommand{55, 280, kPort1<wire::PortName, 16, &EntryName>},
    UdpCommand{65, 40, kPort1<uint32_t, 1, &EntryU8AsU32>},
    UdpCommand{66, 152,
               &PortFamily<PortParams::PortZero, std::array<uint8_t, 8>, 8, &EntryBytes<8>>},
    UdpCommand{68, 88, kPort1<uint16_t, 4, &EntryU16>},
    UdpCommand{69, 88, kPort1<uint16_t, 4, &EntryU16>},
    UdpCommand{70, 40, kPort1<uint8_t, 1, &EntryU8>},
    UdpCommand{71, 152, kPort1<std::array<uint8_t, 8>, 8, &EntryBytes<8>>},
    UdpCommand{72, 196, &Port72},
    UdpCommand{73, 858, kPort1<std::array<uint8_t, 52>, 52, &EntryBytes<52>>},
    UdpCommand{81, 216, &Port81},
    UdpCommand{82, 28, &Plain<&Three16>},
    UdpCommand{83, 88, kPort1<std::array<uint8_t, 4>, 4, &EntryBytes<4>>},
    UdpCommand{98, 25, &Bits},
    UdpCommand{99, 25, &Bits},
    UdpCommand{100, 28, &Plain<&As<wire::ValuePair, &wire::DecodeValuePair>>},
    UdpCommand{101, 21, &Plain<&U8At20>},
    UdpCommand{102, 24, &Plain<&U32At20>},
    UdpCommand{
        113, 216,
        &PortFamily<PortParams::PortZeroZeroZero, std::array<uint8_t, 12>, 12, &EntryBytes<12>>},
    UdpCommand{
        114, 280,
        &PortFamily<PortParams::PortZeroZeroZero, std::array<uint8_t, 16>, 16, &EntryBytes<16>>},
    UdpCommand{115, 664, &Port115},
};
// Keeps the row count in step with the 54 commands listed in udp_commands.h.
static_assert(kUdpCommands.size() == 54);

}  // namespace

std::span<const UdpCommand> UdpCommandTable() { return kUdpCommands; }

const UdpCommand* FindUdpCommand(uint16_t code) {
    // A linear scan over the 54 rows, in table order.
    for (const auto& c : kUdpCommands)
        if (c.code == code) return &c;
    return nullptr;
}

Result RunUdpCommand(uint16_t code, UdpCall& call) {
    const UdpCommand* command = FindUdpCommand(code);
    // An unknown code returns Ok without sending anything.
    return command ? command->handler(*command, call) : Result::Ok;
}

Result UdpDispatch(uint16_t code, const DeviceRecord& record, const void* input, void* output,
                   const RequestTiming& timing) {
    // The lookup comes first, so an unknown code opens no socket and leaves the reach entries
    // alone.
    const UdpCommand* command = FindUdpCommand(code);
    if (!command) return Result::Ok;
    SocketSet set;
    if (OpenSocketSet(set, Binding::Single) != Result::Ok) return Result::SocketFail;
    SocketSetTransport transport(set);
    // The guard is declared before the call and so outlives the handler, keeping the reach entries
    // in place around the whole exchange, retries included.
    ReachGuard reach(record);
    UdpCall call{transport, SteadyClock(), record.sourceAddress, kModulePort, record, input,
                 output,    timing};
    return command->handler(*command, call);
}

}  // namespace ff::devlib

using namespace ff::devlib;

// The slot must be attached and info non-null. The exchange uses the slot's own timing, and its
// result is mapped to a public code by ToPublic.
extern "C" int32_t kst_GetFsInfo(int32_t slot, uint8_t* info) {
    DeviceSlot* s = AttachedSlot(slot);
    if (!info || !s) return KST_INVALID_PARAMETER;
    return ToPublic(UdpDispatch(17, s->record, nullptr, info, s->timing));
}
