#include "devlib/device_table.h"

#include <array>
#include <mutex>

namespace ff::devlib {

namespace {

std::array<DeviceSlot, KST_MAX_SLOTS> gTable;
// Guards which slots are in use. What a slot holds belongs to the one thread
// that works on it, so the lock is never held across an exchange.
std::mutex gTableMutex;

}  // namespace

DeviceSlot* AttachedSlot(int32_t index) {
    if (static_cast<uint32_t>(index) >= gTable.size()) return nullptr;
    std::lock_guard lock(gTableMutex);
    DeviceSlot& slot = gTable[static_cast<size_t>(index)];
    return slot.inUse ? &slot : nullptr;
}

std::optional<int32_t> AttachRecord(const DeviceRecord& record) {
    std::lock_guard lock(gTableMutex);
    for (size_t i = 0; i < gTable.size(); ++i) {
        if (gTable[i].inUse) continue;
        gTable[i].record = record;
        gTable[i].inUse = 1;
        return static_cast<int32_t>(i);
    }
    return std::nullopt;
}

bool DetachSlot(int32_t index) {
    if (static_cast<uint32_t>(index) >= gTable.size()) return false;
    DeviceSlot freed;
    {
        std::lock_guard lock(gTableMutex);
        DeviceSlot& slot = gTable[static_cast<size_t>(index)];
        if (!slot.inUse) return false;
        freed = std::move(slot);
        slot = DeviceSlot{};
    }
    // The session socket closes here, outside the lock.
    return true;
}

void ResetDeviceTable() {
    // A forgotten slot's session can never be used again; closing it here
    // keeps repeated searches from leaking one connection each.
    std::lock_guard lock(gTableMutex);
    for (auto& slot : gTable) slot = DeviceSlot{};
}

}  // namespace ff::devlib
