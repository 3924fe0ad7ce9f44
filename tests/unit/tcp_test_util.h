#pragma once
// Helpers shared by the TCP and extended channel tests.
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tcptest {

// "01 02 0a" -> bytes. Spaces separate bytes; '|' may separate groups.
inline std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        if (token == "|") continue;
        out.push_back(uint8_t(std::stoul(token, nullptr, 16)));
    }
    return out;
}

// A frame of `size` zero bytes with the listed fields written over it: the
// way the wire layouts are described, field by field at their offsets.
struct Field {
    size_t offset;
    std::string hex;
};
inline std::vector<uint8_t> Frame(size_t size, const std::vector<Field>& fields) {
    std::vector<uint8_t> f(size, 0);
    for (const auto& field : fields) {
        auto b = Hex(field.hex);
        for (size_t i = 0; i < b.size(); ++i) f.at(field.offset + i) = b[i];
    }
    return f;
}

inline std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

inline std::string ToHex(const std::vector<uint8_t>& b) {
    std::string s;
    char buf[4];
    for (uint8_t x : b) {
        std::snprintf(buf, sizeof buf, "%02x ", x);
        s += buf;
    }
    return s;
}

}  // namespace tcptest
