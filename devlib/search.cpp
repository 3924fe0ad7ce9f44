/*
 * Runs the UDP module search in two forms. RunSearch sends one request per round, as a broadcast
 * or to a single address, listing the modules found so far. RunListSearch asks many addresses with
 * a request each, plus an optional broadcast. Both hand each newly decoded, not yet known reply to
 * the sink and end after a number of rounds without news. The extern "C" entry points hold
 * SearchLock for the whole search, open a per-interface socket set and turn the Result into the
 * public code.
 */
#include "devlib/search.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <new>
#include <vector>

#include "devlib/local_addresses.h"
#include "devlib/locks.h"
#include "devlib/timings.h"
#include "devlib/udp_wire.h"
#include "platform/net.h"

namespace ff::devlib {

Result RunSearch(UdpTransport& transport, Clock& clock, const SearchParams& params,
                 const SearchSink& sink) {
    // 0 and 0xFFFFFFFF both mean broadcast; any other address asks only that module, and the
    // search ends at its first new reply.
    const bool addressed = params.ip != net::kAnyAddress && params.ip != net::kBroadcastAddress;
    const uint32_t target = addressed ? params.ip : net::kBroadcastAddress;

    std::vector<DeviceRecord> found;
    try {
        // The whole cap is reserved here, and the search returns once found reaches it, so a
        // memory failure can only show up here as NoMemory.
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
        // A zero or negative timeoutMs becomes a 0 ms round rather than a huge unsigned wait.
        const uint32_t roundMs =
            params.timing.timeoutMs > 0 ? uint32_t(params.timing.timeoutMs) : 0;
        for (;;) {
            std::array<uint8_t, wire::kSearchReplySize> reply{};
            Arrival arrival;
            const Result r =
                WaitForReplyWithin(roundStart, roundMs, transport, clock, wire::kSearchCommand,
                                   wire::kRequestTag, reply, arrival);
            // Timeout only ends the round; any other non-Ok result ends the search.
            if (r == Result::Timeout) break;
            if (r != Result::Ok) return r;
            DeviceRecord record{};
            // Only the arrival's length of the fixed buffer is decoded; an undecodable datagram is
            // skipped without ending the round.
            if (!wire::DecodeSearchReply(std::span(reply).first(arrival.length), record)) continue;
            const bool known = std::any_of(found.begin(), found.end(), [&](const DeviceRecord& f) {
                return wire::SameIdentity(f, record);
            });
            if (known) continue;
            record.flags = addressed ? KST_DEVICE_FLAG_ADDRESSED : 0;
            // The datagram's sender is kept as the module's address; when it is 0, the address
            // inside the reply stands in.
            record.sourceAddress = arrival.from != 0 ? arrival.from : record.ipAddress;
            record.localAddress = arrival.localAddress;
            if (sink(&record) == 0) return Result::UserBreak;
            found.push_back(record);
            // At the cap of 512 the search ends Ok, so push_back never grows past the reserved
            // space.
            if (found.size() == kMaxFoundModules) return Result::Ok;
            news = true;
            if (addressed) return Result::Ok;
        }
        if (sink(nullptr) == 0) return Result::UserBreak;
        // With retries 5, a round with news sets rounds to 1, so four quiet rounds (2, 3, 4, 5)
        // follow before the search ends.
        rounds = news ? 1 : rounds + 1;
        if (rounds >= params.timing.retries)
            return addressed && found.empty() ? Result::Timeout : Result::Ok;
    }
}

Result RunListSearch(UdpTransport& transport, Clock& clock, const ListSearchParams& params,
                     const SearchSink& sink) {
    std::vector<uint32_t> listed;
    bool broadcast = false;
    // Duplicates collapse to one entry; 0 and 0xFFFFFFFF never enter listed and only turn on the
    // broadcast.
    for (uint32_t a : params.addresses) {
        if (a == net::kAnyAddress || a == net::kBroadcastAddress)
            broadcast = true;
        else if (std::find(listed.begin(), listed.end(), a) == listed.end())
            listed.push_back(a);
    }
    std::vector<bool> answered(listed.size(), false);
    size_t unanswered = listed.size();
    std::vector<DeviceRecord> found;
    try {
        found.reserve(listed.size() + (broadcast ? kMaxFoundModules : 0));
    } catch (const std::bad_alloc&) {
        return Result::NoMemory;
    }
    // Equal to the reservation: for example, 3 listed addresses with a broadcast give 3 + 512 =
    // 515.
    const size_t cap = listed.size() + (broadcast ? kMaxFoundModules : 0);

    // Every reply that is already there, taken without waiting; false when
    // the sink asked to stop.
    std::array<uint8_t, wire::kSearchReplySize> reply{};
    bool news = false;
    // Returns false only when the sink asked to stop; a reply that is bad, already known or over
    // the cap is dropped.
    auto take = [&](const Arrival& arrival) {
        DeviceRecord record{};
        if (!wire::DecodeSearchReply(std::span(reply).first(arrival.length), record)) return true;
        const bool known = std::any_of(found.begin(), found.end(), [&](const DeviceRecord& f) {
            return wire::SameIdentity(f, record);
        });
        if (known || found.size() >= cap) return true;
        const auto at = std::find(listed.begin(), listed.end(), arrival.from);
        // The flag follows the sender, not the request: a listed module that answers the broadcast
        // is still flagged addressed.
        record.flags = at != listed.end() ? KST_DEVICE_FLAG_ADDRESSED : 0;
        record.sourceAddress = arrival.from != 0 ? arrival.from : record.ipAddress;
        record.localAddress = arrival.localAddress;
        if (sink(&record) == 0) return false;
        found.push_back(record);
        news = true;
        // Keeps a second module answering from the same listed address from counting that address
        // twice.
        if (at != listed.end() && !answered[size_t(at - listed.begin())]) {
            answered[size_t(at - listed.begin())] = true;
            --unanswered;
        }
        return true;
    };
    // Returns Ok once PollReceive reports length 0; replies to other commands or tags are skipped.
    auto drain = [&]() -> Result {
        for (;;) {
            Arrival a;
            if (transport.PollReceive(reply, a) != Result::Ok) return Result::SocketFail;
            if (a.length == 0) return Result::Ok;
            if (!wire::IsReplyTo(std::span(reply).first(a.length), wire::kSearchCommand,
                                 wire::kRequestTag))
                continue;
            std::fill(reply.begin() + ptrdiff_t(a.length), reply.end(), uint8_t{0});
            if (!take(a)) return Result::UserBreak;
        }
    };

    // Replies are taken between requests, so that hundreds of modules
    // answering at once do not overflow the socket's receive buffer.
    constexpr size_t kRequestsPerDrain = 16;
    const auto addressedRequest = wire::EncodeSearchRequest({});
    int32_t rounds = 0;
    for (;;) {
        news = false;
        size_t sent = 0, tried = 0;
        for (size_t i = 0; i < listed.size(); ++i) {
            if (answered[i]) continue;
            ++tried;
            if (transport.SendToAll(listed[i], params.port, addressedRequest) == Result::Ok) ++sent;
            // With 40 addresses to ask, drains run after requests 16 and 32.
            if (tried % kRequestsPerDrain == 0)
                if (const Result r = drain(); r != Result::Ok) return r;
        }
        if (broadcast) {
            ++tried;
            if (transport.SendToAll(net::kBroadcastAddress, params.port,
                                    wire::EncodeSearchRequest(found)) == Result::Ok)
                ++sent;
        }
        // Some failed sends are tolerated; only a round in which no request went out is
        // SocketFail.
        if (tried > 0 && sent == 0) return Result::SocketFail;
        const uint32_t roundStart = clock.NowMs();
        const uint32_t roundMs =
            params.timing.timeoutMs > 0 ? uint32_t(params.timing.timeoutMs) : 0;
        while (broadcast || unanswered > 0) {
            Arrival arrival;
            const Result r =
                WaitForReplyWithin(roundStart, roundMs, transport, clock, wire::kSearchCommand,
                                   wire::kRequestTag, reply, arrival);
            if (r == Result::Timeout) break;
            if (r != Result::Ok) return r;
            if (!take(arrival)) return Result::UserBreak;
        }
        if (sink(nullptr) == 0) return Result::UserBreak;
        // An empty list without a broadcast gets here after one round and returns Ok, once the
        // sink has had its nullptr.
        if (!broadcast && unanswered == 0) return Result::Ok;
        if (found.size() >= cap) return Result::Ok;
        rounds = news ? 1 : rounds + 1;
        if (rounds >= params.timing.retries) return Result::Ok;
    }
}

}  // namespace ff::devlib

using namespace ff::devlib;

namespace {

// Holds SearchLock for the whole search, so searches from different threads run one after another.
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

// kst_Initialize runs before the callback check, so a call with a null callback still initialises.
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

extern "C" int32_t kst_EnumSearchListEx(const uint32_t* addresses, int32_t count,
                                        kst_SearchCallbackEx callback, void* context) {
    // Checked before the lock is taken, so bad arguments return at once even while another search
    // runs.
    if (!callback || count < 0 || (count > 0 && !addresses)) return KST_INVALID_PARAMETER;
    // Unlike kst_EnumSearch this leaves the device table alone: other threads
    // may be working on slots attached from this very search's answers.
    std::lock_guard lock(SearchLock());
    // Its result is ignored: if the interface table cannot be read, the earlier address list
    // stays.
    ReadLocalAddressList();
    SocketSet set;
    if (OpenSocketSet(set, Binding::PerInterface) != Result::Ok)
        return ToPublic(Result::SocketFail);
    SocketSetTransport transport(set);
    ListSearchParams params;
    params.addresses = std::span(addresses, size_t(count));
    params.timing = SearchTiming();
    return ToPublic(RunListSearch(
        transport, SteadyClock(), params,
        [callback, context](const DeviceRecord* record) { return callback(context, record); }));
}
