// One connection of the simulator's server loop from a byte stream: the
// stream arrives in receives the input chooses, and the output cap makes the
// session hold frames back until its answers are taken. Held or not, cut
// anywhere, the session must answer exactly as it does to the whole stream
// at once, and must not keep frames once it has room and no cap.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/module_state.h"
#include "sim/tcp_session.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

void Append(std::vector<uint8_t>& to, const ff::sim::TcpOutput& out) {
    for (const auto& c : out.chunks) to.insert(to.end(), c.bytes.begin(), c.bytes.end());
}

ff::sim::ModuleState State() {
    ff::sim::Options options;
    options.maxUpload = 1 << 16;  // the elements' data stays small per input
    return ff::sim::MakeModuleState(options, {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t cut = size_t(data[0]) + 1;     // bytes per receive
    const size_t budget = size_t(data[1]) + 1;  // answer bytes the peer takes per turn
    const std::span<const uint8_t> stream(data + 2, size - 2);
    const ff::sim::Challenge challenge = {1, 2, 3, 4};

    ff::sim::ModuleState wholeState = State();
    ff::sim::TcpSession whole(wholeState, challenge);
    std::vector<uint8_t> expected;
    const ff::sim::TcpOutput all = whole.Feed(stream);
    Append(expected, all);
    Check(!whole.Held());

    // The whole run builds the log lines from what the stream holds; the cut
    // run, which answers the same, skips them as a simulator without a log does.
    ff::sim::ModuleState cutState = State();
    cutState.describe = false;
    ff::sim::TcpSession session(cutState, challenge);
    std::vector<uint8_t> got;
    bool closed = false;
    for (size_t at = 0; at < stream.size() && !closed;) {
        const size_t n = std::min(cut, stream.size() - at);
        ff::sim::TcpOutput out = session.Feed(stream.subspan(at, n), budget);
        at += n;
        Append(got, out);
        closed = out.close;
        // The loop takes held frames before it reads again.
        while (session.Held() && !closed) {
            out = session.Feed({}, budget);
            Append(got, out);
            closed = out.close;
        }
    }
    Check(closed == all.close);
    Check(got == expected);
    return 0;
}
