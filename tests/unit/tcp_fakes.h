#pragma once
// A scripted TCP session on fake time: a stream whose module end is a queue of
// timed byte pieces (and possibly an end), and a connection attempt that
// completes, fails or never ends. Waiting moves the clock, nothing sleeps.
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "devlib/stream_transport.h"
#include "udp_fakes.h"

namespace ff::testing_tcp {

using testing_udp::FakeClock;

class FakeStream final : public devlib::StreamTransport {
public:
    explicit FakeStream(FakeClock& clock) : clock_(clock) {}

    // Called with every request sent; may Answer() it.
    std::function<void(const std::vector<uint8_t>&)> onSend;
    std::vector<std::vector<uint8_t>> sent;
    // A module that stops reading: no send takes a byte, every wait for room
    // lasts its whole limit.
    bool stallSends = false;
    bool failWaits = false;
    // The process is asked to stop at this time: every wait from then on
    // ends Stopped.
    std::optional<uint32_t> stopAt;
    int waits = 0;

    // Bytes the module sends delayMs after now; each piece is taken by
    // receives as they ask, a piece never joined with the next.
    void Answer(std::vector<uint8_t> bytes, uint32_t delayMs = 0) {
        pieces_.push_back({std::move(bytes), clock_.now + delayMs, false});
    }
    // The module closes the connection delayMs after now.
    void Close(uint32_t delayMs = 0) { pieces_.push_back({{}, clock_.now + delayMs, true}); }

    long SendSome(std::span<const uint8_t> bytes) override {
        if (stallSends) return 0;
        sent.emplace_back(bytes.begin(), bytes.end());
        if (onSend) onSend(sent.back());
        return long(bytes.size());
    }

    devlib::Readiness WaitWritable(uint32_t timeoutMs) override {
        ++waits;
        if (failWaits) return devlib::Readiness::Failed;
        if (StopWithin(timeoutMs)) return devlib::Readiness::Stopped;
        if (!stallSends) return devlib::Readiness::Ready;
        clock_.now += timeoutMs;
        return devlib::Readiness::TimeOver;
    }

    ff::Clock& clock() override { return clock_; }

    devlib::Readiness WaitReadable(uint32_t timeoutMs) override {
        ++waits;
        if (failWaits) return devlib::Readiness::Failed;
        if (!pieces_.empty()) {
            const uint32_t until = pieces_.front().readyAt - clock_.now;
            if (stopAt && int32_t(*stopAt - clock_.now) <= int32_t(until) && StopWithin(until))
                return devlib::Readiness::Stopped;
            if (int32_t(until) <= 0) return devlib::Readiness::Ready;
            if (until <= timeoutMs) {
                clock_.now += until;
                return devlib::Readiness::Ready;
            }
        }
        if (StopWithin(timeoutMs)) return devlib::Readiness::Stopped;
        clock_.now += timeoutMs;
        return devlib::Readiness::TimeOver;
    }

    long Receive(std::span<uint8_t> buffer) override {
        if (pieces_.empty() || int32_t(pieces_.front().readyAt - clock_.now) > 0) return -1;
        Piece& p = pieces_.front();
        if (p.end) return 0;
        const size_t n = std::min(buffer.size(), p.bytes.size());
        std::memcpy(buffer.data(), p.bytes.data(), n);
        p.bytes.erase(p.bytes.begin(), p.bytes.begin() + ptrdiff_t(n));
        if (p.bytes.empty()) pieces_.pop_front();
        return long(n);
    }

private:
    // Whether the stop comes within timeoutMs; if so the clock moves to it.
    bool StopWithin(uint32_t timeoutMs) {
        if (!stopAt) return false;
        const uint32_t until = *stopAt - clock_.now;
        if (int32_t(until) > 0 && until > timeoutMs) return false;
        if (int32_t(until) > 0) clock_.now += until;
        return true;
    }

    struct Piece {
        std::vector<uint8_t> bytes;
        uint32_t readyAt;
        bool end;
    };
    FakeClock& clock_;
    std::deque<Piece> pieces_;
};

class FakeConnection final : public devlib::Connection {
public:
    explicit FakeConnection(FakeClock& clock) : clock_(clock) {}

    Start start = Start::InProgress;
    std::optional<uint32_t> doneAfterMs;  // nothing: the attempt never ends
    bool succeeds = true;
    bool failWait = false;
    int waits = 0;

    Start Begin(uint32_t, uint16_t) override {
        begunAt_ = clock_.now;
        return start;
    }
    devlib::Readiness WaitDone(uint32_t timeoutMs) override {
        ++waits;
        if (failWait) return devlib::Readiness::Failed;
        if (doneAfterMs) {
            const uint32_t until = begunAt_ + *doneAfterMs - clock_.now;
            if (int32_t(until) <= 0 || until <= timeoutMs) {
                if (int32_t(until) > 0) clock_.now += until;
                return devlib::Readiness::Ready;
            }
        }
        clock_.now += timeoutMs;
        return devlib::Readiness::TimeOver;
    }
    bool Succeeded() override { return succeeds; }

private:
    FakeClock& clock_;
    uint32_t begunAt_ = 0;
};

}  // namespace ff::testing_tcp
