/*
 * Keeps the port that logins connect to in a process-wide atomic, runs one TCP command over a
 * slot's session, and performs the login. kst_Login connects, stores the new socket in the slot,
 * then gives ExchangeLogin a callback that routes each of its two commands through TcpDispatch. On
 * success the slot keeps the password and challenge; on failure the session is closed again.
 */
#include "devlib/tcp_session.h"

#include <atomic>
#include <cstring>

#include "devlib/device_table.h"
#include "devlib/reach_entries.h"
#include "devlib/tcp_commands.h"
#include "devlib/tcp_exchange.h"
#include "platform/bytes.h"

namespace ff::devlib {

namespace {

std::atomic<uint16_t> gModulePort{kTcpPort};

}  // namespace

uint16_t TcpModulePort() { return gModulePort.load(); }
void SetTcpModulePort(uint16_t port) { gModulePort.store(port); }

Result TcpDispatch(uint16_t code, int32_t slot, TcpArgs& args, const RequestTiming& timing) {
    DeviceSlot* s = AttachedSlot(slot);
    if (!s) return Result::Invalid;
    // The guard lives until the function returns, so the handler's whole exchange runs under the
    // slot's reach entries.
    ReachGuard reach(s->record);
    const TcpCommand* command = FindTcpCommand(code);
    // A code with no table entry, or an entry without a handler, counts as done: Ok, and nothing
    // is sent.
    if (!command || !command->handler) return Result::Ok;
    // Without a session there is nothing to wait on: fail at once.
    if (!s->tcpSocket.valid()) return Result::SocketFail;
    SocketStream stream(s->tcpSocket.get());
    const Result r = command->handler(uint8_t(code), stream, args, timing);
    // A stop leaves a request half sent or its answer unread: the session
    // cannot carry another exchange.
    if (r == Result::UserBreak) TcpClose(s->tcpSocket);
    return r;
}

Result ExchangeLogin(const RunCommand& run, uint32_t productCode, std::string_view password,
                     Nonce& challenge) {
    TcpArgs challengeArgs = ChallengeArgs{};
    Result r = run(kGetChallenge, challengeArgs);
    if (r != Result::Ok) return r;
    // run returned Ok, so the handler has filled this out field; the same variant object was built
    // as ChallengeArgs, so the get cannot throw.
    challenge = std::get<ChallengeArgs>(challengeArgs).challenge;

    const Credential credential = MakeCredential(productCode, password, challenge);
    TcpArgs credentialArgs = CredentialArgs{credential.bytes};
    r = run(kSendCredential, credentialArgs);
    // The plain flag is recorded whatever the credential command returned.
    SetPlainLogin(credential.form == CredentialForm::Plain ? 1 : 0);
    return r;
}

}  // namespace ff::devlib

using namespace ff::devlib;

extern "C" int32_t kst_Login(int32_t slot, const char* password) {
    if (!password) return KST_INVALID_PARAMETER;
    DeviceSlot* s = AttachedSlot(slot);
    if (!s) return KST_INVALID_PARAMETER;
    // Scanning at most one character past the limit is enough to tell an overlong password from
    // one of exactly the limit.
    const size_t length = strnlen(password, kMaxPasswordLength + 1);
    if (length > kMaxPasswordLength) return KST_INVALID_PARAMETER;
    const std::string_view pass(password, length);

    ff::net::Socket connection;
    Result r;
    {
        ReachGuard reach(s->record);
        r = TcpConnect(s->record.sourceAddress, connection, s->timing, TcpModulePort());
    }
    if (r != Result::Ok) return ToPublic(r);
    // Replacing the slot's socket closes an earlier session of this slot, which
    // could otherwise never be closed again.
    s->tcpSocket = std::move(connection);

    Nonce challenge{};
    // A copy, so the callback does not depend on the slot's timing staying unchanged during the
    // login.
    const RequestTiming timing = s->timing;
    r = ExchangeLogin(
        [&](uint16_t code, TcpArgs& args) { return TcpDispatch(code, slot, args, timing); },
        s->record.productCode, pass, challenge);
    if (r != Result::Ok) {
        TcpClose(s->tcpSocket);
        return ToPublic(r);
    }

    // Clearing the whole buffer first means no bytes of an earlier, longer password remain after
    // the new one.
    std::memset(s->password, 0, sizeof s->password);
    std::memcpy(s->password, pass.data(), pass.size());
    s->challenge = ff::bytes::GetLe32(challenge, 0);  // the four bytes as they came
    return KST_OK;
}
