// Any datagram a module or an attacker sends as a search reply.
#include <cstddef>
#include <cstdint>
#include <span>

#include "devlib/udp_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ff::devlib;
    const std::span<const uint8_t> datagram(data, size);
    DeviceRecord record{};
    if (wire::DecodeSearchReply(datagram, record)) {
        // An accepted reply must have been long enough and addressed to the search.
        if (size < wire::kSearchReplySize || !wire::IsReplyTo(datagram, 1, 0)) __builtin_trap();
        const DeviceRecord known[] = {record};
        if (wire::EncodeSearchRequest(known).size() != 20) __builtin_trap();
    }
    return 0;
}
