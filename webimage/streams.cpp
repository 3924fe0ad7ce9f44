/*
 * Buffers output for a ByteSink. Room and Filled let a source read straight into the buffer,
 * Append and AppendZeros copy bytes in, and Flush hands the filled part to the sink.
 */
#include "webimage/streams.h"

#include <algorithm>
#include <cstring>

namespace ff::webimage {

std::span<uint8_t> BufferedOut::Room() {
    if (used_ == buf_.size() && !Flush()) return {};
    return buf_.subspan(used_);
}

bool BufferedOut::Append(std::span<const uint8_t> data) {
    while (!data.empty()) {
        std::span<uint8_t> room = Room();
        if (room.empty()) return false;
        size_t n = std::min(room.size(), data.size());
        std::memcpy(room.data(), data.data(), n);
        Filled(n);
        data = data.subspan(n);
    }
    return true;
}

bool BufferedOut::AppendZeros(uint64_t n) {
    while (n > 0) {
        std::span<uint8_t> room = Room();
        if (room.empty()) return false;
        size_t k = static_cast<size_t>(std::min<uint64_t>(room.size(), n));
        std::memset(room.data(), 0, k);
        Filled(k);
        n -= k;
    }
    return true;
}

bool BufferedOut::Flush() {
    if (used_ == 0) return true;
    bool ok = sink_.Write(buf_.first(used_));
    // used_ is cleared even when the write fails, so the buffer counts as empty afterwards either
    // way.
    used_ = 0;
    return ok;
}

}  // namespace ff::webimage
