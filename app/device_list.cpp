/*
 * Maps model ids to listing labels and runs the `/search` listing. A quiet session searches the
 * broadcast address for the console's models, and ListDevices then prints each collected record
 * among the first kListedModulesMax as its label and dotted address.
 */
#include "app/device_list.h"

#include <algorithm>
#include <string_view>

#include "app/output.h"
#include "platform/net.h"
#include "session/device_session.h"

namespace ff::app {

namespace {

struct ModelName {
    uint16_t modelId;
    std::string_view label;
};

constexpr std::array kModelLabels = {
    ModelName{29089, "TavorlinkK2"},
    ModelName{29090, "TavorlinkK2H"},
};

}  // namespace

std::string_view ModelLabel(uint16_t modelId) {
    for (const ModelName& m : kModelLabels)
        if (m.modelId == modelId) return m.label;
    // An empty view means the model gets no line in the listing.
    return {};
}

std::string FormatIp(uint32_t address) { return net::FormatIpv4(address); }

int ListDevices(const session::DeviceCalls& calls) {
    session::SessionObserver quiet;
    session::DeviceSession device(calls, quiet, {.models = kConsoleModels});
    const session::Result result = device.Search(net::kBroadcastAddress);
    // A search that could not run and a search that ran but found nothing both return 0, each with
    // its own message.
    if (result.outcome == session::Outcome::SearchFailed) {
        Print("Enumberate search fail.\n");
        return 0;
    }
    if (result.outcome == session::Outcome::NotFound) {
        Print("No network enabler found!\n");
        return 0;
    }
    Print("\n=====Model====\t=======IP=======\n");
    // The cap counts records, not printed rows, so a module whose model has no label still takes
    // one of the places.
    const size_t listed = std::min(device.found().size(), kListedModulesMax);
    for (size_t i = 0; i < listed; ++i) {
        const DeviceRecord& r = device.found()[i];
        const std::string_view label = ModelLabel(r.modelId);
        if (!label.empty()) Print(std::string(label) + "\t" + FormatIp(r.ipAddress) + "\n");
    }
    return 1;
}

}  // namespace ff::app
