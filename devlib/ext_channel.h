#pragma once
// The extended command channel over a slot's TCP session, the image upload
// (kst_UpdateFs in kst.h) and the image download.
#include <cstdint>
#include <span>

#include "devlib/ext_wire.h"
#include "devlib/kst.h"

namespace ff::devlib {

// Not an internal transport code: reaches the caller of kst_UpdateFs as it is.
inline constexpr int32_t kOpenFileFail = KST_OPEN_FILE_FAIL;

// Sends `request` once and waits for the 12-byte answer echoing `code`, with
// the waits, skipping and status mapping of TcpExchange.
int32_t ExtExchange(uint32_t code, int socket, std::span<const uint8_t> request,
                    std::span<uint8_t, kExtResponseSize> response, const RequestTiming& timing);

// Runs extended command `code` over the slot's session inside the slot's
// reach entries. 1 without sending anything for a code not in the table;
// kInvalid (public -5) for a free slot or a B block shorter than the command
// reads; kSocketFail at once when the slot has no session.
int32_t ExtDispatch(uint32_t code, int32_t slot, const ExtArgs& args, const RequestTiming& timing);

// The two transfers. Upload: header first, then the whole file as one data
// element and the end element in one piece; kOpenFileFail when the file cannot
// be read. Download: written through a temporary file that takes the name only
// when the module's stream ended properly.
int32_t UploadImage(uint32_t code, int socket, const ExtArgs& args, const RequestTiming& timing);
int32_t DownloadImage(uint32_t code, int socket, const ExtArgs& args, const RequestTiming& timing);

}  // namespace ff::devlib
