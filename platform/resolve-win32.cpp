/*
 * Resolves a host name to its IPv4 addresses with getaddrinfo once Winsock is started; failure of
 * either gives an empty list.
 */
#include "platform/resolve.h"

#include "platform/winsock-win32.h"

#include <ws2tcpip.h>

#include <algorithm>

namespace ff::net {

std::vector<uint32_t> ResolveIpv4(const std::string& hostName) {
    std::vector<uint32_t> addresses;
    if (!win32::StartWinsock()) return addresses;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;  // one entry per address, not one per socket type
    addrinfo* list = nullptr;
    if (getaddrinfo(hostName.c_str(), nullptr, &hints, &list) != 0) return addresses;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr) continue;
        const uint32_t address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        // A linear search drops repeated addresses and keeps the resolver's first-seen order.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    freeaddrinfo(list);
    return addresses;
}

}  // namespace ff::net
