#pragma once
// Readiness of several descriptors at once, for one-thread servers that wait
// for reads and writes together (the simulator's loop).
#include <cstddef>
#include <cstdint>
#include <span>

namespace ff::net {

struct PollEntry {
    int fd = -1;
    bool wantRead = false;
    bool wantWrite = false;
    // results
    bool readable = false;
    bool writable = false;
    bool failed = false;  // error, hang-up or invalid descriptor
};

// Waits until one entry is ready or timeoutMs passes (<0: no limit). Returns
// the number of ready entries, 0 on timeout, -1 on failure. EINTR counts as a
// timeout so that the caller re-checks its own state.
int PollWait(std::span<PollEntry> entries, int timeoutMs);

// One send without blocking: bytes taken, 0 when the socket is full, -1 when
// the peer is gone or the send failed.
long SendSome(int fd, std::span<const uint8_t> data);

}  // namespace ff::net
