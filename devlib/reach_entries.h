#pragma once
// Temporary host-table entries (static neighbour entry and on-link host route)
// that let the host reach a module found by broadcast whose address lies
// outside every host subnet. They exist for exactly one exchange.
#include "devlib/kst.h"

namespace ff::devlib {

void AddReachEntries(const DeviceRecord& record);
void RemoveReachEntries(const DeviceRecord& record);

// Adds the entries on construction and removes them on destruction, so no
// way out of an exchange can leave them behind.
class ReachGuard {
public:
    explicit ReachGuard(const DeviceRecord& record) : record_(record) { AddReachEntries(record_); }
    ~ReachGuard() { RemoveReachEntries(record_); }
    ReachGuard(const ReachGuard&) = delete;
    ReachGuard& operator=(const ReachGuard&) = delete;

private:
    DeviceRecord record_;
};

}  // namespace ff::devlib
