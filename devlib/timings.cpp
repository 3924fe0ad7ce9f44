#include "devlib/timings.h"

#include <mutex>

namespace ff::devlib {

namespace {

// Read by every search and set by any caller; the two members change together.
std::mutex gTimingMutex;
RequestTiming gSearchTiming = kDefaultTiming;

}  // namespace

RequestTiming SearchTiming() {
    std::lock_guard lock(gTimingMutex);
    return gSearchTiming;
}

void SetSearchTiming(int32_t timeoutMs, int32_t retries) {
    std::lock_guard lock(gTimingMutex);
    if (timeoutMs >= 0) gSearchTiming.timeoutMs = timeoutMs;
    if (retries >= 0) gSearchTiming.retries = retries;
}

void ResetSearchTiming() {
    std::lock_guard lock(gTimingMutex);
    gSearchTiming = kDefaultTiming;
}

}  // namespace ff::devlib
