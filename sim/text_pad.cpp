/*
 * Hides short texts by XOR with a 16-byte MD5 pad made from key and nonce; the same pad both hides
 * and reveals them, since XOR undoes itself.
 */
#include "sim/text_pad.h"

#include <algorithm>

#include "platform/md5.h"

namespace ff::sim {

Pad TextPad(const std::string& key, std::span<const uint8_t> nonce, size_t keyLimit) {
    // Only the first keyLimit characters of the key enter the digest; npos takes the whole key.
    const std::string used = key.substr(0, std::min(key.size(), keyLimit));
    return Md5({reinterpret_cast<const uint8_t*>(used.data()), used.size()}, nonce);
}

std::array<uint8_t, 16> ProtectText(const std::string& text, const Pad& pad, size_t maxChars) {
    std::array<uint8_t, 16> f{};
    const size_t n = std::min({text.size(), maxChars, f.size()});
    std::copy_n(text.begin(), n, f.begin());
    for (size_t i = 0; i < f.size(); ++i) f[i] ^= pad[i];
    return f;
}

std::string RevealText(std::span<const uint8_t> field, const Pad& pad) {
    std::string s;
    for (size_t i = 0; i < field.size() && i < pad.size(); ++i) {
        const char c = char(field[i] ^ pad[i]);
        if (c == '\0') break;
        s += c;
    }
    return s;
}

}  // namespace ff::sim
