#pragma once
// Library-wide state shared by the transports: the device table, the timings,
// the local address list and the locks.
#include <cstdint>
#include <mutex>

#include "devlib/kst.h"
#include "devlib/result.h"
#include "platform/unique_fd.h"

namespace ff::devlib {

inline constexpr RequestTiming kDefaultTiming{1000, 5};
inline constexpr int kMaxLocalAddresses = 16;
inline constexpr int kPasswordCapacity = 17;  // 15 characters accepted, NUL, one spare

struct DeviceSlot {
    int32_t inUse = 0;
    DeviceRecord record{};
    UniqueFd tcpSocket;  // the login's session; invalid (-1) when there is none
    char password[kPasswordCapacity]{};
    uint32_t challenge = 0;  // the four challenge bytes as received
    RequestTiming timing = kDefaultTiming;
};

// The slot at index when it is in range and attached, else nullptr: the
// check every slot-based operation makes before any network activity.
DeviceSlot* AttachedSlot(int32_t index);

// Empties every slot (closing any session socket it still held).
void ResetDeviceTable();

RequestTiming SearchTiming();

// Host addresses read by kst_Initialize (network byte order).
int LocalAddressCount();
uint32_t LocalAddressAt(int index);  // 0xFFFFFFFF when out of range

std::mutex& SearchLock();
std::mutex& ArpLock();
std::mutex& RouteLock();

}  // namespace ff::devlib
