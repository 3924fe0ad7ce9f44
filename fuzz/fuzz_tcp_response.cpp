// Answers from a module (or anything posing as one) to TCP and extended
// requests: the response checks, and the exchanges that apply them, run on an
// in-memory stream whose peer takes the request, sends the input and closes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "devlib/ext_channel.h"
#include "devlib/stream_transport.h"
#include "devlib/tcp_exchange.h"
#include "devlib/tcp_wire.h"
#include "platform/bytes.h"

using namespace ff::devlib;

namespace {

// What a connected socket shows once the module has sent `answer` and closed:
// the bytes as the receives ask for them, then the end of the stream. Every
// wait is over at once, so the clock never moves.
class AnsweredStream final : public StreamTransport {
public:
    explicit AnsweredStream(std::span<const uint8_t> answer) : left_(answer) {}
    long SendSome(std::span<const uint8_t> bytes) override { return long(bytes.size()); }
    Readiness WaitWritable(uint32_t) override { return Readiness::Ready; }
    Readiness WaitReadable(uint32_t) override { return Readiness::Ready; }
    long Receive(std::span<uint8_t> buffer) override {
        const size_t n = std::min(buffer.size(), left_.size());
        std::copy_n(left_.begin(), n, buffer.begin());
        left_ = left_.subspan(n);
        return long(n);
    }
    ff::Clock& clock() override { return clock_; }

private:
    struct StillClock final : ff::Clock {
        uint32_t NowMs() override { return 0; }
    };
    std::span<const uint8_t> left_;
    StillClock clock_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size > 4096) return 0;
    const std::span<const uint8_t> in(data, size);
    const uint8_t code = in[0];
    const uint32_t extCode = ff::bytes::GetBe32(in, 1);
    const auto answer = in.subspan(5);

    (void)CheckTcpResponse(code, answer);
    (void)CheckExtResponse(extCode, answer);
    (void)DecodeChallenge(answer);

    const RequestTiming timing{0, 1};
    const std::array<uint8_t, 4> request = {code, 1, 0, 0};
    {
        AnsweredStream stream(answer);
        std::array<uint8_t, kChallengeResponseCapacity> response{};
        size_t received = 0;
        const Result r = TcpExchange(code, stream, request, response, timing, &received);
        if (r == Result::Ok && received > response.size()) __builtin_trap();
    }
    {
        AnsweredStream stream(answer);
        std::array<uint8_t, kExtResponseSize> response{};
        (void)ExtExchange(extCode, stream, request, response, timing);
    }
    return 0;
}
