#pragma once
// The request payload of every TCP command. Most commands put plain fields at
// fixed places: their layouts below are field tables (which member, where, in
// which byte order), checked at compile time to lie inside their frame. The
// few that hide texts under a pad or count their own length have encoders of
// their own, and so have the three responses that carry data back.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "devlib/tcp_wire.h"
#include "platform/bytes.h"

namespace ff::devlib {

// ---- caller structures ----
struct ProtectedRecord {
    std::array<uint8_t, 4> bytes{};
    std::array<uint32_t, 5> values{};
    std::array<char, 16> text{};  // at most 15 characters, NUL-terminated
    std::array<uint32_t, 4> moreValues{};
    std::array<uint8_t, 2> tailBytes{};
    std::array<uint8_t, 52> firstBlock{};
    std::array<uint8_t, 52> secondBlock{};
};
inline constexpr size_t kProtectedRecordSize = 164;
inline constexpr size_t kMaxTableEntries = 16;
inline constexpr size_t kTableEntrySize = 20;
struct ProtectedTable {
    std::array<std::array<uint8_t, kTableEntrySize>, kMaxTableEntries> entries{};
    std::array<std::array<char, 16>, kMaxTableEntries> texts{};  // each at most 15 characters
};

// Argument structures of the TCP commands; the comment names the codes that
// take each. Fields marked "out" are written only when the module accepted.
struct NoArgs {};  // 0x0E 0x17 0x54
struct ChallengeArgs {
    Nonce challenge{};
};  // 0x00 (out)
struct CredentialArgs {
    std::array<uint8_t, kCredentialSize> credential{};
};  // 0x01
struct ValueArgs {
    uint32_t value = 0;
};  // 0x02 (low byte sent)
struct ByteArgs {
    uint8_t value = 0;
};  // 0x09 0x0F 0x12 0x13 0x19 0x1D 0x65
struct ProtectedTextArgs {
    std::string text;
    std::string key;
};  // 0x0A 0x11
struct TextArgs {
    std::string text;
};  // 0x10 0x1B (at most 39 characters)
struct Block21Args {
    std::array<uint8_t, 21> block{};
};  // 0x18 (first 4 bytes not sent)
struct Block16Args {
    std::array<uint8_t, 16> block{};
};  // 0x1A
struct TwoU32Args {
    uint32_t first = 0;
    uint32_t second = 0;
};                           // 0x1C 0x64
struct BigEndianValueArgs {  // 0x1F
    uint32_t value = 0;
    uint8_t byte = 0;
    std::vector<uint8_t> bytes;  // at most 16
};
struct U16U32Args {
    uint16_t value16 = 0;
    uint32_t value32 = 0;
};  // 0x21 0x22 0x23
struct U16ByteArgs {
    uint16_t value = 0;
    uint8_t byte = 0;
};                           // 0x24
struct U16TextNumbersArgs {  // 0x25
    uint16_t value = 0;
    std::string text;  // at most 39 characters
    uint16_t first = 0;
    uint16_t second = 0;
};
struct U16Block8Args {
    uint16_t value = 0;
    std::array<uint8_t, 8> block{};
};                      // 0x27
struct FourTextsArgs {  // 0x28 (texts in record order)
    uint8_t byte = 0;
    std::array<std::string, 4> texts;  // each at most 40 characters
};
struct Block364Args {  // 0x29
    std::string text;  // at most 40 characters
    uint32_t value = 0;
    std::array<uint8_t, 320> block{};
};
struct TwoBytesArgs {
    uint8_t first = 0;
    uint8_t second = 0;
};  // 0x2A 0x32 0x34 0x41 0x46
struct TwoBytesU16Args {
    uint8_t first = 0;
    uint8_t second = 0;
    uint16_t value = 0;
};  // 0x2E
struct ByteThreeBytesArgs {
    uint8_t byte = 0;
    std::array<uint8_t, 3> bytes{};
};  // 0x31 0x53
struct ByteShortTextArgs {
    uint8_t byte = 0;
    std::string text;
};                              // 0x37 (15 characters sent)
struct ByteThreeBytesU32Args {  // 0x42
    uint8_t byte = 0;
    std::array<uint8_t, 3> bytes{};
    uint32_t value = 0;
};
struct ByteU32Args {
    uint8_t byte = 0;
    uint32_t value = 0;
};  // 0x44
struct ByteU16Args {
    uint8_t byte = 0;
    uint16_t value = 0;
};                           // 0x45 (sent widened to 32 bits)
struct ByteTwoU16ByteArgs {  // 0x47
    uint8_t byte = 0;
    uint16_t first = 0;
    uint16_t second = 0;
    uint8_t last = 0;
};
struct FourTextsNumbersArgs {  // 0x48
    uint8_t byte = 0;
    uint8_t flag = 0;
    std::array<std::string, 4> texts;  // each: 39 characters are sent
    std::array<uint16_t, 4> numbers{};
};
struct ByteValuesArgs {  // 0x49
    uint8_t byte = 0;
    std::array<uint32_t, 12> values{};
    uint16_t last = 0;
};
struct TwoBytesThreeU32Args {  // 0x51
    uint8_t byte0 = 0;         // sent second
    uint8_t byte4 = 0;         // sent first
    std::array<uint32_t, 3> values{};
};
// 0x52 belongs to the port family, whose commands name a port; this one
// carries none on the wire.
struct PortThreeU16Args {
    uint8_t port = 0;
    std::array<uint16_t, 3> values{};
};
struct NameProtectedTextArgs {
    std::string name;
    std::string text;
    std::string key;
};                             // 0x60
struct NameProtectedTextGet {  // 0x61
    std::string key;
    std::string name;  // out, at most 15 characters
    std::string text;  // out, at most 15 characters
};
struct BitListArgs {
    uint8_t start = 0;
    std::vector<int32_t> values;
};  // 0x62 0x63
struct U32Args {
    uint32_t value = 0;
};  // 0x66
struct ProtectedRecordSet {
    uint8_t index = 0;
    std::string key;
    ProtectedRecord record;
};                           // 0x71
struct ProtectedRecordGet {  // 0x72
    int32_t index = 0;       // 0 reads every record the module has
    std::string key;
    std::span<ProtectedRecord> records;  // caller's storage; never written past its end
    int32_t stored = 0;                  // out: records written from the start of `records`
    int32_t moduleCount = 0;             // out: the count the module reported last
};
struct ProtectedTableSet {
    int32_t count = 0;
    std::string key;
    ProtectedTable table;
};                          // 0x73
struct ProtectedTableGet {  // 0x74
    std::string key;
    ProtectedTable table;  // out: entries and texts below count
    int32_t count = 0;     // out
};

using TcpArgs =
    std::variant<NoArgs, ChallengeArgs, CredentialArgs, ValueArgs, ByteArgs, ProtectedTextArgs,
                 TextArgs, Block21Args, Block16Args, TwoU32Args, BigEndianValueArgs, U16U32Args,
                 U16ByteArgs, U16TextNumbersArgs, U16Block8Args, FourTextsArgs, Block364Args,
                 TwoBytesArgs, TwoBytesU16Args, ByteThreeBytesArgs, ByteShortTextArgs,
                 ByteThreeBytesU32Args, ByteU32Args, ByteU16Args, ByteTwoU16ByteArgs,
                 FourTextsNumbersArgs, ByteValuesArgs, TwoBytesThreeU32Args, PortThreeU16Args,
                 NameProtectedTextArgs, NameProtectedTextGet, BitListArgs, U32Args,
                 ProtectedRecordSet, ProtectedRecordGet, ProtectedTableSet, ProtectedTableGet>;

// Each encoder builds the whole request frame for `code`, or gives nothing
// when the arguments do not fit their fields (the command is then refused
// before anything is sent).
using Encoded = std::optional<Bytes>;

// ---- field tables ----
namespace field {

template <typename>
struct MemberOf;
template <typename C, typename T>
struct MemberOf<T C::*> {
    using Class = C;
    using Type = T;
};

template <typename T>
struct Count : std::integral_constant<size_t, 1> {};
template <typename T, size_t N>
struct Count<std::array<T, N>> : std::integral_constant<size_t, N> {};

enum class Order { Little, Big };

// An integer member, or each element of an array member side by side, `Width`
// bytes apiece: a narrower field takes the low bytes, a wider one the value
// widened with zeros.
template <auto Member, size_t Off, size_t Width, Order Ord = Order::Little>
struct Int {
    using Args = typename MemberOf<decltype(Member)>::Class;
    static constexpr size_t kEnd = Off + Width * Count<typename MemberOf<decltype(Member)>::Type>();
    static bool Fits(const Args&) { return true; }
    static void Put(std::span<uint8_t> f, const Args& a) {
        const auto& v = a.*Member;
        if constexpr (std::is_integral_v<std::remove_cvref_t<decltype(v)>>) {
            PutOne(f, Off, uint32_t(v));
        } else {
            for (size_t i = 0; i < v.size(); ++i) PutOne(f, Off + Width * i, uint32_t(v[i]));
        }
    }
    static void PutOne(std::span<uint8_t> f, size_t off, uint32_t v) {
        if constexpr (Width == 1) bytes::PutU8(f, off, uint8_t(v));
        if constexpr (Width == 2) bytes::PutLe16(f, off, uint16_t(v));
        if constexpr (Width == 4 && Ord == Order::Little) bytes::PutLe32(f, off, v);
        if constexpr (Width == 4 && Ord == Order::Big) bytes::PutBe32(f, off, v);
    }
};
template <auto Member, size_t Off>
using U8 = Int<Member, Off, 1>;
template <auto Member, size_t Off>
using Le16 = Int<Member, Off, 2>;
template <auto Member, size_t Off>
using Le32 = Int<Member, Off, 4>;
template <auto Member, size_t Off>
using Be32 = Int<Member, Off, 4, Order::Big>;

// The bytes of an array member from `From` on, as they are.
template <auto Member, size_t Off, size_t From = 0>
struct Raw {
    using Args = typename MemberOf<decltype(Member)>::Class;
    static constexpr size_t kEnd = Off + Count<typename MemberOf<decltype(Member)>::Type>() - From;
    static bool Fits(const Args&) { return true; }
    static void Put(std::span<uint8_t> f, const Args& a) {
        PutBytes(f, Off, std::span(a.*Member).subspan(From));
    }
};

// What a text longer than its field's characters does to the request.
enum class Overlong { Refuse, Cut };

// Text members, the i-th at the i-th offset (one offset for a single text),
// each at most `Limit` characters.
template <auto Member, size_t Limit, Overlong Long, size_t... Offs>
struct Texts {
    using Args = typename MemberOf<decltype(Member)>::Class;
    static constexpr size_t kEnd = std::max({Offs...}) + Limit;
    static_assert(sizeof...(Offs) == 1 ||
                  sizeof...(Offs) == Count<typename MemberOf<decltype(Member)>::Type>());
    static constexpr size_t kOffs[] = {Offs...};
    static std::string_view At(const Args& a, size_t i) {
        if constexpr (sizeof...(Offs) == 1)
            return a.*Member;
        else
            return (a.*Member)[i];
    }
    static bool Fits(const Args& a) {
        if constexpr (Long == Overlong::Cut) return true;
        for (size_t i = 0; i < sizeof...(Offs); ++i)
            if (!FitsText(At(a, i), Limit)) return false;
        return true;
    }
    static void Put(std::span<uint8_t> f, const Args& a) {
        for (size_t i = 0; i < sizeof...(Offs); ++i) PutText(f, kOffs[i], At(a, i), Limit);
    }
};
template <auto Member, size_t Off, size_t Limit, Overlong Long>
using Text = Texts<Member, Limit, Long, Off>;

// A byte count at `CountOff`, then that many bytes of a vector member, at most `Max`.
template <auto Member, size_t CountOff, size_t Off, size_t Max>
struct Counted {
    using Args = typename MemberOf<decltype(Member)>::Class;
    static constexpr size_t kEnd = std::max(CountOff + 1, Off + Max);
    static bool Fits(const Args& a) { return (a.*Member).size() <= Max; }
    static void Put(std::span<uint8_t> f, const Args& a) {
        bytes::PutU8(f, CountOff, uint8_t((a.*Member).size()));
        PutBytes(f, Off, a.*Member);
    }
};

}  // namespace field

// A request of `Payload` bytes behind the head, built from `Fields` of `A`;
// bytes no field names stay 0.
template <typename A, size_t Payload, typename... Fields>
struct Layout {
    using Args = A;
    static_assert((std::is_same_v<typename Fields::Args, A> && ...));
    static_assert(((Fields::kEnd <= kTcpHeadSize + Payload) && ...));
    static Encoded Encode(uint8_t code, const A& a) {
        if (!(Fields::Fits(a) && ...)) return std::nullopt;
        Bytes f = NewTcpFrame(code, Payload);
        (Fields::Put(f, a), ...);
        return f;
    }
};

// Offsets count from the start of the frame, so payloads begin at 4.
namespace layout {
using namespace field;
using F = FourTextsArgs;
using N = FourTextsNumbersArgs;
using Bare = Layout<NoArgs, 0>;
using ValueLowByte = Layout<ValueArgs, 2, U8<&ValueArgs::value, 4>>;
using Byte = Layout<ByteArgs, 1, U8<&ByteArgs::value, 4>>;
// The text and its terminator must fit the 40-byte field.
using Text40 = Layout<TextArgs, 40, Text<&TextArgs::text, 4, 39, Overlong::Refuse>>;
// The block's first four bytes stay home.
using Block21 = Layout<Block21Args, 17, Raw<&Block21Args::block, 4, 4>>;
using Block16 = Layout<Block16Args, 16, Raw<&Block16Args::block, 4>>;
using TwoU32 = Layout<TwoU32Args, 8, Le32<&TwoU32Args::first, 4>, Le32<&TwoU32Args::second, 8>>;
// The one big-endian value of the set.
using BigEndianValue =
    Layout<BigEndianValueArgs, 22, Be32<&BigEndianValueArgs::value, 4>,
           U8<&BigEndianValueArgs::byte, 8>, Counted<&BigEndianValueArgs::bytes, 9, 10, 16>>;
using U16U32 = Layout<U16U32Args, 6, Le32<&U16U32Args::value32, 4>, Le16<&U16U32Args::value16, 8>>;
using U16Byte = Layout<U16ByteArgs, 3, Le16<&U16ByteArgs::value, 4>, U8<&U16ByteArgs::byte, 6>>;
using U16TextNumbers =
    Layout<U16TextNumbersArgs, 48, Le16<&U16TextNumbersArgs::value, 4>,
           Text<&U16TextNumbersArgs::text, 8, 39, Overlong::Refuse>,
           Le16<&U16TextNumbersArgs::first, 48>, Le16<&U16TextNumbersArgs::second, 50>>;
using U16Block8 =
    Layout<U16Block8Args, 12, Le16<&U16Block8Args::value, 4>, Raw<&U16Block8Args::block, 8>>;
// The module keeps the second and third texts the other way round.
using FourTexts =
    Layout<F, 164, U8<&F::byte, 4>, Texts<&F::texts, 40, Overlong::Refuse, 8, 88, 48, 128>>;
using Block364 = Layout<Block364Args, 364, Text<&Block364Args::text, 4, 40, Overlong::Refuse>,
                        Le32<&Block364Args::value, 44>, Raw<&Block364Args::block, 48>>;
using TwoBytes = Layout<TwoBytesArgs, 2, U8<&TwoBytesArgs::first, 4>, U8<&TwoBytesArgs::second, 5>>;
using TwoBytesWide =
    Layout<TwoBytesArgs, 4, U8<&TwoBytesArgs::first, 4>, U8<&TwoBytesArgs::second, 5>>;
using TwoBytesU16 = Layout<TwoBytesU16Args, 4, U8<&TwoBytesU16Args::first, 4>,
                           U8<&TwoBytesU16Args::second, 5>, Le16<&TwoBytesU16Args::value, 6>>;
using ByteThreeBytes = Layout<ByteThreeBytesArgs, 4, U8<&ByteThreeBytesArgs::byte, 4>,
                              Raw<&ByteThreeBytesArgs::bytes, 5>>;
using ByteThreeBytesApart = Layout<ByteThreeBytesArgs, 8, U8<&ByteThreeBytesArgs::byte, 4>,
                                   Raw<&ByteThreeBytesArgs::bytes, 8>>;
// Fifteen characters at most; the rest of the caller's text stays home.
using ByteShortText = Layout<ByteShortTextArgs, 20, U8<&ByteShortTextArgs::byte, 4>,
                             Text<&ByteShortTextArgs::text, 8, 15, Overlong::Cut>>;
using ByteThreeBytesU32 =
    Layout<ByteThreeBytesU32Args, 8, U8<&ByteThreeBytesU32Args::byte, 4>,
           Raw<&ByteThreeBytesU32Args::bytes, 5>, Le32<&ByteThreeBytesU32Args::value, 8>>;
using ByteU32 = Layout<ByteU32Args, 8, U8<&ByteU32Args::byte, 4>, Le32<&ByteU32Args::value, 8>>;
// A 16-bit value in a 32-bit field: its upper half is 0.
using ByteU16Widened =
    Layout<ByteU16Args, 8, U8<&ByteU16Args::byte, 4>, Le32<&ByteU16Args::value, 8>>;
using ByteTwoU16Byte =
    Layout<ByteTwoU16ByteArgs, 9, U8<&ByteTwoU16ByteArgs::byte, 4>,
           Le16<&ByteTwoU16ByteArgs::first, 8>, Le16<&ByteTwoU16ByteArgs::second, 10>,
           U8<&ByteTwoU16ByteArgs::last, 12>>;
using FourTextsNumbers =
    Layout<N, 172, U8<&N::byte, 4>, U8<&N::flag, 5>,
           Texts<&N::texts, 39, Overlong::Cut, 8, 48, 88, 128>, Le16<&N::numbers, 168>>;
using ByteValues = Layout<ByteValuesArgs, 54, U8<&ByteValuesArgs::byte, 4>,
                          Le32<&ByteValuesArgs::values, 8>, Le16<&ByteValuesArgs::last, 56>>;
using TwoBytesThreeU32 =
    Layout<TwoBytesThreeU32Args, 16, U8<&TwoBytesThreeU32Args::byte4, 4>,
           U8<&TwoBytesThreeU32Args::byte0, 5>, Le32<&TwoBytesThreeU32Args::values, 8>>;
// The port named by the caller is not part of this command's request.
using ThreeU16 = Layout<PortThreeU16Args, 8, Le16<&PortThreeU16Args::values, 4>>;
using U32 = Layout<U32Args, 4, Le32<&U32Args::value, 4>>;
}  // namespace layout

// ---- encoders of their own ----
Encoded EncodeProtectedText(uint8_t code, const ProtectedTextArgs& a, const Nonce& nonce,
                            TextForm form);
Encoded EncodeNameProtectedText(uint8_t code, const NameProtectedTextArgs& a, const Nonce& nonce);
Encoded EncodeBitList(uint8_t code, const BitListArgs& a);
Encoded EncodeProtectedRecord(uint8_t code, const ProtectedRecordSet& a, const Nonce& nonce);
// The index's low byte, in a 4-byte payload.
Encoded EncodeRecordIndex(uint8_t code, int32_t index);
Encoded EncodeProtectedTable(uint8_t code, const ProtectedTableSet& a, const Nonce& nonce);

// ---- response decoders (of accepted responses, head included) ----
inline constexpr size_t kNameTextResponseCapacity = 40;
inline constexpr size_t kRecordResponseCapacity = 2636;
inline constexpr size_t kTableResponseCapacity = 588;
inline constexpr size_t kRecordResponseSize = 176;

struct NameAndText {
    std::string name;
    std::string text;
};
std::optional<NameAndText> DecodeNameProtectedText(std::span<const uint8_t> response,
                                                   std::string_view key);
struct RecordResponse {
    ProtectedRecord record;
    uint8_t moduleCount = 0;
};
std::optional<RecordResponse> DecodeProtectedRecord(std::span<const uint8_t> response,
                                                    std::string_view key);
struct TableResponse {
    ProtectedTable table;
    int32_t count = 0;
};
// A count above 16 has no room in the frame: such a response is malformed.
// `previous` supplies the entries from count on, which the module does not send.
std::optional<TableResponse> DecodeProtectedTable(std::span<const uint8_t> response,
                                                  std::string_view key,
                                                  const ProtectedTable& previous);

}  // namespace ff::devlib
