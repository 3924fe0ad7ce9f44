#include "devlib/tcp_session.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "devlib/device_table.h"
#include "devlib/reach_entries.h"
#include "devlib/tcp_commands.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/net.h"

namespace ff::devlib {

namespace {

std::atomic<uint8_t> gPlainLogin{0};
std::atomic<uint16_t> gModulePort{kTcpPort};

}  // namespace

uint8_t PlainLogin() { return gPlainLogin.load(); }
void SetPlainLogin(uint8_t value) { gPlainLogin.store(value); }
uint16_t TcpModulePort() { return gModulePort.load(); }
void SetTcpModulePort(uint16_t port) { gModulePort.store(port); }

Result TcpConnect(uint32_t address, UniqueFd& out, const RequestTiming& timing, uint16_t port) {
    out.reset();
    UniqueFd fd = net::OpenTcp();
    if (!fd.valid()) return Result::SocketFail;
    if (!net::SetNonBlocking(fd.get(), true)) return Result::SocketFail;
    switch (net::StartConnect(fd.get(), address, port)) {
        case net::ConnectStart::Failed:
            return Result::SocketFail;
        case net::ConnectStart::Connected:
            break;
        case net::ConnectStart::InProgress: {
            // One budget for the whole connect; poll sleeps for what is left of it
            // instead of asking again and again.
            const uint64_t budget = uint64_t(WaitSlice(timing)) * uint64_t(AllowedTimeouts(timing));
            const uint32_t start = TickMs();
            for (;;) {
                const uint64_t spent = ElapsedMs(start, TickMs());
                const uint64_t left = spent >= budget ? 0 : budget - spent;
                const int w = net::WaitWritable(fd.get(), int(std::min<uint64_t>(left, INT32_MAX)));
                if (w < 0) return Result::SocketFail;
                if (w > 0) {
                    if (!net::ConnectSucceeded(fd.get())) return Result::SocketFail;
                    break;
                }
                if (ElapsedMs(start, TickMs()) >= budget) return Result::Timeout;
            }
            break;
        }
    }
    if (!net::SetNonBlocking(fd.get(), false)) return Result::SocketFail;
    out = std::move(fd);
    return Result::Ok;
}

Result TcpClose(UniqueFd& socket) {
    socket.reset();
    return Result::Ok;
}

void SendRequest(int socket, std::span<const uint8_t> request, const RequestTiming& timing) {
    const int64_t stall = int64_t(WaitSlice(timing)) * (int64_t(AllowedTimeouts(timing)) + 1);
    (void)net::SendAll(socket, request, int(std::min<int64_t>(stall, INT32_MAX)));
}

Result TcpExchange(uint8_t code, int socket, std::span<const uint8_t> request,
                   std::span<uint8_t> response, const RequestTiming& timing, size_t* received) {
    SendRequest(socket, request, timing);
    return AwaitAnswer(
        socket, response, timing,
        [code](std::span<const uint8_t> got) { return CheckTcpResponse(code, got); }, received);
}

Result TcpDispatch(uint16_t code, int32_t slot, TcpArgs& args, const RequestTiming& timing) {
    DeviceSlot* s = AttachedSlot(slot);
    if (!s) return Result::Invalid;
    ReachGuard reach(s->record);
    const TcpCommand* command = FindTcpCommand(code);
    if (!command || !command->handler) return Result::Ok;
    // Without a session there is nothing to wait on: fail at once.
    if (!s->tcpSocket.valid()) return Result::SocketFail;
    return command->handler(uint8_t(code), s->tcpSocket.get(), args, timing);
}

}  // namespace ff::devlib

using namespace ff::devlib;

extern "C" int32_t kst_Login(int32_t slot, const char* password) {
    if (!password) return KST_INVALID_PARAMETER;
    DeviceSlot* s = AttachedSlot(slot);
    if (!s) return KST_INVALID_PARAMETER;
    const size_t length = strnlen(password, kMaxPasswordLength + 1);
    if (length > kMaxPasswordLength) return KST_INVALID_PARAMETER;
    const std::string_view pass(password, length);

    ff::UniqueFd connection;
    Result r;
    {
        ReachGuard reach(s->record);
        r = TcpConnect(s->record.sourceAddress, connection, s->timing, TcpModulePort());
    }
    if (r != Result::Ok) return ToPublic(r);
    // Replacing the slot's socket closes an earlier session of this slot, which
    // could otherwise never be closed again.
    s->tcpSocket = std::move(connection);

    TcpArgs challengeArgs = ChallengeArgs{};
    r = TcpDispatch(kGetChallenge, slot, challengeArgs, s->timing);
    if (r != Result::Ok) {
        TcpClose(s->tcpSocket);
        return ToPublic(r);
    }
    const Nonce challenge = std::get<ChallengeArgs>(challengeArgs).challenge;

    const Credential credential = MakeCredential(s->record.productCode, pass, challenge);
    TcpArgs credentialArgs = CredentialArgs{credential.bytes};
    r = TcpDispatch(kSendCredential, slot, credentialArgs, s->timing);
    SetPlainLogin(credential.form == CredentialForm::Plain ? 1 : 0);
    if (r != Result::Ok) {
        TcpClose(s->tcpSocket);
        return ToPublic(r);
    }

    std::memset(s->password, 0, sizeof s->password);
    std::memcpy(s->password, pass.data(), pass.size());
    s->challenge = ff::bytes::GetLe32(challenge, 0);  // the four bytes as they came
    return KST_OK;
}
