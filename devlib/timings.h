#pragma once
// The two timing settings: the one every search uses, and the default a new
// slot starts with (each slot then keeps its own, see device_table.h).
#include "devlib/kst.h"

namespace ff::devlib {

inline constexpr RequestTiming kDefaultTiming{1000, 5};

RequestTiming SearchTiming();
// A negative member keeps the current value of that member.
void SetSearchTiming(int32_t timeoutMs, int32_t retries);
void ResetSearchTiming();

}  // namespace ff::devlib
