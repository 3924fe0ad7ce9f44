#pragma once
// Byte layouts of the extended ('W') commands that share the TCP session:
// request header, response, the request layout of each command, the transfer
// elements in which files travel, and the parser of a download's stream.
// Everything here is pure.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "devlib/tcp_wire.h"

namespace ff::devlib {

inline constexpr uint8_t kExtMark = 0x57;  // 'W'
inline constexpr size_t kExtHeaderSize = 16;
inline constexpr size_t kExtResponseSize = 12;
inline constexpr size_t kExtOffMark = 0;
inline constexpr size_t kExtOffStatus = 1;
inline constexpr size_t kExtOffCount = 2;
inline constexpr size_t kExtOffVersion = 4;
inline constexpr size_t kExtOffCodeLow = 8;
inline constexpr size_t kExtOffCodeHigh = 10;
inline constexpr size_t kExtOffArgs = 12;

inline constexpr uint32_t kUploadImage = 0x80010001;
inline constexpr uint32_t kDownloadImage = 0x80020001;

// The arguments of an extended command: the bytes the caller's first argument
// supplies, and the second argument as a block in the caller's byte order.
// `b` must hold at least as many bytes as the command reads from it.
struct ExtArgs {
    uint8_t a0 = 0;  // byte at A (offset 12); A's low byte where A is a value
    uint8_t a1 = 0;  // the second selector byte or pointer (offset 13)
    std::span<const uint8_t> b;
    std::string file;  // the two transfers: the file to send or to receive into
};

// A request header of `length` bytes for `code`, zero-filled behind the
// header: the count field says length - 4.
Bytes NewExtRequest(uint32_t code, size_t length);

// The whole request of a non-transfer command, or nothing when the code is not
// one of them or `b` is shorter than the command reads.
std::optional<Bytes> EncodeExtRequest(uint32_t code, const ExtArgs& args);
// How many bytes of `b` the command reads; nothing for an unknown code.
std::optional<size_t> ExtArgumentSize(uint32_t code);
// Every extended command code in table order (the two transfers first).
std::span<const uint32_t> ExtCommandCodes();

// One receive of at most 12 bytes, for an exchange waiting for `code`.
ResponseCheck CheckExtResponse(uint32_t code, std::span<const uint8_t> received);

// ---- transfer elements ----
inline constexpr size_t kElementHeadSize = 8;
inline constexpr size_t kElementOffType = 0;
inline constexpr size_t kElementOffLength = 4;
inline constexpr uint8_t kElementData = 1;
inline constexpr uint8_t kElementEnd = 0;
// Padding is never empty: 1 to 4 zero bytes.
constexpr size_t ElementPadding(uint64_t n) { return 4 - size_t(n % 4); }
// One data element of n bytes followed by the end element.
constexpr uint64_t UploadElementsSize(uint64_t n) {
    return kElementHeadSize + n + ElementPadding(n) + 12;
}
// Writes the element heads, padding and end element around n data bytes that
// already stand at offset kElementHeadSize of `elements` (UploadElementsSize(n) bytes).
void FinishUploadElements(std::span<uint8_t> elements, uint32_t n);
Bytes EncodeUploadElements(std::span<const uint8_t> data);

// The stream a module answers a download with: a 12-byte response, then
// elements up to the end element. The parser says how many bytes it wants
// next (never more than kMaxPiece), so the reader never takes bytes past the end.
class DownloadParser {
public:
    explicit DownloadParser(uint32_t code) : code_(code) {}
    // Large enough that a big image is not held up by the count of receives.
    static constexpr size_t kMaxPiece = 64 * 1024;

    // Bytes to receive next; 0 once finished.
    size_t Wanted() const;
    // Takes bytes (at most Wanted()). Data of file elements is handed to
    // `sink` (a piece of at most kMaxPiece bytes). Returns true while more is wanted.
    template <typename Sink>
    bool Feed(std::span<const uint8_t> bytes, Sink&& sink) {
        while (!bytes.empty() && !done_) {
            const size_t take = std::min(bytes.size(), Wanted());
            const auto piece = bytes.first(take);
            bytes = bytes.subspan(take);
            if (state_ == State::Data) {
                if (type_ == kElementData) sink(piece);
                remaining_ -= take;
                if (remaining_ == 0) EnterPadding();
            } else {
                Collect(piece);
            }
        }
        return !done_;
    }
    bool Finished() const { return done_; }
    // Data bytes the file elements seen so far announce in all.
    uint64_t Announced() const { return announced_; }
    Result Outcome() const { return result_; }

private:
    enum class State { Response, ElementHead, Data, Padding };
    void Collect(std::span<const uint8_t> piece);
    void EnterPadding();
    void Finish(Result result) {
        done_ = true;
        result_ = result;
    }

    uint32_t code_;
    State state_ = State::Response;
    uint8_t head_[kExtResponseSize]{};
    size_t have_ = 0;
    uint8_t type_ = 0;
    uint32_t elementLength_ = 0;
    uint64_t remaining_ = 0;
    uint64_t announced_ = 0;
    bool done_ = false;
    Result result_ = Result::Refused;
};

}  // namespace ff::devlib
