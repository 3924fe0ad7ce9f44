#pragma once
// Byte streams the packer and combiner copy through. Files are adapted to
// them in one place; tests and fuzz targets hand in memory instead.
#include <cstddef>
#include <cstdint>
#include <span>

namespace ff::webimage {

class ByteSink;

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to buf.size() bytes; 0 at the end, negative on a read error.
    virtual ptrdiff_t Read(std::span<uint8_t> buf) = 0;
    // Up to `count` bytes straight into `sink` without passing through this
    // process, for bytes nobody needs to look at: as Read, or kNoDirectCopy
    // where the two ends cannot do that.
    static constexpr ptrdiff_t kNoDirectCopy = -2;
    virtual ptrdiff_t CopyTo(ByteSink& sink, uint64_t count) {
        (void)sink;
        (void)count;
        return kNoDirectCopy;
    }
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // The whole span or false.
    virtual bool Write(std::span<const uint8_t> data) = 0;
};

// Gathers output in one fixed buffer and hands only full buffers (and the
// rest at Flush) to the sink, so many small files and their zero fill still
// leave in large writes. Sources can read straight into Room().
class BufferedOut {
public:
    BufferedOut(ByteSink& sink, std::span<uint8_t> buffer) : sink_(sink), buf_(buffer) {}

    // Free space at the end of the buffer, after flushing a full one; empty
    // only when that flush failed.
    std::span<uint8_t> Room();
    // Marks n bytes of Room() as filled.
    void Filled(size_t n) {
        used_ += n;
        total_ += n;
    }
    bool Append(std::span<const uint8_t> data);
    bool AppendZeros(uint64_t n);
    bool Flush();
    // Bytes accepted so far, flushed or not.
    uint64_t Total() const { return total_; }
    // Counts bytes that reached the sink around the buffer (after Flush).
    void Bypassed(uint64_t n) { total_ += n; }
    ByteSink& Sink() { return sink_; }

private:
    ByteSink& sink_;
    std::span<uint8_t> buf_;
    size_t used_ = 0;
    uint64_t total_ = 0;
};

}  // namespace ff::webimage
