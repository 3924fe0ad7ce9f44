#include "devlib/search.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <new>
#include <vector>

#include "devlib/locks.h"
#include "devlib/timings.h"
#include "devlib/udp_wire.h"
#include "platform/net.h"

namespace ff::devlib {

Result RunSearch(UdpTransport& transport, Clock& clock, const SearchParams& params,
                 const SearchSink& sink) {
    const bool addressed = params.ip != net::kAnyAddress && params.ip != net::kBroadcastAddress;
    const uint32_t target = addressed ? params.ip : net::kBroadcastAddress;

    std::vector<DeviceRecord> found;
    try {
        found.reserve(kMaxFoundModules);
    } catch (const std::bad_alloc&) {
        return Result::NoMemory;
    }

    int32_t rounds = 0;
    for (;;) {
        const auto request = wire::EncodeSearchRequest(found);
        if (transport.SendToAll(target, params.port, request) != Result::Ok)
            return Result::SocketFail;
        bool news = false;
        // One wait per round, whatever arrives in it: a module that repeats
        // its reply, or any other datagram, cannot lengthen the round.
        const uint32_t roundStart = clock.NowMs();
        const uint32_t roundMs =
            params.timing.timeoutMs > 0 ? uint32_t(params.timing.timeoutMs) : 0;
        for (;;) {
            std::array<uint8_t, wire::kSearchReplySize> reply{};
            Arrival arrival;
            const Result r =
                WaitForReplyWithin(roundStart, roundMs, transport, clock, wire::kSearchCommand,
                                   wire::kRequestTag, reply, arrival);
            if (r == Result::Timeout) break;
            if (r != Result::Ok) return r;
            DeviceRecord record{};
            if (!wire::DecodeSearchReply(std::span(reply).first(arrival.length), record)) continue;
            const bool known = std::any_of(found.begin(), found.end(), [&](const DeviceRecord& f) {
                return wire::SameIdentity(f, record);
            });
            if (known) continue;
            record.flags = addressed ? KST_DEVICE_FLAG_ADDRESSED : 0;
            record.sourceAddress = arrival.from != 0 ? arrival.from : record.ipAddress;
            record.localAddress = arrival.localAddress;
            if (sink(&record) == 0) return Result::UserBreak;
            found.push_back(record);
            if (found.size() == kMaxFoundModules) return Result::Ok;
            news = true;
            if (addressed) return Result::Ok;
        }
        if (sink(nullptr) == 0) return Result::UserBreak;
        rounds = news ? 1 : rounds + 1;
        if (rounds >= params.timing.retries)
            return addressed && found.empty() ? Result::Timeout : Result::Ok;
    }
}

}  // namespace ff::devlib

using namespace ff::devlib;

namespace {

int32_t EnumSearchWith(uint32_t ip, const SearchSink& sink) {
    std::lock_guard lock(SearchLock());
    SocketSet set;
    if (OpenSocketSet(set, Binding::PerInterface) != Result::Ok)
        return ToPublic(Result::SocketFail);
    SocketSetTransport transport(set);
    const SearchParams params{ip, kModulePort, SearchTiming()};
    return ToPublic(RunSearch(transport, SteadyClock(), params, sink));
}

}  // namespace

extern "C" int32_t kst_EnumSearch(uint32_t ip, kst_SearchCallback callback) {
    kst_Initialize();
    if (!callback) return KST_INVALID_PARAMETER;
    return EnumSearchWith(ip, callback);
}

extern "C" int32_t kst_EnumSearchEx(uint32_t ip, kst_SearchCallbackEx callback, void* context) {
    kst_Initialize();
    if (!callback) return KST_INVALID_PARAMETER;
    return EnumSearchWith(
        ip, [callback, context](const DeviceRecord* record) { return callback(context, record); });
}
