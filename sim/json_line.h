#pragma once
// One JSON object per line, built field by field. The log is read by tests
// and by people; raw bytes travel as lowercase hex.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ff::sim {

std::string Hex(std::span<const uint8_t> bytes);

class JsonLine {
public:
    // A line that is off takes its fields and builds nothing: a simulator
    // without a log pays no formatting per frame and datagram.
    explicit JsonLine(bool on = true) : on_(on) {}
    bool on() const { return on_; }
    JsonLine& Str(std::string_view key, std::string_view value);
    JsonLine& Num(std::string_view key, int64_t value);
    JsonLine& Bool(std::string_view key, bool value);
    JsonLine& HexBytes(std::string_view key, std::span<const uint8_t> bytes);
    // A value that is already JSON (an array or object built elsewhere).
    JsonLine& Raw(std::string_view key, std::string_view json);
    std::string Text() const { return body_ + "}"; }

private:
    // False when the line is off.
    bool Key(std::string_view key);
    bool on_;
    std::string body_ = "{";
};

std::string JsonQuote(std::string_view text);

}  // namespace ff::sim
