#pragma once
// The TCP session of a slot: dispatching a command over it, and the login
// that opens it (kst_Login in kst.h).
#include <cstdint>
#include <functional>
#include <string_view>

#include "devlib/kst.h"
#include "devlib/result.h"
#include "devlib/stream_transport.h"
#include "devlib/tcp_layouts.h"

namespace ff::devlib {

// Runs TCP command `code` over the slot's session, wrapped in the slot's reach
// entries. Returns the command's result; Ok without sending anything when the
// code is not a TCP command; Invalid when the slot is not attached or the
// arguments do not fit the command (nothing is then sent); SocketFail at once
// when the slot has no session.
Result TcpDispatch(uint16_t code, int32_t slot, TcpArgs& args, const RequestTiming& timing);

// The login's two commands on a connected session, each run by `run`: the
// challenge, then the credential for it. On Ok `challenge` holds the bytes as
// received.
using RunCommand = std::function<Result(uint16_t code, TcpArgs& args)>;
Result ExchangeLogin(const RunCommand& run, uint32_t productCode, std::string_view password,
                     Nonce& challenge);

// The module's TCP command port that kst_Login connects to. Modules always use
// 4900; tests and a simulator on a shared loopback may choose another.
uint16_t TcpModulePort();
void SetTcpModulePort(uint16_t port);

}  // namespace ff::devlib
