// Any datagram to the simulated modules: answered or ignored, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/json_line.h"
#include "sim/udp_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The three identities are built once, in a static, and shared by all inputs. Each input still
    // gets a fresh peer and fault state.
    static const auto modules = [] {
        ff::sim::IdentityPlan plan;
        plan.count = 3;
        plan.firstIp = 0x0100007F;
        return ff::sim::MakeIdentities(plan);
    }();
    ff::sim::UdpFaults faults;
    faults.dropPercent = 10;
    ff::sim::UdpPeer peer(modules, faults, 32, 256);
    const std::span<const uint8_t> d(data, size);
    auto answer = peer.Answer(d);
    for (const auto& r : answer.replies) {
        const auto* shape =
            ff::sim::FindUdpCommand(r.bytes.empty() ? 0 : uint8_t(r.bytes[0] & 0x7F));
        if (shape && r.bytes.size() != shape->replySize) __builtin_trap();
    }
    ff::sim::JsonLine line;
    // The description must cope with the raw datagram whether it was answered or ignored.
    ff::sim::DescribeDatagram(d, line);
    return 0;
}
