/*
 * Lists each IPv4 address on the host's interfaces as one row with its mask, index, name and up
 * and loopback flags; the table is empty when getifaddrs fails.
 */
#include "platform/interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>

namespace ff {

std::vector<InterfaceAddress> ReadInterfaceTable() {
    std::vector<InterfaceAddress> table;
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return table;
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);
    for (ifaddrs* i = list.get(); i; i = i->ifa_next) {
        // Entries without an address, or of another family, are skipped.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        InterfaceAddress row;
        row.address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        // The mask stays 0 when none is given.
        if (i->ifa_netmask)
            row.mask = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
        // if_nametoindex gives 0 when the name no longer exists.
        row.index = static_cast<int>(if_nametoindex(i->ifa_name));
        row.name = i->ifa_name;
        row.up = (i->ifa_flags & IFF_UP) != 0;
        row.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        table.push_back(std::move(row));
    }
    return table;
}

}  // namespace ff
