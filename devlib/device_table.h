#pragma once
// The table of attached modules: one slot per module, holding its record, its
// TCP session, the credential of its last login and its own timing.
#include <cstdint>
#include <optional>

#include "devlib/kst.h"
#include "devlib/timings.h"
#include "platform/socket.h"

namespace ff::devlib {

inline constexpr int kPasswordCapacity = 17;  // 15 characters accepted, NUL, one spare

struct DeviceSlot {
    int32_t inUse = 0;
    DeviceRecord record{};
    net::Socket tcpSocket;  // the login's session; invalid (-1) when there is none
    char password[kPasswordCapacity]{};
    uint32_t challenge = 0;  // the four challenge bytes as received
    RequestTiming timing = kDefaultTiming;
    kst_ProgressCallback progress = nullptr;
    void* progressContext = nullptr;
};

// The slot at index when it is in range and attached, else nullptr: the
// check every slot-based operation makes before any network activity.
DeviceSlot* AttachedSlot(int32_t index);

// Copies the record into the first free slot and gives its index; nothing
// when every slot is taken.
std::optional<int32_t> AttachRecord(const DeviceRecord& record);

// Empties the slot, closing its session; false when it was not attached.
bool DetachSlot(int32_t index);

// Empties every slot (closing any session socket it still held).
void ResetDeviceTable();

}  // namespace ff::devlib
