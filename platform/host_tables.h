#pragma once
// The host's neighbour (ARP) and route tables, changed through netlink on
// Linux and through IP Helper on Windows.
// Every call works in the network namespace of the calling thread and fails
// silently: the result only says what happened, nothing is reported.
#include <cstdint>
#include <span>
#include <vector>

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

// The protocol number every neighbour entry and host route this program makes
// carries, as the route's protocol and the neighbour's protocol attribute.
// It is how an entry of ours is told from the host's own, and how the
// leftovers of a run that was killed are found: `ip route show proto 231`,
// `ip neigh show proto 231`. 231 is listed in no iproute2 protocol table and
// used by no routing daemon we know of; values above RTPROT_STATIC are never
// interpreted by the kernel.
inline constexpr uint8_t kReachProtocol = 231;

enum class Change {
    Created,  // made by this call; the caller owns it
    Present,  // an entry with that key was already there and was left as it was
    Failed,
};

// A permanent neighbour entry address -> mac on the interface, with our
// protocol, made only when the interface has no entry for address at all.
Change CreateNeighbour(int ifindex, uint32_t address, std::span<const uint8_t, 6> mac);
// Deletes the entry when it is still our permanent one for mac.
bool DeleteNeighbour(int ifindex, uint32_t address, std::span<const uint8_t, 6> mac);
// The interfaces that hold a neighbour entry for address with our protocol.
std::vector<int> TaggedNeighbours(uint32_t address);
// Deletes the entry for address on the interface when it carries our protocol.
bool DeleteTaggedNeighbour(int ifindex, uint32_t address);

struct HostRoute {
    uint32_t destination = 0;  // a /32 in the main table, on-link
    int ifindex = 0;
    uint32_t preferredSource = 0;
    uint32_t metric = 0;
};
// Made with our protocol, and only when the main table has no route with that
// key (destination/32, metric); a route of another metric to the same address
// is joined, not touched.
Change CreateHostRoute(const HostRoute& route);
// Deletes the route only while it still carries our protocol.
bool DeleteHostRoute(const HostRoute& route);
// The /32 routes to destination in the main table that carry our protocol.
std::vector<HostRoute> TaggedHostRoutes(uint32_t destination);

}  // namespace ff::host
