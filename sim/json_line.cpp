#include "sim/json_line.h"

namespace ff::sim {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Log lines are built for every frame and datagram, so the pieces go
// straight into the line instead of through temporary strings.
void AppendHex(std::string& s, std::span<const uint8_t> bytes) {
    s.reserve(s.size() + bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
}

void AppendQuoted(std::string& s, std::string_view text) {
    s += '"';
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            s += '\\';
            s += c;
        } else if (u < 0x20 || u >= 0x7F) {
            // Names from the wire may hold any byte; keep the line valid JSON.
            const char escaped[] = {'\\', 'u', '0', '0', kDigits[u >> 4], kDigits[u & 15]};
            s.append(escaped, sizeof escaped);
        } else {
            s += c;
        }
    }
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

void JsonLine::Key(std::string_view key) {
    if (body_.size() > 1) body_ += ',';
    AppendQuoted(body_, key);
    body_ += ':';
}

JsonLine& JsonLine::Str(std::string_view key, std::string_view value) {
    Key(key);
    AppendQuoted(body_, value);
    return *this;
}

JsonLine& JsonLine::Num(std::string_view key, int64_t value) {
    Key(key);
    body_ += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::Bool(std::string_view key, bool value) {
    Key(key);
    body_ += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::HexBytes(std::string_view key, std::span<const uint8_t> bytes) {
    Key(key);
    body_ += '"';
    AppendHex(body_, bytes);
    body_ += '"';
    return *this;
}

JsonLine& JsonLine::Raw(std::string_view key, std::string_view json) {
    Key(key);
    body_ += json;
    return *this;
}

}  // namespace ff::sim
