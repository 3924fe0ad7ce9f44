#include "devlib/reach_entries.h"

namespace ff::devlib {

// Placeholder until the host-table helpers land: no entries are made.
void AddReachEntries(const DeviceRecord&) {}
void RemoveReachEntries(const DeviceRecord&) {}

}  // namespace ff::devlib
