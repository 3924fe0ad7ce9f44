/*
 * Runs the timed steps of a TCP session on top of StreamTransport, Connection and Clock.
 * ConnectWithin spends one fixed budget waiting for a connect to finish. For an exchange,
 * TcpExchange creates one ExchangeBudget and runs the send and then the answer wait on it.
 * SendWithin and AwaitAnswer charge time without progress to Idle and moved bytes to Moved, and
 * bound every wait by WaitLimit. A FrameReader judges each receive with the code's response check
 * and passes over answers to other codes.
 */
#include "devlib/tcp_exchange.h"

#include <algorithm>

namespace ff::devlib {

Result ConnectWithin(Connection& connection, Clock& clock, uint32_t address, uint16_t port,
                     const RequestTiming& timing) {
    // A connect that completes or fails at once returns without reading the clock.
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
        // left is clamped to INT32_MAX before narrowing, so a huge budget does not wrap into a
        // short wait.
        switch (connection.WaitDone(uint32_t(std::min<uint64_t>(left, INT32_MAX)))) {
            case Readiness::Failed:
                return Result::SocketFail;
            case Readiness::Stopped:
                return Result::UserBreak;
            case Readiness::Ready:
                return connection.Succeeded() ? Result::Ok : Result::SocketFail;
            case Readiness::TimeOver:
                break;
        }
        // A TimeOver that comes before the budget is spent just loops and waits for the remainder.
        if (ElapsedMs(start, clock.NowMs()) >= budget) return Result::Timeout;
    }
}

Result TcpConnect(uint32_t address, net::Socket& out, const RequestTiming& timing, uint16_t port) {
    // Emptied first, so every failing return leaves out empty.
    out.reset();
    SocketConnection connection;
    const Result r = ConnectWithin(connection, SteadyClock(), address, port, timing);
    if (r != Result::Ok) return r;
    net::Socket fd = connection.Take();
    // A connection that reported success but yields no valid socket still ends as SocketFail.
    if (!fd.valid()) return Result::SocketFail;
    out = std::move(fd);
    return Result::Ok;
}

Result TcpClose(net::Socket& socket) {
    socket.reset();
    return Result::Ok;
}

ExchangeBudget::ExchangeBudget(Clock& clock, const RequestTiming& timing)
    : clock_(clock),
      start_(clock.NowMs()),
      budget_(uint64_t(WaitSlice(timing)) * (uint64_t(AllowedTimeouts(timing)) + 1)) {}

uint32_t ExchangeBudget::WaitLimit() const {
    const uint64_t idleLeft = idle_ >= budget_ ? 0 : budget_ - idle_;
    // Each moved byte stretches the overall cap by its time at kSlowestModuleRate, so 32768 bytes
    // add 2000 ms.
    const uint64_t cap = budget_ + moved_ * 1000 / kSlowestModuleRate;
    const uint64_t elapsed = ElapsedMs(start_, clock_.NowMs());
    const uint64_t capLeft = elapsed >= cap ? 0 : cap - elapsed;
    // For example, take a 2000 ms budget with 500 ms idle, 16384 bytes moved and 2600 ms elapsed.
    // idleLeft is 1500 and the cap is 3000, so capLeft is 400 and the next wait may last 400 ms.
    return uint32_t(std::min<uint64_t>({idleLeft, capLeft, INT32_MAX}));
}

// startMs must be a reading of this budget's clock; the whole span from it to now is added.
void ExchangeBudget::Idle(uint32_t startMs) { idle_ += ElapsedMs(startMs, clock_.NowMs()); }

void ExchangeBudget::Moved(uint64_t bytes) { moved_ += bytes; }

Result SendWithin(StreamTransport& stream, std::span<const uint8_t> request,
                  ExchangeBudget& budget) {
    Clock& clock = stream.clock();
    // A wait that ended in room counts as idle only when the send after it
    // still moves nothing.
    std::optional<uint32_t> readyWaitStart;
    while (!request.empty()) {
        const long n = stream.SendSome(request);
        // A negative count means the peer is gone; SendRequest drops this result, and the answer
        // wait then meets the closed connection.
        if (n < 0) return Result::Refused;
        if (n > 0) {
            budget.Moved(uint64_t(n));
            // min keeps subspan in range even if SendSome reports more than it was given.
            request = request.subspan(std::min(request.size(), size_t(n)));
            readyWaitStart.reset();
            continue;
        }
        // A wait that ended Ready is charged as idle only now, once the send after it has moved
        // nothing.
        if (readyWaitStart) budget.Idle(*readyWaitStart);
        readyWaitStart.reset();
        // Checked before every wait, so a spent budget ends the send with bytes still unsent.
        if (budget.Spent()) return Result::Timeout;
        const uint32_t waitStart = clock.NowMs();
        switch (stream.WaitWritable(budget.WaitLimit())) {
            case Readiness::Failed:
                return Result::SocketFail;
            case Readiness::Stopped:
                return Result::UserBreak;
            case Readiness::TimeOver:
                budget.Idle(waitStart);
                break;
            case Readiness::Ready:
                readyWaitStart = waitStart;
                break;
        }
    }
    return Result::Ok;
}

Result SendRequest(StreamTransport& stream, std::span<const uint8_t> request,
                   ExchangeBudget& budget) {
    // A module may answer and close before it took everything (refusing an
    // upload early): its answer is still read, so a failed send is not the result.
    const Result sent = SendWithin(stream, request, budget);
    return sent == Result::UserBreak ? sent : Result::Ok;
}

Result AwaitAnswer(StreamTransport& stream, const RequestTiming& timing, AnswerReader& reader,
                   ExchangeBudget& budget) {
    Clock& clock = stream.clock();
    const uint32_t slice = WaitSlice(timing);
    const uint32_t allowed = AllowedTimeouts(timing);
    uint32_t timeouts = 0;
    uint64_t stray = 0;
    for (;;) {
        const uint32_t waitStart = clock.NowMs();
        // Each wait is the smaller of one slice and what the budget still allows.
        const uint32_t limit = std::min(slice, budget.WaitLimit());
        switch (stream.WaitReadable(limit)) {
            case Readiness::Failed:
                return Result::SocketFail;
            case Readiness::Stopped:
                return Result::UserBreak;
            // timeouts is compared before it is incremented: with retries 2, the first two
            // TimeOvers continue and the third returns Timeout.
            case Readiness::TimeOver:
                budget.Idle(waitStart);
                // A wait the budget cut short was the last one.
                if (timeouts++ >= allowed || limit < slice) return Result::Timeout;
                continue;
            case Readiness::Ready:
                break;
        }
        // The reader chooses the buffer; FrameReader hands over its whole response each time, so
        // every receive is judged on its own.
        const std::span<uint8_t> buffer = reader.NextBuffer();
        const long n = stream.Receive(buffer);
        if (n <= 0) return Result::Refused;  // closed by the module, or a failed receive
        if (auto verdict = reader.Took(buffer.first(size_t(n)))) return *verdict;
        // Only data the reader counts as part of the answer is charged as moved. A passed-over
        // answer is charged as idle time and as stray bytes.
        if (reader.Progressed()) {
            budget.Moved(uint64_t(n));
            continue;
        }
        // The idle charge runs from waitStart, so it covers both the wait and the receive.
        budget.Idle(waitStart);
        stray += uint64_t(n);
        if (stray > kMaxStrayBytes) return Result::Refused;
        if (budget.Spent()) return Result::Timeout;
    }
}

Result AwaitAnswer(StreamTransport& stream, const RequestTiming& timing, AnswerReader& reader) {
    ExchangeBudget budget(stream.clock(), timing);
    return AwaitAnswer(stream, timing, reader, budget);
}

namespace {

class FrameReader final : public AnswerReader {
public:
    FrameReader(std::span<uint8_t> response, const AnswerCheck& check, size_t* received)
        : response_(response), check_(check), received_(received) {}
    // Every receive overwrites the response from its start, so an answer must arrive within a
    // single receive.
    std::span<uint8_t> NextBuffer() override { return response_; }
    std::optional<Result> Took(std::span<const uint8_t> got) override {
        const ResponseCheck verdict = check_(got);
        // A skipped frame leaves received untouched, and AwaitAnswer counts its bytes as stray
        // because Progressed stays false.
        if (verdict.skip) return std::nullopt;
        // Set for every final verdict, including one that is not Ok.
        if (received_) *received_ = got.size();
        return verdict.result;
    }

private:
    std::span<uint8_t> response_;
    // Held by reference. The reader lives only inside AwaitFrame, within the lifetime of the check
    // passed to it.
    const AnswerCheck& check_;
    size_t* received_;
};

}  // namespace

Result AwaitFrame(StreamTransport& stream, std::span<uint8_t> response, const RequestTiming& timing,
                  const AnswerCheck& check, ExchangeBudget& budget, size_t* received) {
    FrameReader reader(response, check, received);
    return AwaitAnswer(stream, timing, reader, budget);
}

Result TcpExchange(uint8_t code, StreamTransport& stream, std::span<const uint8_t> request,
                   std::span<uint8_t> response, const RequestTiming& timing, size_t* received) {
    ExchangeBudget budget(stream.clock(), timing);
    // Send failures other than a stop are dropped here; the answer wait then reports them as
    // Refused or Timeout.
    if (SendRequest(stream, request, budget) == Result::UserBreak) return Result::UserBreak;
    // The lambda becomes a temporary AnswerCheck that lives until AwaitFrame returns, which covers
    // the reader's reference to it.
    return AwaitFrame(
        stream, response, timing,
        [code](std::span<const uint8_t> got) { return CheckTcpResponse(code, got); }, budget,
        received);
}

}  // namespace ff::devlib
