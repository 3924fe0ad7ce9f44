#pragma once
// Byte layouts of the TCP command port: the 4-byte frame head, the status
// byte's meaning, the login messages, the text pad and the request payload of
// every TCP command. Everything here is pure: same bytes in, same bytes out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "devlib/result.h"
#include "platform/md5.h"

namespace ff::devlib {

inline constexpr uint16_t kTcpPort = 4900;

// Frame head: code, status (1 in requests), big-endian count of what follows.
inline constexpr size_t kTcpHeadSize = 4;
inline constexpr size_t kOffCode = 0;
inline constexpr size_t kOffStatus = 1;
inline constexpr size_t kOffCount = 2;
inline constexpr size_t kOffPayload = 4;
inline constexpr uint8_t kRequestMark = 1;
inline constexpr size_t kMaxTcpPayload = 0xFFFF;

inline constexpr uint8_t kGetChallenge = 0x00;
inline constexpr uint8_t kSendCredential = 0x01;
inline constexpr size_t kChallengeSize = 4;
inline constexpr size_t kCredentialSize = 16;
inline constexpr size_t kChallengeResponseCapacity = kTcpHeadSize + kChallengeSize + 4;
inline constexpr size_t kMaxPasswordLength = 15;

using Bytes = std::vector<uint8_t>;
using Nonce = std::array<uint8_t, 4>;

// A zero-filled request frame with its head written: the payload bytes a
// command does not name stay 0.
Bytes NewTcpFrame(uint8_t code, size_t payloadLength);

// The module's status byte as a result. Unlisted values are refusals.
Result MapStatus(uint8_t status);

// What one receive means to an exchange waiting for `code`.
struct ResponseCheck {
    bool skip = false;                // an answer to another request: keep waiting, no timeout used
    Result result = Result::Refused;  // otherwise the exchange's result
};
// The response must echo the code and arrive whole in this one receive.
ResponseCheck CheckTcpResponse(uint8_t code, std::span<const uint8_t> received);

// ---- login ----
Bytes EncodeGetChallenge();
Bytes EncodeSendCredential(std::span<const uint8_t, kCredentialSize> credential);
// The challenge bytes of an accepted GetChallenge response, or nothing when the
// response is too short to hold them.
std::optional<Nonce> DecodeChallenge(std::span<const uint8_t> response);

enum class CredentialForm { Digest, Plain };
struct Credential {
    std::array<uint8_t, kCredentialSize> bytes{};
    CredentialForm form = CredentialForm::Digest;
};
// Modules of the 0x800040xx family take the password itself; every other one
// the MD5 of the password followed by the challenge as received.
CredentialForm CredentialFormFor(uint32_t productCode);
Credential MakeCredential(uint32_t productCode, std::string_view password, const Nonce& challenge);

// ---- protected texts ----
// MD5 of the key's characters followed by the four nonce bytes as they stand
// in the message.
Md5Digest TextPad(std::string_view key, const Nonce& nonce);
// The nonce as the library writes it into a request: a tick count, little-endian.
Nonce NonceFromTicks(uint32_t ticks);
// Most commands hide their texts under the pad of the key's first 15 characters.
inline constexpr size_t kShortKeyLength = 15;
// 0x0A and 0x11 hash key and nonce together from an 80-byte area.
inline constexpr size_t kMaxLongKeyLength = 76;
inline constexpr size_t kProtectedTextSize = 16;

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

// ---- request encoders ----
// Each builds the whole request frame for `code`, or gives nothing when the
// arguments do not fit their fields (the command is then refused before
// anything is sent).
using Encoded = std::optional<Bytes>;
Encoded EncodeBare(uint8_t code, const NoArgs&);
Encoded EncodeValueLowByte(uint8_t code, const ValueArgs& a);
Encoded EncodeByte(uint8_t code, const ByteArgs& a);
// 0x0A always hides the new text; 0x11 writes it plainly over the digest when
// the last login was a plain one.
enum class TextForm { Digest, Plain };
Encoded EncodeProtectedText(uint8_t code, const ProtectedTextArgs& a, const Nonce& nonce,
                            TextForm form);
Encoded EncodeText40(uint8_t code, const TextArgs& a);
Encoded EncodeBlock21(uint8_t code, const Block21Args& a);
Encoded EncodeBlock16(uint8_t code, const Block16Args& a);
Encoded EncodeTwoU32(uint8_t code, const TwoU32Args& a);
Encoded EncodeBigEndianValue(uint8_t code, const BigEndianValueArgs& a);
Encoded EncodeU16U32(uint8_t code, const U16U32Args& a);
Encoded EncodeU16Byte(uint8_t code, const U16ByteArgs& a);
Encoded EncodeU16TextNumbers(uint8_t code, const U16TextNumbersArgs& a);
Encoded EncodeU16Block8(uint8_t code, const U16Block8Args& a);
Encoded EncodeFourTexts(uint8_t code, const FourTextsArgs& a);
Encoded EncodeBlock364(uint8_t code, const Block364Args& a);
Encoded EncodeTwoBytes(uint8_t code, const TwoBytesArgs& a);      // 2-byte payload
Encoded EncodeTwoBytesWide(uint8_t code, const TwoBytesArgs& a);  // 4-byte payload (0x41)
Encoded EncodeTwoBytesU16(uint8_t code, const TwoBytesU16Args& a);
Encoded EncodeByteThreeBytes(uint8_t code, const ByteThreeBytesArgs& a);       // bytes at 5 (0x31)
Encoded EncodeByteThreeBytesApart(uint8_t code, const ByteThreeBytesArgs& a);  // bytes at 8 (0x53)
Encoded EncodeByteShortText(uint8_t code, const ByteShortTextArgs& a);
Encoded EncodeByteThreeBytesU32(uint8_t code, const ByteThreeBytesU32Args& a);
Encoded EncodeByteU32(uint8_t code, const ByteU32Args& a);
Encoded EncodeByteU16Widened(uint8_t code, const ByteU16Args& a);
Encoded EncodeByteTwoU16Byte(uint8_t code, const ByteTwoU16ByteArgs& a);
Encoded EncodeFourTextsNumbers(uint8_t code, const FourTextsNumbersArgs& a);
Encoded EncodeByteValues(uint8_t code, const ByteValuesArgs& a);
Encoded EncodeTwoBytesThreeU32(uint8_t code, const TwoBytesThreeU32Args& a);
Encoded EncodeThreeU16(uint8_t code, const PortThreeU16Args& a);
Encoded EncodeNameProtectedText(uint8_t code, const NameProtectedTextArgs& a, const Nonce& nonce);
Encoded EncodeBitList(uint8_t code, const BitListArgs& a);
Encoded EncodeU32(uint8_t code, const U32Args& a);
Encoded EncodeProtectedRecord(uint8_t code, const ProtectedRecordSet& a, const Nonce& nonce);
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
