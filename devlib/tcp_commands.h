#pragma once
// The TCP command set: one row per command code, each with the handler that
// encodes its request, exchanges it and decodes what it reads back.
#include <cstdint>
#include <span>

#include "devlib/kst.h"
#include "devlib/result.h"
#include "devlib/stream_transport.h"
#include "devlib/tcp_layouts.h"

namespace ff::devlib {

// A handler gets its own code (several codes share one layout), the session
// stream, the caller's arguments and the timing. It returns its exchange's
// result, or Invalid before sending anything when the arguments are of the
// wrong kind or do not fit.
using TcpHandler = Result (*)(uint8_t code, StreamTransport& stream, TcpArgs& args,
                              const RequestTiming& timing);

struct TcpCommand {
    uint16_t code;
    TcpHandler handler;
};

inline constexpr size_t kTcpCommandCount = 56;

// The 56 commands followed by a closing row (code 0, no handler) that the
// real code 0 always shadows. Searched from the start; the first equal code wins.
std::span<const TcpCommand> TcpCommandTable();
const TcpCommand* FindTcpCommand(uint16_t code);

// Runs command `code` on an open session: Ok without sending anything when
// the code is not a TCP command, else the handler's result.
Result RunTcpCommand(uint16_t code, StreamTransport& stream, TcpArgs& args,
                     const RequestTiming& timing);

// The credential form of the last login that reached the credential step:
// 1 plain password, 0 digest. 0x11 follows it.
uint8_t PlainLogin();
void SetPlainLogin(uint8_t value);

}  // namespace ff::devlib
