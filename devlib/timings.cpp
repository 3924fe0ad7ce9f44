#include "devlib/timings.h"

namespace ff::devlib {

namespace {

RequestTiming gSearchTiming = kDefaultTiming;

}  // namespace

RequestTiming SearchTiming() { return gSearchTiming; }

void SetSearchTiming(int32_t timeoutMs, int32_t retries) {
    if (timeoutMs >= 0) gSearchTiming.timeoutMs = timeoutMs;
    if (retries >= 0) gSearchTiming.retries = retries;
}

void ResetSearchTiming() { gSearchTiming = kDefaultTiming; }

}  // namespace ff::devlib
