#include "platform/clock.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/winsock-win32.h"

namespace ff {

// GetTickCount64 rather than GetTickCount: the same wrap at 2^32 ms, but
// without the 10-16 ms steps of the older counter's 32-bit reading.
uint32_t TickMs() { return static_cast<uint32_t>(::GetTickCount64()); }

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

void SleepMs(uint32_t ms) { ::Sleep(ms); }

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
