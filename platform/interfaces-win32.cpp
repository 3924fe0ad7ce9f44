#include "platform/interfaces.h"

#include "platform/winsock-win32.h"

#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <vector>

namespace ff {

std::vector<InterfaceAddress> ReadInterfaceTable() {
    std::vector<InterfaceAddress> table;
    // The table may grow between the size query and the read: a few rounds.
    ULONG size = 16 * 1024;
    std::vector<uint8_t> buffer;
    ULONG r = ERROR_BUFFER_OVERFLOW;
    for (int round = 0; round < 4 && r == ERROR_BUFFER_OVERFLOW; ++round) {
        buffer.resize(size);
        r = ::GetAdaptersAddresses(AF_INET,
                                   GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                       GAA_FLAG_SKIP_DNS_SERVER,
                                   nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                   &size);
    }
    if (r != NO_ERROR) return table;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        for (IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            if (!sa || sa->sa_family != AF_INET) continue;
            InterfaceAddress row;
            row.address = reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr;
            ULONG mask = 0;
            if (::ConvertLengthToIpv4Mask(u->OnLinkPrefixLength, &mask) == NO_ERROR) row.mask = mask;
            // The index the IP Helper table calls take (IF_INDEX).
            row.index = static_cast<int>(a->IfIndex);
            // The adapter's friendly name, as the network settings show it.
            row.name = win32::Narrow(a->FriendlyName ? a->FriendlyName : L"");
            row.up = a->OperStatus == IfOperStatusUp;
            row.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
            table.push_back(std::move(row));
        }
    }
    return table;
}

}  // namespace ff
