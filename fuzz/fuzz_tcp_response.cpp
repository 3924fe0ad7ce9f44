// Answers from a module (or anything posing as one) to TCP and extended
// requests: the response checks, and the exchanges that apply them, fed over
// a socketpair whose far end sends the input and closes.
#include <sys/socket.h>
#include <unistd.h>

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

// Runs one exchange against a peer that has already sent `answer` and closed.
template <typename Exchange>
void OverSocketPair(std::span<const uint8_t> answer, Exchange exchange) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    ff::net::Socket client(fds[0]), module(fds[1]);
    if (::send(module.get(), answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
    module.reset();
    SocketStream stream(client.get());
    exchange(stream);
}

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
    OverSocketPair(answer, [&](StreamTransport& stream) {
        std::array<uint8_t, kChallengeResponseCapacity> response{};
        size_t received = 0;
        const Result r = TcpExchange(code, stream, request, response, timing, &received);
        if (r == Result::Ok && received > response.size()) __builtin_trap();
    });
    OverSocketPair(answer, [&](StreamTransport& stream) {
        std::array<uint8_t, kExtResponseSize> response{};
        (void)ExtExchange(extCode, stream, request, response, timing);
    });
    return 0;
}
