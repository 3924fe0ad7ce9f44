#include "platform/host_tables.h"

#include "platform/winsock-win32.h"

// The IPv6-era types (SOCKADDR_INET) come before IP Helper's declarations.
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/net.h"

namespace ff::host {

// IP Helper's tables keep no free protocol field to tag an entry with:
// - a host route of ours is a manual (NETMGMT) /32 route with the metric
//   RouteMetric() returns, a value chosen to be ours as 231 is on Linux;
// - a neighbour row has no tag at all, so each permanent entry this program
//   makes is written down in a small note file beside the run locks, holding
//   the hardware address it was made with. An entry counts as ours only while
//   the table still shows it permanent with that address.
// Creating fails with ERROR_OBJECT_ALREADY_EXISTS when the key is taken, in
// the same call, so an entry someone else made is never taken over.

namespace {

constexpr ULONG kOurMetric = 231;

// Once per process: these calls need an elevated run, and without one the
// module outside the host's subnets cannot be reached.
void ReportRefusal(const char* what, uint32_t address) {
    static std::atomic<bool> told{false};
    if (told.exchange(true)) return;
    std::fprintf(stderr,
                 "Windows refused to add a %s for %s: reaching a module outside this host's "
                 "subnets needs administrator rights (run from an elevated prompt)\n",
                 what, net::FormatIpv4(address).c_str());
    std::fflush(stderr);
}

Change FromCreate(DWORD r, const char* what, uint32_t address) {
    if (r == NO_ERROR) return Change::Created;
    if (r == ERROR_OBJECT_ALREADY_EXISTS) return Change::Present;
    if (r == ERROR_ACCESS_DENIED) ReportRefusal(what, address);
    return Change::Failed;
}

SOCKADDR_INET Ipv4(uint32_t address) {
    SOCKADDR_INET a{};
    a.Ipv4.sin_family = AF_INET;
    a.Ipv4.sin_addr.s_addr = address;
    return a;
}

// ---- the notes of our neighbour entries ----

std::wstring NoteDirectory() {
    for (const wchar_t* variable : {L"ProgramData", L"LOCALAPPDATA", L"TEMP"}) {
        const wchar_t* base = _wgetenv(variable);
        if (!base || !*base) continue;
        const std::wstring dir = std::wstring(base) + L"\\Folioforge";
        if (::CreateDirectoryW(dir.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS)
            return dir;
    }
    return {};
}

std::wstring NotePath(int ifindex, uint32_t address) {
    const std::wstring dir = NoteDirectory();
    if (dir.empty()) return {};
    return dir + L"\\neighbour-" + std::to_wstring(ifindex) + L"-" +
           win32::Widen(net::FormatIpv4(address)) + L".note";
}

bool WriteNote(int ifindex, uint32_t address, std::span<const uint8_t, 6> mac) {
    const std::wstring path = NotePath(ifindex, address);
    if (path.empty()) return false;
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = ::WriteFile(h, mac.data(), DWORD(mac.size()), &written, nullptr) &&
                    written == mac.size() && ::FlushFileBuffers(h);
    ::CloseHandle(h);
    return ok;
}

bool ReadNote(int ifindex, uint32_t address, std::array<uint8_t, 6>& mac) {
    const std::wstring path = NotePath(ifindex, address);
    if (path.empty()) return false;
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD read = 0;
    const bool ok = ::ReadFile(h, mac.data(), DWORD(mac.size()), &read, nullptr) && read == mac.size();
    ::CloseHandle(h);
    return ok;
}

void RemoveNote(int ifindex, uint32_t address) {
    const std::wstring path = NotePath(ifindex, address);
    if (!path.empty()) ::DeleteFileW(path.c_str());
}

// The table's row for address on the interface, when there is one.
bool ReadNeighbour(int ifindex, uint32_t address, MIB_IPNET_ROW2& row) {
    row = MIB_IPNET_ROW2{};
    row.Address = Ipv4(address);
    row.InterfaceIndex = NET_IFINDEX(ifindex);
    return ::GetIpNetEntry2(&row) == NO_ERROR;
}

bool IsOurs(const MIB_IPNET_ROW2& row, std::span<const uint8_t> mac) {
    return row.State == NlnsPermanent && row.PhysicalAddressLength == mac.size() &&
           std::equal(mac.begin(), mac.end(), row.PhysicalAddress);
}

MIB_IPFORWARD_ROW2 RouteRow(const HostRoute& r) {
    MIB_IPFORWARD_ROW2 row;
    ::InitializeIpForwardEntry(&row);
    row.InterfaceIndex = NET_IFINDEX(r.ifindex);
    row.DestinationPrefix.Prefix = Ipv4(r.destination);
    row.DestinationPrefix.PrefixLength = 32;
    row.NextHop = Ipv4(0);  // on-link
    row.Metric = r.metric;
    row.Protocol = NL_ROUTE_PROTOCOL(MIB_IPPROTO_NETMGMT);
    row.Origin = NlroManual;
    // Gone at the next start, as a netlink route is: an entry left by a run
    // that died does not outlive the host's uptime.
    row.Immortal = FALSE;
    return row;
}

}  // namespace

LocalInterface FindLocalInterface(std::span<const InterfaceAddress> table, uint32_t localAddress) {
    if (localAddress == 0xFFFFFFFFu) return {};
    for (const auto& row : table)
        if (row.address == localAddress) return {true, row.index, row.mask};
    return {};
}

uint32_t RouteMetric() { return kOurMetric; }

Change CreateNeighbour(int ifindex, uint32_t address, std::span<const uint8_t, 6> mac) {
    MIB_IPNET_ROW2 row{};
    // Any row for the address, learnt or static, is the interface's entry:
    // it is left as it is, and its note (a leftover of ours) too.
    if (ReadNeighbour(ifindex, address, row)) return Change::Present;
    row = MIB_IPNET_ROW2{};
    row.Address = Ipv4(address);
    row.InterfaceIndex = NET_IFINDEX(ifindex);
    row.PhysicalAddressLength = ULONG(mac.size());
    std::memcpy(row.PhysicalAddress, mac.data(), mac.size());
    row.State = NlnsPermanent;
    // The note is written first: a run killed right after the creation
    // leaves an entry that is still known as ours.
    if (!WriteNote(ifindex, address, mac)) return Change::Failed;
    const Change change = FromCreate(::CreateIpNetEntry2(&row), "neighbour entry", address);
    // Made by someone else in between, or not at all: the note claims nothing.
    if (change != Change::Created) RemoveNote(ifindex, address);
    return change;
}

bool DeleteNeighbour(int ifindex, uint32_t address, std::span<const uint8_t, 6> mac) {
    MIB_IPNET_ROW2 row;
    if (!ReadNeighbour(ifindex, address, row)) {
        RemoveNote(ifindex, address);
        return true;  // already gone
    }
    // Someone replaced it meanwhile: theirs now, leave it.
    if (!IsOurs(row, mac)) {
        RemoveNote(ifindex, address);
        return false;
    }
    const bool deleted = ::DeleteIpNetEntry2(&row) == NO_ERROR;
    if (deleted) RemoveNote(ifindex, address);
    return deleted;
}

std::vector<int> TaggedNeighbours(uint32_t address) {
    std::vector<int> found;
    PMIB_IPNET_TABLE2 table = nullptr;
    if (::GetIpNetTable2(AF_INET, &table) != NO_ERROR) return found;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPNET_ROW2& row = table->Table[i];
        if (row.Address.Ipv4.sin_addr.s_addr != address) continue;
        std::array<uint8_t, 6> noted{};
        const int ifindex = int(row.InterfaceIndex);
        if (ReadNote(ifindex, address, noted) && IsOurs(row, noted)) found.push_back(ifindex);
    }
    ::FreeMibTable(table);
    return found;
}

bool DeleteTaggedNeighbour(int ifindex, uint32_t address) {
    std::array<uint8_t, 6> noted{};
    MIB_IPNET_ROW2 row;
    if (!ReadNeighbour(ifindex, address, row)) {
        RemoveNote(ifindex, address);
        return true;  // already gone
    }
    if (!ReadNote(ifindex, address, noted) || !IsOurs(row, noted)) return false;
    return DeleteNeighbour(ifindex, address, noted);
}

Change CreateHostRoute(const HostRoute& r) {
    MIB_IPFORWARD_ROW2 row = RouteRow(r);
    // The preferred source is the interface's own address: Windows chooses
    // it from the interface the route names, so it needs no field here.
    return FromCreate(::CreateIpForwardEntry2(&row), "host route", r.destination);
}

bool DeleteHostRoute(const HostRoute& r) {
    MIB_IPFORWARD_ROW2 row = RouteRow(r);
    // Only while it still is a manual route with our metric.
    if (::GetIpForwardEntry2(&row) != NO_ERROR) return false;
    if (row.Metric != kOurMetric || row.Protocol != MIB_IPPROTO_NETMGMT) return false;
    return ::DeleteIpForwardEntry2(&row) == NO_ERROR;
}

std::vector<HostRoute> TaggedHostRoutes(uint32_t destination) {
    std::vector<HostRoute> found;
    PMIB_IPFORWARD_TABLE2 table = nullptr;
    if (::GetIpForwardTable2(AF_INET, &table) != NO_ERROR) return found;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPFORWARD_ROW2& row = table->Table[i];
        if (row.DestinationPrefix.PrefixLength != 32 ||
            row.DestinationPrefix.Prefix.Ipv4.sin_addr.s_addr != destination ||
            row.Protocol != MIB_IPPROTO_NETMGMT || row.Metric != kOurMetric)
            continue;
        found.push_back(HostRoute{destination, int(row.InterfaceIndex), 0, row.Metric});
    }
    ::FreeMibTable(table);
    return found;
}

}  // namespace ff::host
