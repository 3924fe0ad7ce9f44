// The library's set-up operations (kst.h): initialisation, the two timing
// settings, the attach of a found module and giving its slot back.
#include <cstddef>

#include "devlib/device_table.h"
#include "devlib/kst.h"
#include "devlib/local_addresses.h"
#include "devlib/locks.h"
#include "devlib/timings.h"

using namespace ff::devlib;

// Tools in other languages copy records by this layout.
static_assert(sizeof(DeviceRecord) == 28);
static_assert(offsetof(DeviceRecord, productCode) == 0 && offsetof(DeviceRecord, modelId) == 4 &&
              offsetof(DeviceRecord, flags) == 6 && offsetof(DeviceRecord, ipAddress) == 8 &&
              offsetof(DeviceRecord, sourceAddress) == 12 &&
              offsetof(DeviceRecord, localAddress) == 16 &&
              offsetof(DeviceRecord, macAddress) == 20);

extern "C" int32_t kst_Initialize(void) {
    (void)SearchLock();
    (void)ArpLock();
    (void)RouteLock();
    ResetDeviceTable();
    if (!ReadLocalAddressList()) return 0;
    return LocalAddressCount() > 0 ? 1 : 0;
}

extern "C" void kst_SetSearchTiming(int32_t timeoutMs, int32_t retries) {
    SetSearchTiming(timeoutMs, retries);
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
    const auto slot = AttachRecord(*record);
    // -2 is what the caller finds in its slot variable when the table is full.
    *slotOut = slot.value_or(-2);
    return slot ? KST_OK : KST_TABLE_FULL;
}

extern "C" int32_t kst_Detach(int32_t slot) {
    return DetachSlot(slot) ? KST_OK : KST_INVALID_PARAMETER;
}
