#include "devlib/device_table.h"

#include <array>

namespace ff::devlib {

namespace {

std::array<DeviceSlot, KST_MAX_SLOTS> gTable;

}  // namespace

DeviceSlot* AttachedSlot(int32_t index) {
    if (static_cast<uint32_t>(index) >= gTable.size()) return nullptr;
    DeviceSlot& slot = gTable[static_cast<size_t>(index)];
    return slot.inUse ? &slot : nullptr;
}

std::optional<int32_t> AttachRecord(const DeviceRecord& record) {
    for (size_t i = 0; i < gTable.size(); ++i) {
        if (gTable[i].inUse) continue;
        gTable[i].record = record;
        gTable[i].inUse = 1;
        return static_cast<int32_t>(i);
    }
    return std::nullopt;
}

void ResetDeviceTable() {
    // A forgotten slot's session can never be used again; closing it here
    // keeps repeated searches from leaking one connection each.
    for (auto& slot : gTable) slot = DeviceSlot{};
}

}  // namespace ff::devlib
