/*
 * Stands in for the host's interface, neighbour and route tables with in-memory maps held in one
 * shared Tables object, so code that adds and removes reach entries can be checked without
 * touching the kernel. Creates mark their entry tagged, report Present for a key that already
 * exists, and report Failed while refuseChanges is set. Each successful create or delete
 * increments changes. Every delete here leaves an untagged entry in place.
 */
#include "fake_host_tables.h"

#include <algorithm>

namespace fakehost {

Tables& State() {
    // A function-local static, so every caller works on the same tables, created on first use.
    static Tables tables;
    return tables;
}

}  // namespace fakehost

using fakehost::State;

namespace ff {

// Returned by value, so callers cannot alter the fake state through the result.
std::vector<InterfaceAddress> ReadInterfaceTable() { return State().interfaces; }

}  // namespace ff

namespace ff::host {

LocalInterface FindLocalInterface(std::span<const InterfaceAddress> table, uint32_t localAddress) {
    // The all-ones broadcast address never matches an interface and yields an empty
    // LocalInterface.
    if (localAddress == 0xFFFFFFFFu) return {};
    for (const auto& row : table)
        if (row.address == localAddress) return {true, row.index, row.mask};
    return {};
}

uint32_t RouteMetric() { return 100; }

Change CreateNeighbour(int ifindex, uint32_t address, std::span<const uint8_t, 6> mac) {
    auto& s = State();
    // An existing entry is left untouched even if its MAC differs from mac.
    if (s.neighbours.contains({ifindex, address})) return Change::Present;
    if (s.refuseChanges) return Change::Failed;
    fakehost::Neighbour n;
    std::copy(mac.begin(), mac.end(), n.mac.begin());
    n.tagged = true;
    s.neighbours[{ifindex, address}] = n;
    ++s.changes;
    return Change::Created;
}

bool DeleteNeighbour(int ifindex, uint32_t address, std::span<const uint8_t, 6> mac) {
    auto& s = State();
    const auto it = s.neighbours.find({ifindex, address});
    // A missing entry counts as already deleted, so repeating a delete succeeds.
    if (it == s.neighbours.end()) return true;
    // An entry is kept unless it is permanent, tagged and has the same MAC.
    if (!it->second.permanent || !it->second.tagged ||
        !std::equal(mac.begin(), mac.end(), it->second.mac.begin()))
        return false;
    if (s.refuseChanges) return false;
    s.neighbours.erase(it);
    ++s.changes;
    return true;
}

std::vector<int> TaggedNeighbours(uint32_t address) {
    std::vector<int> found;
    for (const auto& [key, n] : State().neighbours)
        if (key.second == address && n.tagged) found.push_back(key.first);
    return found;
}

bool DeleteTaggedNeighbour(int ifindex, uint32_t address) {
    auto& s = State();
    const auto it = s.neighbours.find({ifindex, address});
    if (it == s.neighbours.end()) return true;
    // Unlike DeleteNeighbour, only the tag is checked here, not the MAC or permanence.
    if (!it->second.tagged || s.refuseChanges) return false;
    s.neighbours.erase(it);
    ++s.changes;
    return true;
}

Change CreateHostRoute(const HostRoute& route) {
    auto& s = State();
    // Keyed by destination and metric, so one destination with another metric is a separate route.
    if (s.routes.contains({route.destination, route.metric})) return Change::Present;
    if (s.refuseChanges) return Change::Failed;
    s.routes[{route.destination, route.metric}] = fakehost::Route{route, true};
    ++s.changes;
    return Change::Created;
}

bool DeleteHostRoute(const HostRoute& route) {
    auto& s = State();
    const auto it = s.routes.find({route.destination, route.metric});
    // Unlike the neighbour deletes, a missing route returns false.
    if (it == s.routes.end() || !it->second.tagged || s.refuseChanges) return false;
    s.routes.erase(it);
    ++s.changes;
    return true;
}

std::vector<HostRoute> TaggedHostRoutes(uint32_t destination) {
    std::vector<HostRoute> found;
    for (const auto& [key, r] : State().routes)
        if (key.first == destination && r.tagged) found.push_back(r.route);
    return found;
}

}  // namespace ff::host
