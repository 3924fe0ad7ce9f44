#pragma once
// Texts hidden on the wire: text zero-filled to 16 bytes XOR MD5(key || nonce).
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace ff::sim {

using Pad = std::array<uint8_t, 16>;

// keyLimit: how many characters of the key take part (15 for the record and
// table commands; all of it for the protected-text commands).
Pad TextPad(const std::string& key, std::span<const uint8_t> nonce,
            size_t keyLimit = std::string::npos);
// Text (at most maxChars characters) zero-filled and padded into 16 bytes.
std::array<uint8_t, 16> ProtectText(const std::string& text, const Pad& pad, size_t maxChars = 15);
// Restores a protected 16-byte field; the text ends at its first zero byte.
std::string RevealText(std::span<const uint8_t> field, const Pad& pad);

}  // namespace ff::sim
