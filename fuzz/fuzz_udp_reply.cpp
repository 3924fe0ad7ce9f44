// Any reply datagram to any of the UDP commands, through the real handler:
// the first input byte picks the command, the rest is what the module sends
// to every request until it falls silent.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devlib/udp_commands.h"

namespace {

using namespace ff::devlib;

// ScriptedModule acts as transport and clock at once. A send arms one reply, the next poll
// delivers it, and a wait with nothing pending moves time on by the whole timeout, so the
// handler's retries run out.
class ScriptedModule final : public UdpTransport, public Clock {
public:
    std::vector<uint8_t> reply;
    int answersLeft = 4;
    bool pending = false;
    // The clock starts 16 ms below the 32-bit wrap, so the timeouts carry it past zero and
    // elapsed-time sums are tested across the wraparound.
    uint32_t now = 0xFFFFFFF0u;

    Result SendToAll(uint32_t, uint16_t, std::span<const uint8_t>) override {
        // The post-decrement means only the first four sends arm a reply. Later sends leave the
        // module silent.
        pending = answersLeft-- > 0;
        return Result::Ok;
    }
    Result PollReceive(std::span<uint8_t> buffer, Arrival& out) override {
        out = Arrival{};
        if (!pending) return Result::Ok;
        pending = false;
        // An empty or oversized reply arrives as a zero-length arrival, and its pending flag is
        // used up all the same.
        if (reply.empty() || reply.size() > wire::kMaxDatagram) return Result::Ok;
        // A reply larger than the handler's buffer is cut to the buffer's size.
        out.length = std::min(reply.size(), buffer.size());
        std::memcpy(buffer.data(), reply.data(), out.length);
        out.from = 1;
        return Result::Ok;
    }
    Readiness WaitReadable(uint32_t timeoutMs) override {
        if (pending) return Readiness::Ready;
        now += timeoutMs;
        return Readiness::TimeOver;
    }
    uint32_t NowMs() override { return now; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const auto table = UdpCommandTable();
    // The first byte, modulo the table size, picks the command. Its high bit also decides whether
    // the reply header is patched.
    const UdpCommand& command = table[data[0] % table.size()];
    ScriptedModule module;
    module.reply.assign(data + 1, data + size);
    // Make most inputs acceptable replies so the decoders get exercised.
    if (module.reply.size() >= 8 && (data[0] & 0x80) == 0) {
        // The reply bit is set on the command code, and bytes 1 and 4 to 7 are zeroed. These are
        // the header bytes that are forced so the reply is accepted.
        module.reply[0] = uint8_t(command.code | 0x80);
        module.reply[1] = 0;
        std::memset(&module.reply[4], 0, 4);
    }

    // The buffers are static, so they are not allocated again for each input. Both are zeroed on
    // each call, so nothing from one input is left for the next.
    alignas(16) static std::array<uint8_t, 1 << 14> in, out;
    static std::array<wire::ListEntry, 300> entries;
    static std::array<wire::ListEntryValues, 300> entries38;
    in.fill(0);
    out.fill(0);
    DeviceRecord record{};
    record.flags = KST_DEVICE_FLAG_ADDRESSED;
    const void* input = in.data();
    void* output = out.data();
    switch (command.code) {
        case 20:
        case 29:
        case 38: {
            // 300 entries are asked for, more than a reply can hold, so the list code's bound on
            // entries is exercised.
            const uint16_t wanted = uint16_t(entries.size());  // more than one reply can hold
            std::memcpy(in.data(), &wanted, sizeof wanted);
            if (command.code == 38) {
                // The list header put into the output buffer points at the static entry array,
                // which the handler fills.
                const ListOutValues list{0, entries38.data()};
                std::memcpy(out.data(), &list, sizeof list);
            } else {
                const ListOut list{0, entries.data()};
                std::memcpy(out.data(), &list, sizeof list);
            }
            break;
        }
        case 1:
            // Command 1 is given its input in the same buffer it writes its output to.
            input = output;
            break;
        case 31: {
            wire::BlockRead b;
            // A length of 255 goes past the data field, so the handler's clamp is exercised.
            b.length = 255;  // beyond the data field: must be clamped
            std::memcpy(in.data(), &b, sizeof b);
            break;
        }
        case 98:
        case 99: {
            const wire::BitRange range{0, 255};
            std::memcpy(in.data(), &range, sizeof range);
            break;
        }
        default:
            break;
    }
    UdpCall call{module, module, 1, kModulePort, record, input, output, RequestTiming{10, 2}};
    RunUdpCommand(command.code, call);
    return 0;
}
