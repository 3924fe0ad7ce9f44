#include "platform/clock.h"

#include "platform/winsock-win32.h"

namespace ff {

// GetTickCount64 rather than GetTickCount: the same wrap at 2^32 ms, but
// without the 10-16 ms steps of the older counter's 32-bit reading.
uint32_t TickMs() { return static_cast<uint32_t>(::GetTickCount64()); }

void SleepMs(uint32_t ms) { ::Sleep(ms); }

}  // namespace ff
