/*
 * Maps each TCP command code to a handler and runs it. RunTcpCommand finds the code's row in
 * kTable. The handler takes its argument kind out of the TcpArgs variant, encodes a request frame
 * and passes it to TcpExchange, then decodes any payload back into those same arguments. Plain
 * commands go through Send, whose layout type supplies both the argument kind and its encoder;
 * commands carrying protected text, records or tables stamp a nonce from the current tick count.
 * The only state shared between calls is the plain-login flag, which the 0x11 handler reads each
 * time it encodes.
 */
#include "devlib/tcp_commands.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

#include "devlib/result.h"
#include "devlib/tcp_exchange.h"
#include "platform/clock.h"

namespace ff::devlib {

namespace {

// Written through SetPlainLogin and read through PlainLogin; being atomic, a store on one thread
// and a load on another do not race.
std::atomic<uint8_t> gPlainLogin{0};

// A command that reads nothing back: only a bare head fits its response
// buffer, so an answer carrying a payload is malformed.
Result SendEncoded(uint8_t code, StreamTransport& stream, const Encoded& request,
                   const RequestTiming& timing) {
    // An encoder that rejects its arguments yields an empty Encoded, and the command then ends as
    // Invalid without touching the stream.
    if (!request) return Result::Invalid;
    std::array<uint8_t, kTcpHeadSize> response{};
    return TcpExchange(code, stream, *request, response, timing);
}

// Layout supplies the argument type held in the variant and a static Encode. One instantiation
// serves every code sharing that layout, which is why the code is passed through: 0x21, 0x22 and
// 0x23 all run Send<layout::U16U32>.
template <typename Layout>
Result Send(uint8_t code, StreamTransport& stream, TcpArgs& args, const RequestTiming& timing) {
    // A TcpArgs holding any other alternative than the layout expects fails here, before any byte
    // is sent.
    const auto* a = std::get_if<typename Layout::Args>(&args);
    if (!a) return Result::Invalid;
    return SendEncoded(code, stream, Layout::Encode(code, *a), timing);
}

// An encoder of its own, where the table wants a layout.
template <typename A, Encoded (*Fn)(uint8_t, const A&)>
struct OwnEncoder {
    using Args = A;
    // Gives a free encoder function the Args/Encode shape that Send expects, so 0x62 and 0x63
    // reuse EncodeBitList.
    static Encoded Encode(uint8_t code, const A& a) { return Fn(code, a); }
};

// Reads the tick clock at each call, so the nonce reflects the moment the request is encoded.
Nonce FreshNonce() { return NonceFromTicks(TickMs()); }

Result GetChallenge(uint8_t code, StreamTransport& stream, TcpArgs& args,
                    const RequestTiming& timing) {
    auto* a = std::get_if<ChallengeArgs>(&args);
    if (!a) return Result::Invalid;
    std::array<uint8_t, kChallengeResponseCapacity> response{};
    size_t received = 0;
    const Result r = TcpExchange(code, stream, EncodeGetChallenge(), response, timing, &received);
    if (r != Result::Ok) return r;
    // Only the bytes actually received are decoded; the rest of the zeroed buffer is ignored.
    const auto challenge = DecodeChallenge(std::span(response).first(received));
    // The exchange checks only the frame, so a challenge that fails to decode still ends the
    // command as Refused, and a->challenge keeps its old value.
    if (!challenge) return Result::Refused;
    a->challenge = *challenge;
    return Result::Ok;
}

Result SendCredential(uint8_t code, StreamTransport& stream, TcpArgs& args,
                      const RequestTiming& timing) {
    const auto* a = std::get_if<CredentialArgs>(&args);
    if (!a) return Result::Invalid;
    return SendEncoded(code, stream, EncodeSendCredential(a->credential), timing);
}

// The text form is fixed per table row at compile time: 0x0A always sends the digest form, while
// 0x11 asks AsLastLogin at the moment it encodes.
template <TextForm (*Form)()>
Result SetProtectedText(uint8_t code, StreamTransport& stream, TcpArgs& args,
                        const RequestTiming& timing) {
    const auto* a = std::get_if<ProtectedTextArgs>(&args);
    if (!a) return Result::Invalid;
    return SendEncoded(code, stream, EncodeProtectedText(code, *a, FreshNonce(), Form()), timing);
}
TextForm AlwaysDigest() { return TextForm::Digest; }
// Only the stored value 1 selects the plain form; 0 and any other value give the digest form.
TextForm AsLastLogin() { return PlainLogin() == 1 ? TextForm::Plain : TextForm::Digest; }

Result SetNameProtectedText(uint8_t code, StreamTransport& stream, TcpArgs& args,
                            const RequestTiming& timing) {
    const auto* a = std::get_if<NameProtectedTextArgs>(&args);
    if (!a) return Result::Invalid;
    return SendEncoded(code, stream, EncodeNameProtectedText(code, *a, FreshNonce()), timing);
}

Result GetNameProtectedText(uint8_t code, StreamTransport& stream, TcpArgs& args,
                            const RequestTiming& timing) {
    auto* a = std::get_if<NameProtectedTextGet>(&args);
    if (!a) return Result::Invalid;
    std::array<uint8_t, kNameTextResponseCapacity> response{};
    size_t received = 0;
    // The read request is a bare frame with no payload; the key matters only for decoding the
    // answer.
    const Result r = TcpExchange(code, stream, NewTcpFrame(code, 0), response, timing, &received);
    if (r != Result::Ok) return r;
    auto decoded = DecodeNameProtectedText(std::span(response).first(received), a->key);
    if (!decoded) return Result::Refused;
    // The arguments change only after the answer decodes, so a Refused read leaves name and text
    // as they were.
    a->name = std::move(decoded->name);
    a->text = std::move(decoded->text);
    return Result::Ok;
}

Result SetProtectedRecord(uint8_t code, StreamTransport& stream, TcpArgs& args,
                          const RequestTiming& timing) {
    const auto* a = std::get_if<ProtectedRecordSet>(&args);
    if (!a) return Result::Invalid;
    return SendEncoded(code, stream, EncodeProtectedRecord(code, *a, FreshNonce()), timing);
}

// One record by index, decoded; Refused when an accepted answer is too short.
Result ExchangeRecord(uint8_t code, StreamTransport& stream, int32_t index, const std::string& key,
                      const RequestTiming& timing, RecordResponse& out) {
    std::vector<uint8_t> response(kRecordResponseCapacity);
    size_t received = 0;
    const Result r =
        TcpExchange(code, stream, *EncodeRecordIndex(code, index), response, timing, &received);
    if (r != Result::Ok) return r;
    auto decoded = DecodeProtectedRecord(std::span(response).first(received), key);
    if (!decoded) return Result::Refused;
    // out is written only on success, so a failed read leaves the caller's previous RecordResponse
    // in place.
    out = *decoded;
    return Result::Ok;
}

Result GetProtectedRecord(uint8_t code, StreamTransport& stream, TcpArgs& args,
                          const RequestTiming& timing) {
    auto* a = std::get_if<ProtectedRecordGet>(&args);
    // At least one entry is required, because a single-index read stores into entry 0 and the
    // all-records loop fills entry 0 first.
    if (!a || a->records.empty()) return Result::Invalid;
    RecordResponse got;
    // A non-zero index asks for just that record; stored becomes 1 and moduleCount reports the
    // module's total.
    if (a->index != 0) {
        const Result r = ExchangeRecord(code, stream, a->index, a->key, timing, got);
        if (r != Result::Ok) return r;
        a->records[0] = got.record;
        a->stored = 1;
        a->moduleCount = got.moduleCount;
        return Result::Ok;
    }
    // Index 0 reads them all: record i goes into entry i - 1. The module's
    // count can reach 255; asking stops where the caller's storage ends.
    const size_t capacity = a->records.size();
    // Reset before the first request, so a failure part way through leaves stored at the number of
    // entries filled before it.
    a->stored = 0;
    for (int32_t index = 1;; ++index) {
        const Result r = ExchangeRecord(code, stream, index, a->key, timing, got);
        if (r != Result::Ok) return r;
        // Storage is cleared once, on the first answer, and only as far as the module's count
        // reaches. For example, with moduleCount 4 and capacity 10, entries 0 to 3 are reset and
        // entries 4 to 9 keep their old contents.
        if (index == 1) {
            const size_t room = std::min<size_t>(got.moduleCount, capacity);
            std::fill_n(a->records.begin(), room, ProtectedRecord{});
        }
        a->moduleCount = got.moduleCount;
        a->records[size_t(index - 1)] = got.record;
        a->stored = index;
        // Stops once the next index would reach the module's count, or once storage is full. With
        // capacity 2 the loop ends after index 2 whatever the count, so index - 1 never passes the
        // end of records.
        if (index + 1 >= got.moduleCount || size_t(index) >= capacity) return Result::Ok;
    }
}

Result SetProtectedTable(uint8_t code, StreamTransport& stream, TcpArgs& args,
                         const RequestTiming& timing) {
    const auto* a = std::get_if<ProtectedTableSet>(&args);
    if (!a) return Result::Invalid;
    return SendEncoded(code, stream, EncodeProtectedTable(code, *a, FreshNonce()), timing);
}

Result GetProtectedTable(uint8_t code, StreamTransport& stream, TcpArgs& args,
                         const RequestTiming& timing) {
    auto* a = std::get_if<ProtectedTableGet>(&args);
    if (!a) return Result::Invalid;
    std::vector<uint8_t> response(kTableResponseCapacity);
    size_t received = 0;
    const Result r = TcpExchange(code, stream, NewTcpFrame(code, 0), response, timing, &received);
    if (r != Result::Ok) return r;
    // a->table is both the starting point and the destination. The decoder copies it and
    // overwrites only the first count entries, so later entries keep the caller's values.
    auto decoded = DecodeProtectedTable(std::span(response).first(received), a->key, a->table);
    if (!decoded) return Result::Refused;
    a->table = decoded->table;
    a->count = decoded->count;
    return Result::Ok;
}

constexpr std::array kTable = {
    TcpCommand{0x00, &GetChallenge},
    TcpCommand{0x01, &SendCredential},
    TcpCommand{0x02, &Send<layout::ValueLowByte>},
    TcpCommand{0x09, &Send<layout::Byte>},
    TcpCommand{0x0A, &SetProtectedText<&AlwaysDigest>},
    TcpCommand{0x0E, &Send<layout::Bare>},
    TcpCommand{0x0F, &Send<layout::Byte>},
    TcpCommand{0x10, &Send<layout::Text40>},
    TcpCommand{0x11, &SetProtectedText<&AsLastLogin>},
    TcpCommand{0x12, &Send<layout::Byte>},
    TcpCommand{0x13, &Send<layout::Byte>},
    TcpCommand{0x17, &Send<layout::Bare>},
    TcpCommand{0x18, &Send<layout::Block21>},
    TcpCommand{0x19, &Send<layout::Byte>},
    TcpCommand{0x1A, &Send<layout::Block16>},
    TcpCommand{0x1B, &Send<layout::Text40>},
    TcpCommand{0x1C, &Send<layout::TwoU32>},
    TcpCommand{0x1D, &Send<layout::Byte>},
    TcpCommand{0x1F, &Send<layout::BigEndianValue>},
    TcpCommand{0x21, &Send<layout::U16U32>},
    TcpCommand{0x22, &Send<layout::U16U32>},
    TcpCommand{0x23, &Send<layout::U16U32>},
    TcpCommand{0x24, &Send<layout::U16Byte>},
    TcpCommand{0x25, &Send<layout::U16TextNumbers>},
    TcpCommand{0x27, &Send<layout::U16Block8>},
    TcpCommand{0x28, &Send<layout::FourTexts>},
    TcpCommand{0x29, &Send<layout::Block364>},
    TcpCommand{0x2A, &Send<layout::TwoBytes>},
    TcpCommand{0x2E, &Send<layout::TwoBytesU16>},
    TcpCommand{0x31, &Send<layout::ByteThreeBytes>},
    TcpCommand{0x32, &Send<layout::TwoBytes>},
    TcpCommand{0x34, &Send<layout::TwoBytes>},
    TcpCommand{0x37, &Send<layout::ByteShortText>},
    TcpCommand{0x41, &Send<layout::TwoBytesWide>},
    TcpCommand{0x42, &Send<layout::ByteThreeBytesU32>},
    TcpCommand{0x44, &Send<layout::ByteU32>},
    TcpCommand{0x45, &Send<layout::ByteU16Widened>},
    TcpCommand{0x46, &Send<layout::TwoBytes>},
    TcpCommand{0x47, &Send<layout::ByteTwoU16Byte>},
    TcpCommand{0x48, &Send<layout::FourTextsNumbers>},
    TcpCommand{0x49, &Send<layout::ByteValues>},
    TcpCommand{0x51, &Send<layout::TwoBytesThreeU32>},
    TcpCommand{0x52, &Send<layout::ThreeU16>},
    TcpCommand{0x53, &Send<layout::ByteThreeBytesApart>},
    TcpCommand{0x54, &Send<layout::Bare>},
    TcpCommand{0x60, &SetNameProtectedText},
    TcpCommand{0x61, &GetNameProtectedText},
    TcpCommand{0x62, &Send<OwnEncoder<BitListArgs, &EncodeBitList>>},
    TcpCommand{0x63, &Send<OwnEncoder<BitListArgs, &EncodeBitList>>},
    TcpCommand{0x64, &Send<layout::TwoU32>},
    TcpCommand{0x65, &Send<layout::Byte>},
    TcpCommand{0x66, &Send<layout::U32>},
    TcpCommand{0x71, &SetProtectedRecord},
    TcpCommand{0x72, &GetProtectedRecord},
    TcpCommand{0x73, &SetProtectedTable},
    TcpCommand{0x74, &GetProtectedTable},
    TcpCommand{0x00, nullptr},  // closing row
};
// Adding a row without raising kTcpCommandCount, or the reverse, fails to compile.
static_assert(kTable.size() == kTcpCommandCount + 1);

}  // namespace

uint8_t PlainLogin() { return gPlainLogin.load(); }
void SetPlainLogin(uint8_t value) { gPlainLogin.store(value); }

// The span includes the closing row, so code iterating it sees kTcpCommandCount + 1 entries and
// must skip the null handler.
std::span<const TcpCommand> TcpCommandTable() { return kTable; }

// Linear search over every row, comparing 16-bit codes; a code above 0xFF matches no row and
// yields null.
const TcpCommand* FindTcpCommand(uint16_t code) {
    for (const auto& row : kTable)
        if (row.code == code) return &row;
    return nullptr;
}

Result RunTcpCommand(uint16_t code, StreamTransport& stream, TcpArgs& args,
                     const RequestTiming& timing) {
    const TcpCommand* command = FindTcpCommand(code);
    if (!command || !command->handler) return Result::Ok;
    // The narrowing loses nothing: only codes found in the table with a handler reach this line,
    // and every such code fits in a byte.
    return command->handler(uint8_t(code), stream, args, timing);
}

}  // namespace ff::devlib
