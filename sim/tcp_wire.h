#pragma once
// TCP frames on port 4900 as the module sees them: the 4-byte head (code,
// flag/status, big-endian count of the bytes after it), the payload length
// each command must carry, and the 'W' frames of the extended commands.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ff::sim {

inline constexpr size_t kTcpHeadSize = 4;
inline constexpr size_t kTcpOffCode = 0;
inline constexpr size_t kTcpOffStatus = 1;  // 1 in requests
inline constexpr size_t kTcpOffCount = 2;   // u16 big-endian
inline constexpr size_t kTcpOffPayload = 4;

inline constexpr uint8_t kExtMark = 0x57;  // 'W'
inline constexpr size_t kExtHeadSize = 16;
inline constexpr size_t kExtResponseSize = 12;
inline constexpr size_t kExtOffFlag = 4;
inline constexpr size_t kExtOffCodeLow = 8;    // u16 big-endian
inline constexpr size_t kExtOffCodeHigh = 10;  // u16 big-endian
inline constexpr size_t kExtOffArg = 12;

inline constexpr uint32_t kExtUpload = 0x80010001u;
inline constexpr uint32_t kExtDownload = 0x80020001u;

inline constexpr uint8_t kTcpGetChallenge = 0x00;
inline constexpr uint8_t kTcpSendCredential = 0x01;
inline constexpr size_t kChallengeSize = 4;
inline constexpr size_t kCredentialSize = 16;

// Status bytes of responses.
inline constexpr uint8_t kTcpRefused = 0x00;
inline constexpr uint8_t kTcpAccepted = 0x01;
inline constexpr uint8_t kTcpInvalid = 0xFB;
inline constexpr uint8_t kTcpLengthError = 0xFE;

// Payload length a request of `code` must carry, given its payload (0x62 and
// 0x63 depend on the count byte). Empty for a code the module does not know.
std::optional<size_t> TcpPayloadLength(uint8_t code, std::span<const uint8_t> payload);
// Every code the module knows, in table order.
std::span<const uint8_t> TcpCodes();

// Request length of an extended command (header included; the upload's
// elements are not counted). Empty for an unknown code.
std::optional<size_t> ExtRequestLength(uint32_t code);
std::span<const uint32_t> ExtCodes();

uint32_t ExtCode(std::span<const uint8_t> head);  // from a 16-byte 'W' header
std::vector<uint8_t> TcpResponse(uint8_t code, uint8_t status,
                                 std::span<const uint8_t> payload = {});
std::array<uint8_t, kExtResponseSize> ExtResponse(uint32_t code, uint8_t status);

}  // namespace ff::sim
