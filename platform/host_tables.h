#pragma once
// The host's neighbour (ARP) and route tables, changed through netlink.
// Every call works in the network namespace of the calling thread and fails
// silently: the result only says what happened, nothing is reported.
#include <cstdint>
#include <span>

#include "platform/interfaces.h"

namespace ff::host {

struct LocalInterface {
    bool found = false;
    int index = 0;
    uint32_t mask = 0;  // network byte order
};

// The first row whose address equals localAddress exactly; 0xFFFFFFFF and an
// empty table find nothing.
LocalInterface FindLocalInterface(std::span<const InterfaceAddress> table, uint32_t localAddress);

// First metric of the temporary host routes.
uint32_t RouteMetric();

enum class Change {
    Created,  // made by this call; the caller owns it
    Present,  // an entry with that key was already there and was left as it was
    Failed,
};

// A permanent neighbour entry address -> mac on the interface, made only when
// the interface has no entry for address at all.
Change CreateNeighbour(int ifindex, uint32_t address, std::span<const uint8_t, 6> mac);
// Deletes the entry when it is still the permanent one for mac.
bool DeleteNeighbour(int ifindex, uint32_t address, std::span<const uint8_t, 6> mac);

struct HostRoute {
    uint32_t destination = 0;  // a /32 in the main table, on-link
    int ifindex = 0;
    uint32_t preferredSource = 0;
    uint32_t metric = 0;
};
// Made only when the main table has no route with that key (destination/32,
// metric); a route of another metric to the same address is joined, not touched.
Change CreateHostRoute(const HostRoute& route);
bool DeleteHostRoute(const HostRoute& route);

}  // namespace ff::host
