#pragma once
#include <cstdint>
#include <optional>

namespace ff {

// Monotonic millisecond counter. It wraps at 2^32 like a tick counter, so
// elapsed time is always taken as the unsigned difference of two readings.
uint32_t TickMs();

constexpr uint32_t ElapsedMs(uint32_t start, uint32_t now) { return now - start; }

// The counter as an object, so that code which waits can be run on a clock a
// test moves by hand.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint32_t NowMs() = 0;
};
// The clock of TickMs.
Clock& SteadyClock();

void SleepMs(uint32_t ms);

// Seconds since 1970 (UTC), or SOURCE_DATE_EPOCH when that is set, so that
// images built from the same files can be byte-identical.
int64_t BuildTimeSeconds();

// SOURCE_DATE_EPOCH when it holds a valid count of seconds.
std::optional<int64_t> SourceDateEpoch();

}  // namespace ff
