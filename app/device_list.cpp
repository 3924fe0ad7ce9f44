#include "app/device_list.h"

#include <string_view>

#include "app/output.h"
#include "platform/net.h"

namespace ff::app {

namespace {

// The models the console collects; only the first two have a line in the
// listing, the others are found (and usable by the image commands) but not shown.
struct KnownModel {
    uint16_t modelId;
    std::string_view label;  // empty: no line in the listing
};

constexpr std::array kKnownModels = {
    KnownModel{29089, "TavorlinkK2"},
    KnownModel{29090, "TavorlinkK2H"},
    KnownModel{29091, ""},
    KnownModel{29092, ""},
};

const KnownModel* FindModel(uint16_t modelId) {
    for (const KnownModel& m : kKnownModels)
        if (m.modelId == modelId) return &m;
    return nullptr;
}

}  // namespace

FoundDeviceList& TheFoundDeviceList() {
    static FoundDeviceList list;
    return list;
}

int32_t CollectDevice(const DeviceRecord* record) {
    if (!record) return 1;
    FoundDeviceList& list = TheFoundDeviceList();
    for (FoundDevice& slot : list.slots) slot.deviceIndex = -1;
    if (FindModel(record->modelId) && list.count < kFoundDeviceSlots) {
        list.slots[static_cast<size_t>(list.count)].record = *record;
        ++list.count;
    }
    return 1;
}

std::string FormatIp(uint32_t address) { return net::FormatIpv4(address); }

int ListDevices(const DeviceCalls& calls) {
    FoundDeviceList& list = TheFoundDeviceList();
    calls.setSearchTiming(kSearchWaitMs, kSearchRounds);
    if (calls.enumSearch(net::kBroadcastAddress, &CollectDevice) != KST_OK) {
        Print("Enumberate search fail.\n");
        return 0;
    }
    if (list.count == 0) {
        Print("No network enabler found!\n");
        return 0;
    }
    Print("\n=====Model====\t=======IP=======\n");
    for (int32_t i = 0; i < list.count; ++i) {
        const DeviceRecord& r = list.slots[static_cast<size_t>(i)].record;
        const KnownModel* model = FindModel(r.modelId);
        if (model && !model->label.empty())
            Print(std::string(model->label) + "\t" + FormatIp(r.ipAddress) + "\n");
    }
    list.count = 0;
    return 1;
}

}  // namespace ff::app
