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
struct TransferHooks;
Result RunExtCommand(uint32_t code, StreamTransport& stream, const ExtArgs& args,
                     const RequestTiming& timing, TransferHooks& hooks);

// RunExtCommand over the slot's session inside the slot's reach entries.
// Invalid for a free slot; SocketFail at once when the slot has no session.
Result ExtDispatch(uint32_t code, int32_t slot, const ExtArgs& args, const RequestTiming& timing);

// Where a transfer reports its progress, and what it leaves behind.
struct TransferHooks {
    kst_ProgressCallback progress = nullptr;
    void* context = nullptr;
    // Set when the transfer stopped in the middle of an element: the session
    // must be closed, so that the module never takes what it got for a whole image.
    bool closeSession = false;
};

// The two transfers. Upload: header first, then one data element read from
// the file and sent piece by piece, then the end element; OpenFileFail when
// the file cannot be opened or read, or its length changes on the way.
// Download: written through a replacement file that takes the name only when
// the module's stream ended properly.
Result UploadImage(uint32_t code, StreamTransport& stream, const ExtArgs& args,
                   const RequestTiming& timing, TransferHooks& hooks);
Result DownloadImage(uint32_t code, StreamTransport& stream, const ExtArgs& args,
                     const RequestTiming& timing, TransferHooks& hooks);
// The same without progress; a broken upload leaves the stream to the caller.
Result UploadImage(uint32_t code, StreamTransport& stream, const ExtArgs& args,
                   const RequestTiming& timing);
Result DownloadImage(uint32_t code, StreamTransport& stream, const ExtArgs& args,
                     const RequestTiming& timing);

// How many image bytes the upload hands to the socket at a time.
inline constexpr size_t kUploadPiece = 64 * 1024;

}  // namespace ff::devlib
