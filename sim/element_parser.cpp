/*
 * Consumes a stream of elements, each a fixed-size head holding a type and a big-endian length,
 * followed by a body and padding, fed in pieces of any size. Feed keeps its place across calls in
 * phase_, headFill_ and left_, and returns how many bytes it used. Once the end element's padding
 * is read it stops and leaves the rest unused. Bodies of data elements are collected in data_
 * until their declared total passes maxData_.
 */
#include "sim/element_parser.h"

#include <algorithm>

#include "platform/bytes.h"

namespace ff::sim {

size_t ElementParser::Feed(std::span<const uint8_t> in) {
    size_t used = 0;
    while (used < in.size() && phase_ != Phase::Done) {
        const auto rest = in.subspan(used);
        switch (phase_) {
            case Phase::Head: {
                // A head split across calls is gathered in head_; a short piece only advances
                // headFill_.
                const size_t take = std::min(rest.size(), kElementHeadSize - headFill_);
                std::copy_n(rest.begin(), take, head_ + headFill_);
                headFill_ += take;
                used += take;
                if (headFill_ < kElementHeadSize) break;
                headFill_ = 0;
                ++elements_;
                type_ = head_[kElemOffType];
                const uint32_t n = bytes::GetBe32(std::span<const uint8_t>(head_), kElemOffLength);
                if (type_ == kElementData) {
                    declared_ += n;
                    // Once the declared total exceeds the limit, the collected data is dropped for
                    // good; later data bodies are still consumed but not kept.
                    if (declared_ > maxData_ && !overLimit_) {
                        overLimit_ = true;
                        data_.clear();
                        data_.shrink_to_fit();
                    }
                    // The length is bounded by the upload limit here, so taking
                    // the room at once is safe and spares a large image the
                    // repeated growth and copying.
                    if (!overLimit_) data_.reserve(size_t(declared_));
                }
                left_ = n;
                phase_ = Phase::Body;
                // A zero-length element goes straight to its padding.
                if (left_ == 0) {
                    left_ = ElementPadding(n);
                    phase_ = Phase::Padding;
                }
                break;
            }
            case Phase::Body: {
                const size_t take = size_t(std::min<uint64_t>(rest.size(), left_));
                if (type_ == kElementData && !overLimit_)
                    data_.insert(data_.end(), rest.begin(), rest.begin() + take);
                used += take;
                left_ -= take;
                if (left_ == 0) {
                    // The length is read again from head_, which keeps the current head until the
                    // next one is gathered.
                    const uint32_t n =
                        bytes::GetBe32(std::span<const uint8_t>(head_), kElemOffLength);
                    left_ = ElementPadding(n);
                    phase_ = Phase::Padding;
                }
                break;
            }
            case Phase::Padding: {
                const size_t take = size_t(std::min<uint64_t>(rest.size(), left_));
                used += take;
                left_ -= take;
                // Only the end element's padding leads to Done; every other element returns to
                // reading a head.
                if (left_ == 0) phase_ = type_ == kElementEnd ? Phase::Done : Phase::Head;
                break;
            }
            case Phase::Done:
                break;
        }
    }
    return used;
}

}  // namespace ff::sim
