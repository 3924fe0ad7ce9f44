#pragma once
// The search loop behind kst_EnumSearch, on a transport and clock it is handed.
#include <cstdint>
#include <functional>
#include <span>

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

struct ListSearchParams {
    // Each is asked by a request of its own; 0 or 0xFFFFFFFF among them adds
    // a broadcast to every round.
    std::span<const uint32_t> addresses;
    uint16_t port = kModulePort;
    RequestTiming timing{1000, 5};
};

// One search for many modules: each round asks every listed address that has
// not answered yet (and broadcasts, when asked to), then waits the round's
// time for all of them at once. Ends as soon as every listed address answered
// and no broadcast was asked for, else after `retries` rounds without news.
// A module that answers from a listed address is flagged as found by an
// addressed search. Ok (also when some never answered: the sink has seen who
// did), SocketFail when no request could be sent, UserBreak or NoMemory.
Result RunListSearch(UdpTransport& transport, Clock& clock, const ListSearchParams& params,
                     const SearchSink& sink);

}  // namespace ff::devlib
