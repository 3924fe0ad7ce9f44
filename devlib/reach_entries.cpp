#include "devlib/reach_entries.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <tuple>

#include "devlib/locks.h"
#include "platform/host_tables.h"
#include "platform/interfaces.h"
#include "platform/run_lock.h"

namespace ff::devlib {

namespace {

constexpr uint32_t kNoAddress = 0;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

using Lock = std::shared_ptr<host::RunLock>;

// What this process made and still holds, with the number of exchanges that
// hold it. An entry the host already had is never in here, so it is never
// changed or deleted; ours goes when its last exchange ends. Keyed by what
// the kernel keys on. Each keeps the address's run lock until it is gone, so
// other runs see it as a live run's.
struct MadeNeighbour {
    int ifindex;
    std::array<uint8_t, 6> mac;
    int holders;
    Lock lock;
};
struct MadeRoute {
    host::HostRoute route;
    int holders;
    Lock lock;
};
std::map<std::pair<int, uint32_t>, MadeNeighbour> gNeighbours;  // under ArpLock
std::map<uint32_t, MadeRoute> gRoutes;                          // under RouteLock

// One run lock per address and network namespace for the whole process:
// a second lock file descriptor of our own would conflict with the first.
std::mutex gRunLocksMutex;
std::map<std::string, std::weak_ptr<host::RunLock>> gRunLocks;  // by lock file

Lock RunLockOf(uint32_t address) {
    const std::string path = host::RunLockPath(address);
    std::lock_guard guard(gRunLocksMutex);
    std::erase_if(gRunLocks, [](const auto& entry) { return entry.second.expired(); });
    if (!path.empty()) {
        if (Lock held = gRunLocks[path].lock()) return held;
    }
    Lock lock = std::make_shared<host::RunLock>(address);
    if (!path.empty()) gRunLocks[path] = lock;
    return lock;
}

// Held exclusively, the lock says that no other live run holds entries for
// the address: those of ours that this process did not make are a dead
// run's leftovers.
bool OthersAreDead(const Lock& lock) { return lock->hold() == host::RunLock::Hold::Exclusive; }

// Each returns whether it removed anything; under ArpLock and RouteLock.
bool RemoveLeftoverNeighbours(uint32_t address) {
    bool removed = false;
    for (int ifindex : host::TaggedNeighbours(address))
        if (!gNeighbours.contains(std::make_pair(ifindex, address)))
            removed |= host::DeleteTaggedNeighbour(ifindex, address);
    return removed;
}

bool RemoveLeftoverRoutes(uint32_t destination) {
    if (gRoutes.contains(destination)) return false;
    bool removed = false;
    for (const host::HostRoute& route : host::TaggedHostRoutes(destination))
        removed |= host::DeleteHostRoute(route);
    return removed;
}

host::LocalInterface InterfaceOf(uint32_t localAddress) {
    const auto table = ReadInterfaceTable();
    return host::FindLocalInterface(table, localAddress);
}

std::span<const uint8_t, 6> Mac(const DeviceRecord& r) {
    return std::span<const uint8_t, 6>(r.macAddress);
}

// Each returns whether the caller now holds an entry of ours.
bool AddArpEntry(uint32_t address, const DeviceRecord& record, uint32_t localAddress,
                 const Lock& runLock, int& ifindex) {
    if (address == kNoAddress || address == kAllOnes) return false;
    std::lock_guard lock(ArpLock());
    const auto itf = InterfaceOf(localAddress);
    if (!itf.found) return false;
    ifindex = itf.index;
    const auto key = std::make_pair(itf.index, address);
    if (auto it = gNeighbours.find(key); it != gNeighbours.end()) {
        ++it->second.holders;
        return true;
    }
    auto change = host::CreateNeighbour(itf.index, address, Mac(record));
    if (change == host::Change::Present && OthersAreDead(runLock) &&
        RemoveLeftoverNeighbours(address))
        change = host::CreateNeighbour(itf.index, address, Mac(record));
    if (change != host::Change::Created) return false;
    MadeNeighbour made{itf.index, {}, 1, runLock};
    std::copy(std::begin(record.macAddress), std::end(record.macAddress), made.mac.begin());
    gNeighbours.emplace(key, made);
    return true;
}

void DeleteArpEntry(uint32_t address, int ifindex) {
    std::lock_guard lock(ArpLock());
    auto it = gNeighbours.find(std::make_pair(ifindex, address));
    if (it == gNeighbours.end() || --it->second.holders > 0) return;
    host::DeleteNeighbour(it->second.ifindex, address, it->second.mac);
    gNeighbours.erase(it);
}

bool AddHostRoute(uint32_t destination, uint32_t mask, uint32_t nextHop, uint32_t localAddress,
                  const Lock& runLock) {
    if (destination == kAllOnes || destination == kNoAddress || nextHop == kNoAddress ||
        nextHop == kAllOnes || (destination & mask) != destination || localAddress == kAllOnes)
        return false;
    std::lock_guard lock(RouteLock());
    const auto itf = InterfaceOf(localAddress);
    if (!itf.found) return false;
    if ((itf.mask & nextHop) != (itf.mask & localAddress)) return false;
    if (auto it = gRoutes.find(destination); it != gRoutes.end()) {
        ++it->second.holders;
        return true;
    }
    const host::HostRoute route{destination, itf.index, localAddress, host::RouteMetric()};
    auto change = host::CreateHostRoute(route);
    if (change == host::Change::Present && OthersAreDead(runLock) &&
        RemoveLeftoverRoutes(destination))
        change = host::CreateHostRoute(route);
    if (change != host::Change::Created) return false;
    gRoutes.emplace(destination, MadeRoute{route, 1, runLock});
    return true;
}

void DeleteHostRoute(uint32_t destination) {
    std::lock_guard lock(RouteLock());
    auto it = gRoutes.find(destination);
    if (it == gRoutes.end() || --it->second.holders > 0) return;
    host::DeleteHostRoute(it->second.route);
    gRoutes.erase(it);
}

bool NeedsEntries(const DeviceRecord& r) { return (r.flags & KST_DEVICE_FLAG_ADDRESSED) == 0; }

}  // namespace

ReachHold HoldReachEntries(const DeviceRecord& record) {
    ReachHold hold;
    if (!NeedsEntries(record) || record.sourceAddress == kNoAddress ||
        record.sourceAddress == kAllOnes)
        return hold;
    // Taken before the entries exist, so no other run ever sees ours unlocked;
    // released with the last of them.
    const Lock runLock = RunLockOf(record.sourceAddress);
    hold.neighbour =
        AddArpEntry(record.sourceAddress, record, record.localAddress, runLock, hold.ifindex);
    hold.route = AddHostRoute(record.sourceAddress, kAllOnes, record.localAddress,
                              record.localAddress, runLock);
    runLock->Share();
    return hold;
}

void ReleaseReachEntries(const DeviceRecord& record, const ReachHold& hold) {
    if (hold.route) DeleteHostRoute(record.sourceAddress);
    if (hold.neighbour) DeleteArpEntry(record.sourceAddress, hold.ifindex);
}

void AddReachEntries(const DeviceRecord& record) { (void)HoldReachEntries(record); }

// Without a hold, whatever of ours the record names is released; an entry
// the host had is not in the registry and stays.
void RemoveReachEntries(const DeviceRecord& record) {
    if (!NeedsEntries(record)) return;
    if (record.sourceAddress == kNoAddress || record.sourceAddress == kAllOnes) return;
    const auto itf = InterfaceOf(record.localAddress);
    ReleaseReachEntries(record, ReachHold{itf.found, itf.index, true});
}

}  // namespace ff::devlib
