#pragma once
// A scripted network for the UDP waiting loops: a clock that only moves when
// the code under test waits, and a transport whose "modules" answer each
// request through a callback.
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "devlib/device_table.h"
#include "devlib/result.h"
#include "devlib/udp_transport.h"
#include "devlib/udp_wire.h"

namespace ff::testing_udp {

using devlib::Arrival;

class FakeClock final : public ff::Clock {
public:
    // Starts just before the counter wraps so every wait crosses zero.
    uint32_t now = 0xFFFFFF00u;
    uint32_t NowMs() override { return now; }
};

struct Sent {
    uint32_t address;
    uint16_t port;
    std::vector<uint8_t> bytes;
};

class FakeTransport final : public devlib::UdpTransport {
public:
    explicit FakeTransport(FakeClock& clock) : clock_(clock) {}

    // Called for every request sent; may Queue() replies.
    std::function<void(const Sent&)> onSend;
    devlib::Result sendResult = devlib::Result::Ok;
    std::vector<Sent> sent;
    int waits = 0;
    // The process is asked to stop at this time: waits from then on end Stopped.
    std::optional<uint32_t> stopAt;

    void Queue(std::vector<uint8_t> datagram, uint32_t from, uint32_t local = 0x0100007F,
               uint32_t delayMs = 0) {
        queue_.push_back({std::move(datagram), from, local, clock_.now + delayMs});
    }

    devlib::Result SendToAll(uint32_t address, uint16_t port, std::span<const uint8_t> d) override {
        sent.push_back({address, port, {d.begin(), d.end()}});
        if (onSend) onSend(sent.back());
        return sendResult;
    }

    devlib::Result PollReceive(std::span<uint8_t> buffer, Arrival& out) override {
        out = Arrival{};
        if (queue_.empty() || int32_t(queue_.front().readyAt - clock_.now) > 0)
            return devlib::Result::Ok;
        Pending p = std::move(queue_.front());
        queue_.pop_front();
        if (p.bytes.size() > devlib::wire::kMaxDatagram) return devlib::Result::Ok;
        out.length = std::min(p.bytes.size(), buffer.size());
        std::memcpy(buffer.data(), p.bytes.data(), out.length);
        out.from = p.from;
        out.localAddress = p.local;
        return devlib::Result::Ok;
    }

    devlib::Readiness WaitReadable(uint32_t timeoutMs) override {
        ++waits;
        if (stopAt) {
            const uint32_t until = *stopAt - clock_.now;
            if (int32_t(until) <= 0) return devlib::Readiness::Stopped;
            const bool sooner = queue_.empty() || int32_t(queue_.front().readyAt - *stopAt) > 0;
            if (until <= timeoutMs && sooner) {
                clock_.now += until;
                return devlib::Readiness::Stopped;
            }
        }
        if (!queue_.empty()) {
            const uint32_t until = queue_.front().readyAt - clock_.now;
            if (int32_t(until) <= 0) return devlib::Readiness::Ready;
            if (until <= timeoutMs) {
                clock_.now += until;
                return devlib::Readiness::Ready;
            }
        }
        clock_.now += timeoutMs;
        return devlib::Readiness::TimeOver;
    }

private:
    struct Pending {
        std::vector<uint8_t> bytes;
        uint32_t from, local, readyAt;
    };
    FakeClock& clock_;
    std::deque<Pending> queue_;
};

// A 24-byte search reply from a module with the given identity.
inline std::vector<uint8_t> SearchReply(uint32_t product, uint16_t model, uint8_t macLast,
                                        uint32_t ip, uint8_t status = 0, uint32_t tag = 0) {
    std::vector<uint8_t> b(24);
    b[0] = 0x81;
    b[1] = status;
    b[2] = 0;
    b[3] = 24;
    std::memcpy(&b[4], &tag, 4);
    std::memcpy(&b[8], &product, 4);
    std::memcpy(&b[12], &model, 2);
    const uint8_t mac[6] = {0x00, 0x90, 0xe8, 0x00, 0x00, macLast};
    std::memcpy(&b[14], mac, 6);
    std::memcpy(&b[20], &ip, 4);
    return b;
}

}  // namespace ff::testing_udp
