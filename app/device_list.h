#pragma once
// The console's list of found modules, the search callback that fills it and
// the `/search` listing.
#include <array>
#include <cstdint>
#include <string>

#include "app/device_calls.h"
#include "devlib/kst.h"

namespace ff::app {

struct FoundDevice {
    DeviceRecord record;
    int32_t deviceIndex;  // DeviceTable slot once attached, -1 before
};

inline constexpr int32_t kFoundDeviceSlots = 100;

struct FoundDeviceList {
    std::array<FoundDevice, kFoundDeviceSlots> slots{};
    int32_t count = 0;  // filled from slot 0 upwards
};

// The process-wide list that CollectDevice fills.
FoundDeviceList& TheFoundDeviceList();

// The search callback: copies each record of a model the console knows into
// the next free slot (a full list drops later ones) and always lets the
// search go on. Called with nullptr at the end of every round.
int32_t CollectDevice(const DeviceRecord* record);

// The address's four stored bytes in storage order, "%d.%d.%d.%d".
std::string FormatIp(uint32_t address);

// Broadcast search with the console's timing, then the table of the modules
// collected. 1 when the search succeeded and found at least one module.
int ListDevices(const DeviceCalls& calls = LibraryCalls());

}  // namespace ff::app
