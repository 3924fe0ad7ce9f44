#pragma once
// The search loop behind kst_EnumSearch, on a transport and clock it is handed.
#include <cstdint>
#include <functional>

#include "devlib/kst.h"
#include "devlib/udp_transport.h"

namespace ff::devlib {

inline constexpr size_t kMaxFoundModules = 512;

struct SearchParams {
    uint32_t ip = 0;  // 0 or 0xFFFFFFFF: broadcast; else the one module asked
    uint16_t port = kModulePort;
    RequestTiming timing{1000, 5};
};

// Called with each new module and with nullptr at the end of each round;
// 0 breaks the search off.
using SearchSink = std::function<int32_t(const DeviceRecord*)>;

// Ok, Timeout (an addressed search unanswered), SocketFail, UserBreak or
// NoMemory.
Result RunSearch(UdpTransport& transport, Clock& clock, const SearchParams& params,
                 const SearchSink& sink);

}  // namespace ff::devlib
