#pragma once
// The host's neighbour and route tables and its interface list, kept in
// memory: linked in place of the platform layer's own, so that the logic
// above it can be run on any system and without the rights to change a
// real table.
#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/host_tables.h"
#include "platform/interfaces.h"

namespace fakehost {

struct Neighbour {
    std::array<uint8_t, 6> mac{};
    bool permanent = true;
    bool tagged = false;  // made by a run of this program
};

struct Route {
    ff::host::HostRoute route;
    bool tagged = false;
};

struct Tables {
    std::vector<ff::InterfaceAddress> interfaces;
    std::map<std::pair<int, uint32_t>, Neighbour> neighbours;  // by interface, address
    std::map<std::pair<uint32_t, uint32_t>, Route> routes;     // by destination, metric
    // Every change is refused, as for a run without the rights to make one.
    bool refuseChanges = false;
    int changes = 0;  // creations and deletions that went through
};

// The one set of tables the linked functions work on.
Tables& State();

}  // namespace fakehost
