/*
 * Keeps the library's shared state: a fixed table of KST_MAX_SLOTS device slots whose index is the
 * public slot number, the search timing, the host address list, and three locks created on first
 * use. kst_Initialize empties the table and rereads the addresses, kst_Attach fills the lowest
 * free slot, and every slot-based call goes through AttachedSlot first.
 */
#include "devlib/frame.h"

#include <array>
#include <utility>

#include "platform/interfaces.h"

namespace ff::devlib {

namespace {

std::array<DeviceSlot, KST_MAX_SLOTS> gTable;
RequestTiming gSearchTiming = kDefaultTiming;
std::array<uint32_t, kMaxLocalAddresses> gLocalAddresses{};
int gLocalCount = 0;

}  // namespace

DeviceSlot* AttachedSlot(int32_t index) {
    // The unsigned cast folds negative indexes into the same check: -1 becomes 0xFFFFFFFF, which
    // lies beyond the 512 slots.
    if (static_cast<uint32_t>(index) >= gTable.size()) return nullptr;
    DeviceSlot& slot = gTable[static_cast<size_t>(index)];
    return slot.inUse ? &slot : nullptr;
}

void ResetDeviceTable() {
    // A forgotten slot's session can never be used again; closing it here
    // keeps repeated searches from leaking one connection each.
    for (auto& slot : gTable) slot = DeviceSlot{};
}

RequestTiming SearchTiming() { return gSearchTiming; }

int LocalAddressCount() { return gLocalCount; }

uint32_t LocalAddressAt(int index) {
    if (index < 0 || index >= gLocalCount) return 0xFFFFFFFFu;
    return gLocalAddresses[static_cast<size_t>(index)];
}

std::mutex& SearchLock() {
    static std::mutex m;
    return m;
}
std::mutex& ArpLock() {
    static std::mutex m;
    return m;
}
std::mutex& RouteLock() {
    static std::mutex m;
    return m;
}

namespace {

// The addresses of the interfaces that are up, loopback last resort: a host
// with no other address still reaches a simulator on 127.0.0.1.
bool ReadLocalAddressList() {
    auto table = ReadInterfaceTable();
    // An unreadable or empty interface table leaves the previous list unchanged.
    if (table.empty()) return false;
    std::array<uint32_t, kMaxLocalAddresses> found{};
    int count = 0;
    // The loopback pass runs only when the first pass found nothing, and at most
    // kMaxLocalAddresses addresses are kept.
    for (int pass = 0; pass < 2 && count == 0; ++pass) {
        const bool wantLoopback = pass == 1;
        for (const auto& row : table) {
            if (!row.up || row.loopback != wantLoopback) continue;
            if (count == kMaxLocalAddresses) break;
            found[static_cast<size_t>(count++)] = row.address;
        }
    }
    gLocalAddresses = found;
    gLocalCount = count;
    return true;
}

}  // namespace

}  // namespace ff::devlib

using namespace ff::devlib;

// Touches the three locks so that their function-local mutexes exist before any search runs.
// Returns 0 when no interface table was read or no address was found.
extern "C" int32_t kst_Initialize(void) {
    (void)SearchLock();
    (void)ArpLock();
    (void)RouteLock();
    ResetDeviceTable();
    if (!ReadLocalAddressList()) return 0;
    return LocalAddressCount() > 0 ? 1 : 0;
}

extern "C" void kst_SetSearchTiming(int32_t timeoutMs, int32_t retries) {
    // A negative value leaves that setting as it was, so either setting can be changed on its own.
    if (timeoutMs >= 0) gSearchTiming.timeoutMs = timeoutMs;
    if (retries >= 0) gSearchTiming.retries = retries;
}

extern "C" int32_t kst_SetDeviceTiming(int32_t slot, int32_t timeoutMs, int32_t retries) {
    DeviceSlot* s = AttachedSlot(slot);
    if (!s) return KST_INVALID_PARAMETER;
    if (timeoutMs >= 0) s->timing.timeoutMs = timeoutMs;
    if (retries >= 0) s->timing.retries = retries;
    return KST_OK;
}

extern "C" int32_t kst_Attach(const DeviceRecord* record, int32_t* slotOut) {
    if (!record || !slotOut) return KST_INVALID_PARAMETER;
    // Takes the lowest free index and copies the record; nothing checks whether the same module is
    // already attached in another slot.
    for (size_t i = 0; i < gTable.size(); ++i) {
        if (gTable[i].inUse) continue;
        gTable[i].record = *record;
        gTable[i].inUse = 1;
        *slotOut = static_cast<int32_t>(i);
        return KST_OK;
    }
    *slotOut = -2;
    return KST_TABLE_FULL;
}
