/*
 * Linux side of the clock: a millisecond count read from CLOCK_MONOTONIC, the steady clock object
 * over it, a sleep that resumes after signals, and the build time, which is SOURCE_DATE_EPOCH when
 * valid and the current time otherwise.
 */
#include "platform/clock.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace ff {

uint32_t TickMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Only the low 32 bits of the 64-bit product are kept, so the count wraps after about 49.7
    // days; ElapsedMs's unsigned difference stays right across the wrap.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

namespace {

class TickClock final : public Clock {
public:
    uint32_t NowMs() override { return TickMs(); }
};

}  // namespace

Clock& SteadyClock() {
    static TickClock clock;
    return clock;
}

void SleepMs(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the unslept remainder back into ts, so an interrupted sleep goes on only
    // for what was left.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::optional<int64_t> SourceDateEpoch() {
    if (const char* s = std::getenv("SOURCE_DATE_EPOCH"); s && *s) {
        char* end = nullptr;
        errno = 0;
        long long v = std::strtoll(s, &end, 10);
        // Trailing text such as "12abc", an out-of-range value (errno set) or a negative one is
        // rejected.
        if (errno == 0 && end && *end == '\0' && v >= 0) return v;
    }
    return std::nullopt;
}

int64_t BuildTimeSeconds() {
    if (std::optional<int64_t> epoch = SourceDateEpoch()) return *epoch;
    return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace ff
