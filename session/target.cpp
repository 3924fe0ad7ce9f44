/*
 * Turns target text into a dotted-quad address and tests an address against a handed-in interface
 * table; both are pure functions.
 */
#include "session/target.h"

#include <array>
#include <cstring>

namespace ff::session {

std::optional<uint32_t> ParseDottedQuad(std::string_view text) {
    std::array<uint8_t, 4> parts{};
    size_t pos = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        unsigned value = 0;
        size_t digits = 0;
        // Reading stops after four digits, so an over-long part like "0001" is refused below
        // rather than read on; leading zeros within three digits, as in "010", are accepted.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
        parts[i] = static_cast<uint8_t>(value);
    }
    if (pos != text.size()) return std::nullopt;
    // Network byte order: the first part in the lowest-addressed byte.
    uint32_t address = 0;
    std::memcpy(&address, parts.data(), parts.size());
    return address;
}

bool OnHostSubnet(uint32_t address, std::span<const InterfaceAddress> interfaces) {
    for (const InterfaceAddress& i : interfaces)
        if (i.up && i.mask != 0 && (i.address & i.mask) == (address & i.mask)) return true;
    return false;
}

}  // namespace ff::session
