#pragma once
// The TCP command port's framing: the 4-byte frame head, the status byte's
// meaning, the login messages, the text pad and the text and byte fields the
// command layouts (devlib/tcp_layouts.h) are made of. Everything here is pure:
// same bytes in, same bytes out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// 0x0A always hides the new text; 0x11 writes it plainly over the digest when
// the last login was a plain one.
enum class TextForm { Digest, Plain };

// A text hidden in a 16-byte field: zero-filled to 16, XOR the pad.
void PutProtected(std::span<uint8_t> frame, size_t off, std::string_view text,
                  const Md5Digest& pad);
// At most 15 characters back from under the pad, up to the first NUL.
std::string GetProtected(std::span<const uint8_t> frame, size_t off, const Md5Digest& pad);
// The key's characters that make the pad of most commands.
std::string_view ShortKey(std::string_view key);

// ---- plain fields ----
// The characters of a C-style text: up to its first NUL.
std::string_view UpToNul(std::string_view s);
bool FitsText(std::string_view text, size_t limit);
// Copies at most `limit` characters of text into the frame; the rest of the
// field stays as it is (zero in a fresh frame).
void PutText(std::span<uint8_t> frame, size_t off, std::string_view text, size_t limit);
// At most 15 characters, up to the first NUL.
std::string GetText15(std::span<const uint8_t> frame, size_t off);
void PutBytes(std::span<uint8_t> frame, size_t off, std::span<const uint8_t> src);
Nonce NonceAt(std::span<const uint8_t> frame, size_t off);

}  // namespace ff::devlib
