#pragma once
// The extended command channel over a slot's TCP session, the image upload
// (kst_UpdateFs in kst.h) and the image download.
#include <cstdint>
#include <span>

#include "devlib/ext_wire.h"
#include "devlib/kst.h"
#include "devlib/result.h"
#include "devlib/stream_transport.h"
#include "devlib/tcp_exchange.h"

namespace ff::devlib {

// Sends `request` once and waits for the 12-byte answer echoing `code`, with
// the waits, skipping and status mapping of TcpExchange.
Result ExtExchange(uint32_t code, StreamTransport& stream, std::span<const uint8_t> request,
                   std::span<uint8_t, kExtResponseSize> response, const RequestTiming& timing);
// The same within a budget the caller shares with earlier sends.
Result ExtExchange(uint32_t code, StreamTransport& stream, std::span<const uint8_t> request,
                   std::span<uint8_t, kExtResponseSize> response, const RequestTiming& timing,
                   ExchangeBudget& budget);

// Runs extended command `code` on an open session: Ok without sending
// anything for a code not in the table, else the command's result (Invalid,
// unsent, for a B block shorter than the command reads).
Result RunExtCommand(uint32_t code, StreamTransport& stream, const ExtArgs& args,
                     const RequestTiming& timing);

// RunExtCommand over the slot's session inside the slot's reach entries.
// Invalid for a free slot; SocketFail at once when the slot has no session.
Result ExtDispatch(uint32_t code, int32_t slot, const ExtArgs& args, const RequestTiming& timing);

// The two transfers. Upload: header first, then the whole file as one data
// element and the end element in one piece; OpenFileFail when the file cannot
// be read. Download: written through a replacement file that takes the name
// only when the module's stream ended properly.
Result UploadImage(uint32_t code, StreamTransport& stream, const ExtArgs& args,
                   const RequestTiming& timing);
Result DownloadImage(uint32_t code, StreamTransport& stream, const ExtArgs& args,
                     const RequestTiming& timing);

}  // namespace ff::devlib
