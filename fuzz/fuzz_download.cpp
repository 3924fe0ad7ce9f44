// The element stream a module answers a download with. The first input byte
// chooses how the stream is cut into receives; the parser must never ask for
// more than its bounded piece and never hand out more data than arrived.
#include <cstdint>
#include <span>

#include "devlib/ext_wire.h"

using namespace ff::devlib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t cut = size_t(data[0]) + 1;
    const std::span<const uint8_t> stream(data + 1, size - 1);
    DownloadParser parser(kDownloadImage);
    size_t at = 0, handed = 0;
    while (!parser.Finished() && at < stream.size()) {
        const size_t wanted = parser.Wanted();
        if (wanted == 0 || wanted > DownloadParser::kMaxPiece) __builtin_trap();
        const size_t n = std::min({wanted, cut, stream.size() - at});
        parser.Feed(stream.subspan(at, n), [&](std::span<const uint8_t> piece) {
            if (piece.size() > DownloadParser::kMaxPiece) __builtin_trap();
            handed += piece.size();
        });
        at += n;
    }
    if (handed > at) __builtin_trap();
    return 0;
}
