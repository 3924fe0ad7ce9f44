#include "devlib/tcp_exchange.h"

#include <algorithm>

namespace ff::devlib {

Result ConnectWithin(Connection& connection, Clock& clock, uint32_t address, uint16_t port,
                     const RequestTiming& timing) {
    switch (connection.Begin(address, port)) {
        case Connection::Start::Failed:
            return Result::SocketFail;
        case Connection::Start::Connected:
            return Result::Ok;
        case Connection::Start::InProgress:
            break;
    }
    // One budget for the whole connect; the wait sleeps for what is left of it
    // instead of asking again and again.
    const uint64_t budget = uint64_t(WaitSlice(timing)) * AllowedTimeouts(timing);
    const uint32_t start = clock.NowMs();
    for (;;) {
        const uint64_t spent = ElapsedMs(start, clock.NowMs());
        const uint64_t left = spent >= budget ? 0 : budget - spent;
        switch (connection.WaitDone(uint32_t(std::min<uint64_t>(left, INT32_MAX)))) {
            case Readiness::Failed:
                return Result::SocketFail;
            case Readiness::Ready:
                return connection.Succeeded() ? Result::Ok : Result::SocketFail;
            case Readiness::TimeOver:
                break;
        }
        if (ElapsedMs(start, clock.NowMs()) >= budget) return Result::Timeout;
    }
}

Result TcpConnect(uint32_t address, UniqueFd& out, const RequestTiming& timing, uint16_t port) {
    out.reset();
    SocketConnection connection;
    const Result r = ConnectWithin(connection, SteadyClock(), address, port, timing);
    if (r != Result::Ok) return r;
    UniqueFd fd = connection.Take();
    if (!fd.valid()) return Result::SocketFail;
    out = std::move(fd);
    return Result::Ok;
}

Result TcpClose(UniqueFd& socket) {
    socket.reset();
    return Result::Ok;
}

void SendRequest(StreamTransport& stream, std::span<const uint8_t> request,
                 const RequestTiming& timing) {
    const uint64_t stall = uint64_t(WaitSlice(timing)) * (uint64_t(AllowedTimeouts(timing)) + 1);
    (void)stream.Send(request, uint32_t(std::min<uint64_t>(stall, INT32_MAX)));
}

Result AwaitAnswer(StreamTransport& stream, const RequestTiming& timing, AnswerReader& reader) {
    const uint32_t slice = WaitSlice(timing);
    const uint32_t allowed = AllowedTimeouts(timing);
    uint32_t timeouts = 0;
    for (;;) {
        switch (stream.WaitReadable(slice)) {
            case Readiness::Failed:
                return Result::SocketFail;
            case Readiness::TimeOver:
                if (timeouts++ >= allowed) return Result::Timeout;
                continue;
            case Readiness::Ready:
                break;
        }
        const std::span<uint8_t> buffer = reader.NextBuffer();
        const long n = stream.Receive(buffer);
        if (n <= 0) return Result::Refused;  // closed by the module, or a failed receive
        if (auto verdict = reader.Took(buffer.first(size_t(n)))) return *verdict;
    }
}

namespace {

class FrameReader final : public AnswerReader {
public:
    FrameReader(std::span<uint8_t> response, const AnswerCheck& check, size_t* received)
        : response_(response), check_(check), received_(received) {}
    std::span<uint8_t> NextBuffer() override { return response_; }
    std::optional<Result> Took(std::span<const uint8_t> got) override {
        const ResponseCheck verdict = check_(got);
        if (verdict.skip) return std::nullopt;
        if (received_) *received_ = got.size();
        return verdict.result;
    }

private:
    std::span<uint8_t> response_;
    const AnswerCheck& check_;
    size_t* received_;
};

}  // namespace

Result AwaitFrame(StreamTransport& stream, std::span<uint8_t> response, const RequestTiming& timing,
                  const AnswerCheck& check, size_t* received) {
    FrameReader reader(response, check, received);
    return AwaitAnswer(stream, timing, reader);
}

Result TcpExchange(uint8_t code, StreamTransport& stream, std::span<const uint8_t> request,
                   std::span<uint8_t> response, const RequestTiming& timing, size_t* received) {
    SendRequest(stream, request, timing);
    return AwaitFrame(
        stream, response, timing,
        [code](std::span<const uint8_t> got) { return CheckTcpResponse(code, got); }, received);
}

}  // namespace ff::devlib
