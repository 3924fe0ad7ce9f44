#pragma once
// Receiver of a file sent as transfer elements: 8-byte element header (type,
// three zero bytes, big-endian length n), n data bytes, then 4 - n mod 4
// padding bytes (4 when n is a multiple of 4). Type 1 carries file data,
// type 0 ends the transfer, other types are skipped. Bytes may arrive in any
// fragmentation; memory stays bounded by the data limit whatever the
// lengths claim.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ff::sim {

inline constexpr size_t kElementHeadSize = 8;
inline constexpr size_t kElemOffType = 0;
inline constexpr size_t kElemOffLength = 4;  // u32 big-endian
inline constexpr uint8_t kElementData = 1;
inline constexpr uint8_t kElementEnd = 0;

constexpr size_t ElementPadding(uint32_t n) { return 4 - n % 4; }

class ElementParser {
public:
    explicit ElementParser(uint64_t maxData) : maxData_(maxData) {}

    // Takes bytes up to and including the end element; returns how many of
    // `in` it consumed (fewer than in.size() only once Done()).
    size_t Feed(std::span<const uint8_t> in);

    bool Done() const { return phase_ == Phase::Done; }
    // The data elements together claimed more than the limit; their data
    // was discarded, the rest of the stream is still consumed.
    bool OverLimit() const { return overLimit_; }
    size_t Elements() const { return elements_; }
    uint64_t DeclaredBytes() const { return declared_; }
    const std::vector<uint8_t>& Data() const { return data_; }
    std::vector<uint8_t> TakeData() { return std::move(data_); }

private:
    enum class Phase { Head, Body, Padding, Done };
    Phase phase_ = Phase::Head;
    uint64_t maxData_;
    uint8_t head_[kElementHeadSize]{};
    size_t headFill_ = 0;
    uint8_t type_ = 0;
    uint64_t left_ = 0;  // bytes of the current body or padding still to come
    bool overLimit_ = false;
    size_t elements_ = 0;
    uint64_t declared_ = 0;  // sum of the data lengths claimed by type-1 elements
    std::vector<uint8_t> data_;
};

}  // namespace ff::sim
