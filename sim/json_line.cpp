#include "sim/json_line.h"

namespace ff::sim {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Log lines are built for every frame and datagram, so the pieces go
// straight into the line instead of through temporary strings.
void AppendHex(std::string& s, std::span<const uint8_t> bytes) {
    size_t at = s.size();
    s.resize(at + bytes.size() * 2);
    for (uint8_t b : bytes) {
        s[at++] = kDigits[b >> 4];
        s[at++] = kDigits[b & 15];
    }
}

void AppendQuoted(std::string& s, std::string_view text) {
    s += '"';
    // Runs of plain characters go in whole; only what needs escaping is
    // handled a byte at a time.
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        const bool quote = c == '"' || c == '\\';
        const bool control = u < 0x20 || u >= 0x7F;
        if (!quote && !control) continue;
        s.append(text.substr(plain, i - plain));
        plain = i + 1;
        if (quote) {
            s += '\\';
            s += c;
        } else {
            // Names from the wire may hold any byte; keep the line valid JSON.
            const char escaped[] = {'\\', 'u', '0', '0', kDigits[u >> 4], kDigits[u & 15]};
            s.append(escaped, sizeof escaped);
        }
    }
    s.append(text.substr(plain));
    s += '"';
}

}  // namespace

std::string Hex(std::span<const uint8_t> bytes) {
    std::string s;
    AppendHex(s, bytes);
    return s;
}

std::string JsonQuote(std::string_view text) {
    std::string s;
    AppendQuoted(s, text);
    return s;
}

bool JsonLine::Key(std::string_view key) {
    if (!on_) return false;
    if (body_.size() > 1) body_ += ',';
    AppendQuoted(body_, key);
    body_ += ':';
    return true;
}

JsonLine& JsonLine::Str(std::string_view key, std::string_view value) {
    if (!Key(key)) return *this;
    AppendQuoted(body_, value);
    return *this;
}

JsonLine& JsonLine::Num(std::string_view key, int64_t value) {
    if (!Key(key)) return *this;
    body_ += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::Bool(std::string_view key, bool value) {
    if (!Key(key)) return *this;
    body_ += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::HexBytes(std::string_view key, std::span<const uint8_t> bytes) {
    if (!Key(key)) return *this;
    body_ += '"';
    AppendHex(body_, bytes);
    body_ += '"';
    return *this;
}

JsonLine& JsonLine::Raw(std::string_view key, std::string_view json) {
    if (!Key(key)) return *this;
    body_ += json;
    return *this;
}

}  // namespace ff::sim
