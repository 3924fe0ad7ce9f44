#pragma once
// The waits of the TCP session: making the connection, sending a request and
// waiting for its answer. Every wait runs on a StreamTransport or Connection
// and a Clock, so tests drive them on fake time.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "devlib/kst.h"
#include "devlib/result.h"
#include "devlib/stream_transport.h"
#include "devlib/tcp_wire.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace ff::devlib {

// One wait for an answer, and how many of them may time out before the one
// that ends the exchange; negative settings count as 0.
inline uint32_t WaitSlice(const RequestTiming& timing) {
    return timing.timeoutMs > 0 ? uint32_t(timing.timeoutMs) : 0;
}
inline uint32_t AllowedTimeouts(const RequestTiming& timing) {
    return timing.retries > 0 ? uint32_t(timing.retries) : 0;
}

// Makes the connection within one budget of timeoutMs x retries in all,
// sleeping in the wait for what is left of it. Ok, Timeout or SocketFail.
Result ConnectWithin(Connection& connection, Clock& clock, uint32_t address, uint16_t port,
                     const RequestTiming& timing);

// Connects a TCP socket to address:port (network byte order address) as
// ConnectWithin does; on Ok the socket is in blocking mode and stored in
// `out`, which is left empty on failure.
Result TcpConnect(uint32_t address, net::Socket& out, const RequestTiming& timing,
                  uint16_t port = kTcpPort);
Result TcpClose(net::Socket& socket);

// The time one exchange may wait, on the stream's clock. Its waits (for the
// module to take the request, and for its answer) share one budget of
// timeoutMs x (retries + 1): time in which nothing moves uses it up, so a peer
// that never reads, answers to other requests and bytes that never form the
// answer all end in that time. Moving bytes does not use it, yet the whole
// exchange may not outlast the budget plus the time the moved bytes need at
// kSlowestModuleRate, so a peer that drips a byte now and then ends too.
class ExchangeBudget {
public:
    // A module on the slowest link still moves this many bytes per second.
    static constexpr uint64_t kSlowestModuleRate = 16 * 1024;

    ExchangeBudget(Clock& clock, const RequestTiming& timing);

    // How long the next wait may last; 0 once the budget is spent.
    uint32_t WaitLimit() const;
    bool Spent() const { return WaitLimit() == 0; }
    // The time since the clock read `startMs` moved nothing of the exchange.
    void Idle(uint32_t startMs);
    // Bytes of the exchange moved (taken by the module, or answer data).
    void Moved(uint64_t bytes);

private:
    Clock& clock_;
    uint32_t start_;
    uint64_t budget_;
    uint64_t idle_ = 0;
    uint64_t moved_ = 0;
};

// Sends every byte of `request` within the budget. Ok; Timeout once the budget
// is spent with bytes still unsent (the module stopped reading); Refused when
// the peer is gone; UserBreak on a stop; SocketFail when a wait failed.
Result SendWithin(StreamTransport& stream, std::span<const uint8_t> request,
                  ExchangeBudget& budget);

// Sends a request on the session within the exchange's budget. A module that
// does not take it is treated as silent: the wait that follows ends in its
// timeout. Only a stop is reported (UserBreak); other failures show
// themselves as a closed connection or a timeout of the answer wait.
Result SendRequest(StreamTransport& stream, std::span<const uint8_t> request,
                   ExchangeBudget& budget);

// What the answer wait hands each receive to.
class AnswerReader {
public:
    virtual ~AnswerReader() = default;
    // Where the next receive goes; its size is the most it may take.
    virtual std::span<uint8_t> NextBuffer() = 0;
    // Judges what one receive took: the exchange's result, or nothing to
    // keep waiting (an answer to another request, or more of a stream).
    virtual std::optional<Result> Took(std::span<const uint8_t> got) = 0;
    // Whether what the last Took kept waiting for belongs to the answer (a
    // stream's data) rather than being passed over (another request's answer).
    virtual bool Progressed() const { return false; }
};

// A peer may send this much that is passed over, in all, before the exchange
// ends as a bad answer: a stream of junk cannot keep it going.
inline constexpr uint64_t kMaxStrayBytes = 64 * 1024;

// The wait shared by every TCP and extended exchange and the download:
// waits of timeoutMs; the one that follows `retries` earlier timeouts ends it
// with Timeout, and so does a spent budget. Each readable moment takes one
// receive, which the reader judges. More than kMaxStrayBytes passed over is
// Refused; so is a closed connection or failed receive. A failed wait is
// SocketFail, a stop UserBreak.
Result AwaitAnswer(StreamTransport& stream, const RequestTiming& timing, AnswerReader& reader,
                   ExchangeBudget& budget);
Result AwaitAnswer(StreamTransport& stream, const RequestTiming& timing, AnswerReader& reader);

// AwaitAnswer for one answer that must arrive whole in one receive of at most
// response.size() bytes, judged by `check`. `received` (optional) gets the
// accepted answer's length.
using AnswerCheck = std::function<ResponseCheck(std::span<const uint8_t>)>;
Result AwaitFrame(StreamTransport& stream, std::span<uint8_t> response, const RequestTiming& timing,
                  const AnswerCheck& check, ExchangeBudget& budget, size_t* received = nullptr);

// Sends `request` once and waits for the answer to `code`, all within one
// ExchangeBudget. Answers to other codes are passed over. Returns Ok, Refused (refused,
// malformed or closed connection, too many stray bytes), Timeout, SocketFail,
// UserBreak, or the Invalid,
// LengthError or FormatError the module reported.
Result TcpExchange(uint8_t code, StreamTransport& stream, std::span<const uint8_t> request,
                   std::span<uint8_t> response, const RequestTiming& timing,
                   size_t* received = nullptr);

}  // namespace ff::devlib
