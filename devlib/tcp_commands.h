#pragma once
// The TCP command set: one row per command code, each with the handler that
// encodes its request, exchanges it and decodes what it reads back.
#include <cstdint>
#include <span>

#include "devlib/kst.h"
#include "devlib/result.h"
#include "devlib/tcp_wire.h"

namespace ff::devlib {

// A handler gets its own code (several codes share one layout), the session
// socket, the caller's arguments and the timing. It returns its exchange's
// result, or Invalid before sending anything when the arguments are of the
// wrong kind or do not fit.
using TcpHandler = Result (*)(uint8_t code, int socket, TcpArgs& args, const RequestTiming& timing);

struct TcpCommand {
    uint16_t code;
    TcpHandler handler;
};

inline constexpr size_t kTcpCommandCount = 56;

// The 56 commands followed by a closing row (code 0, no handler) that the
// real code 0 always shadows. Searched from the start; the first equal code wins.
std::span<const TcpCommand> TcpCommandTable();
const TcpCommand* FindTcpCommand(uint16_t code);

}  // namespace ff::devlib
