#pragma once
// The TCP session with a module: connect, exchange one command, dispatch a
// command by code, and the login (kst_Login in kst.h).
#include <cstdint>
#include <span>

#include "devlib/kst.h"
#include "devlib/result.h"
#include "devlib/tcp_wire.h"
#include "platform/net.h"
#include "platform/unique_fd.h"

namespace ff::devlib {

// Connects to address:port (network byte order address). Waits for the
// connection with poll() for at most timeoutMs x retries in all.
// Ok connected (socket in blocking mode, stored in `out`), Timeout or SocketFail;
// `out` is left empty on failure.
Result TcpConnect(uint32_t address, UniqueFd& out, const RequestTiming& timing,
                  uint16_t port = kTcpPort);
Result TcpClose(UniqueFd& socket);

// Sends `request` once and waits for the answer to `code`: waits of
// timeoutMs, at most retries + 1 of them timing out. Answers to other codes
// are skipped without using up a wait. The answer must arrive whole in one
// receive of at most response.size() bytes. Returns Ok, Refused (refused,
// malformed or closed connection), Timeout, SocketFail, or the Invalid,
// LengthError or FormatError the module reported.
// `received` (optional) gets the accepted answer's length.
Result TcpExchange(uint8_t code, int socket, std::span<const uint8_t> request,
                   std::span<uint8_t> response, const RequestTiming& timing,
                   size_t* received = nullptr);

// One wait for an answer, and how many of them may time out before the one
// that ends the exchange; negative settings count as 0.
inline int WaitSlice(const RequestTiming& timing) {
    return timing.timeoutMs > 0 ? timing.timeoutMs : 0;
}
inline int32_t AllowedTimeouts(const RequestTiming& timing) {
    return timing.retries > 0 ? timing.retries : 0;
}

// Sends a request on the session. A module that stops taking bytes for as
// long as the exchange would wait for its answer is treated as silent: the
// send gives up and the wait that follows ends in its timeout. The outcome is
// not reported; a failed send shows itself as a closed connection or a timeout.
void SendRequest(int socket, std::span<const uint8_t> request, const RequestTiming& timing);

// The wait-and-match loop shared by the TCP and the extended exchanges:
// waits of timeoutMs, the one that follows `retries` earlier timeouts ends
// with Timeout; each readable moment takes one receive of at most
// response.size() bytes, which `check` judges. Skipped answers use up no wait.
template <typename Check>
Result AwaitAnswer(int socket, std::span<uint8_t> response, const RequestTiming& timing,
                   Check check, size_t* received = nullptr) {
    const int fds[] = {socket};
    const int slice = WaitSlice(timing);
    const int32_t allowed = AllowedTimeouts(timing);
    int32_t timeouts = 0;
    for (;;) {
        const int w = net::WaitReadable(fds, slice);
        if (w == -2) return Result::SocketFail;
        if (w < 0) {
            if (timeouts++ >= allowed) return Result::Timeout;
            continue;
        }
        const long n = net::Receive(socket, response);
        if (n <= 0) return Result::Refused;  // closed by the module, or a failed receive
        const auto got = response.first(size_t(n));
        const ResponseCheck verdict = check(std::span<const uint8_t>(got));
        if (verdict.skip) continue;
        if (received) *received = got.size();
        return verdict.result;
    }
}

// Runs TCP command `code` over the slot's session, wrapped in the slot's reach
// entries. Returns the command's result; Ok without sending anything when the
// code is not a TCP command; Invalid when the slot is not
// attached or the arguments do not fit the command (nothing is then sent);
// SocketFail at once when the slot has no session.
Result TcpDispatch(uint16_t code, int32_t slot, TcpArgs& args, const RequestTiming& timing);

// The credential form of the last login that reached the credential step:
// 1 plain password, 0 digest. 0x11 follows it.
uint8_t PlainLogin();
void SetPlainLogin(uint8_t value);

// The module's TCP command port that kst_Login connects to. Modules always use
// 4900; tests and a simulator on a shared loopback may choose another.
uint16_t TcpModulePort();
void SetTcpModulePort(uint16_t port);

}  // namespace ff::devlib
