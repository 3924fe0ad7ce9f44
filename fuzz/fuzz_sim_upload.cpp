// The simulator's TCP side faces whatever a host sends: frames, 'W' headers,
// element streams and images. First byte: fragment size; the rest is fed to
// a logged-in session in fragments of that size, then checked as an image.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/md5.h"
#include "sim/element_parser.h"
#include "sim/image_check.h"
#include "sim/module_state.h"
#include "sim/tcp_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t step = size_t(data[0]) + 1;
    const std::span<const uint8_t> in(data + 1, size - 1);

    ff::sim::Options options;
    options.maxUpload = 1 << 16;  // the data reserved per input stays small
    ff::sim::ModuleState state = ff::sim::MakeModuleState(options, {});
    state.describe = false;  // the session target builds the log lines
    const std::array<uint8_t, 4> challenge = {1, 2, 3, 4};
    ff::sim::TcpSession session(state, challenge);
    const uint8_t getChallenge[] = {0, 1, 0, 0};
    session.Feed(getChallenge);
    const auto digest = ff::Md5({}, challenge);
    uint8_t credential[20] = {1, 1, 0, 16};
    std::copy(digest.begin(), digest.end(), credential + 4);
    session.Feed(credential);
    for (size_t off = 0; off < in.size(); off += step)
        session.Feed(in.subspan(off, std::min(step, in.size() - off)));

    ff::sim::ElementParser parser(1 << 16);
    for (size_t off = 0; off < in.size() && !parser.Done(); off += step)
        parser.Feed(in.subspan(off, std::min(step, in.size() - off)));
    ff::sim::CheckWebImage(parser.Data());
    ff::sim::CheckWebImage(in);
    return 0;
}
