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
#include "platform/unique_fd.h"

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
Result TcpConnect(uint32_t address, UniqueFd& out, const RequestTiming& timing,
                  uint16_t port = kTcpPort);
Result TcpClose(UniqueFd& socket);

// Sends a request on the session. A module that stops taking bytes for as
// long as the exchange would wait for its answer is treated as silent: the
// send gives up and the wait that follows ends in its timeout. The outcome is
// not reported; a failed send shows itself as a closed connection or a timeout.
void SendRequest(StreamTransport& stream, std::span<const uint8_t> request,
                 const RequestTiming& timing);

// What the answer wait hands each receive to.
class AnswerReader {
public:
    virtual ~AnswerReader() = default;
    // Where the next receive goes; its size is the most it may take.
    virtual std::span<uint8_t> NextBuffer() = 0;
    // Judges what one receive took: the exchange's result, or nothing to
    // keep waiting (an answer to another request, or more of a stream).
    virtual std::optional<Result> Took(std::span<const uint8_t> got) = 0;
};

// The wait shared by every TCP and extended exchange and the download:
// waits of timeoutMs, counted over the whole exchange; the one that follows
// `retries` earlier timeouts ends it with Timeout. Each readable moment takes
// one receive, which the reader judges; receives that the reader keeps
// waiting after use up no wait. A closed connection or failed receive is
// Refused, a failed wait SocketFail.
Result AwaitAnswer(StreamTransport& stream, const RequestTiming& timing, AnswerReader& reader);

// AwaitAnswer for one answer that must arrive whole in one receive of at most
// response.size() bytes, judged by `check`. `received` (optional) gets the
// accepted answer's length.
using AnswerCheck = std::function<ResponseCheck(std::span<const uint8_t>)>;
Result AwaitFrame(StreamTransport& stream, std::span<uint8_t> response, const RequestTiming& timing,
                  const AnswerCheck& check, size_t* received = nullptr);

// Sends `request` once and waits for the answer to `code`. Answers to other
// codes are skipped without using up a wait. Returns Ok, Refused (refused,
// malformed or closed connection), Timeout, SocketFail, or the Invalid,
// LengthError or FormatError the module reported.
Result TcpExchange(uint8_t code, StreamTransport& stream, std::span<const uint8_t> request,
                   std::span<uint8_t> response, const RequestTiming& timing,
                   size_t* received = nullptr);

}  // namespace ff::devlib
