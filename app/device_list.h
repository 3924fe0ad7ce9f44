#pragma once
// The models the console works with, and the `/search` listing.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "session/device_calls.h"

namespace ff::app {

// The models the console collects; only the first two have a line in the
// listing, the others are found (and usable by the image commands) but not shown.
inline constexpr std::array<uint16_t, 4> kConsoleModels = {29089, 29090, 29091, 29092};

// The listing shows at most this many modules, in answer order.
inline constexpr size_t kListedModulesMax = 100;

// The model's name in the listing; empty for models without a line.
std::string_view ModelLabel(uint16_t modelId);

// The address's four stored bytes in storage order, "%d.%d.%d.%d".
std::string FormatIp(uint32_t address);

// Broadcast search with the console's timing, then the table of the modules
// collected. 1 when the search succeeded and found at least one module.
int ListDevices(const session::DeviceCalls& calls = session::LibraryCalls());

}  // namespace ff::app
