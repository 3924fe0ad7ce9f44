#pragma once
// Temporary host-table entries (static neighbour entry and on-link host route)
// that let the host reach a module found by broadcast whose address lies
// outside every host subnet. They exist for exactly one exchange.
#include "devlib/kst.h"

namespace ff::devlib {

// A neighbour entry or host route the host already had for the module's
// address is left exactly as it was: only what this library made is removed,
// when the last exchange holding it ends.
void AddReachEntries(const DeviceRecord& record);
void RemoveReachEntries(const DeviceRecord& record);

// Which of the library's entries one exchange holds.
struct ReachHold {
    bool neighbour = false;
    int ifindex = 0;
    bool route = false;
};
ReachHold HoldReachEntries(const DeviceRecord& record);
void ReleaseReachEntries(const DeviceRecord& record, const ReachHold& hold);

// Adds the entries on construction and removes what it added on destruction,
// so no way out of an exchange can leave them behind.
class ReachGuard {
public:
    explicit ReachGuard(const DeviceRecord& record)
        : record_(record), hold_(HoldReachEntries(record_)) {}
    ~ReachGuard() { ReleaseReachEntries(record_, hold_); }
    ReachGuard(const ReachGuard&) = delete;
    ReachGuard& operator=(const ReachGuard&) = delete;

private:
    DeviceRecord record_;
    ReachHold hold_;
};

}  // namespace ff::devlib
