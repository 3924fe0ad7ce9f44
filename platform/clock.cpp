// The parts of the clock that need nothing of the system: the steady clock
// seam over TickMs(), and the build time a reproducible build asks for.
#include "platform/clock.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace ff {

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

std::optional<int64_t> SourceDateEpoch() {
    if (const char* s = std::getenv("SOURCE_DATE_EPOCH"); s && *s) {
        char* end = nullptr;
        errno = 0;
        long long v = std::strtoll(s, &end, 10);
        if (errno == 0 && end && *end == '\0' && v >= 0) return v;
    }
    return std::nullopt;
}

int64_t BuildTimeSeconds() {
    if (std::optional<int64_t> epoch = SourceDateEpoch()) return *epoch;
    return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace ff
