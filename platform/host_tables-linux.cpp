/*
 * Changes the kernel's IPv4 neighbour and route tables over route netlink through libnl. Each
 * public call opens its own socket with Connect() and builds a libnl object (MakeNeigh, MakeRoute)
 * as the entry's key. Creation sends NLM_F_EXCL, so FromCreate can tell a new entry from one
 * already there. Our entries are recognised by kReachProtocol: routes through libnl's route cache,
 * neighbours through a raw RTM_GETNEIGH dump parsed by CollectNeighbour. Every libnl object is
 * held by a unique_ptr with its own deleter, so each early return releases it.
 */
#include "platform/host_tables.h"

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <netlink/addr.h>
#include <netlink/attr.h>
#include <netlink/cache.h>
#include <netlink/errno.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace ff::host {

namespace {

// Each deleter hands the object back to libnl's own free or put call, so the aliases below release
// their object on every return path.
struct SockDeleter {
    void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct AddrDeleter {
    void operator()(nl_addr* a) const { nl_addr_put(a); }
};
struct NeighDeleter {
    void operator()(rtnl_neigh* n) const { rtnl_neigh_put(n); }
};
struct RouteDeleter {
    void operator()(rtnl_route* r) const { rtnl_route_put(r); }
};
struct CacheDeleter {
    void operator()(nl_cache* c) const { nl_cache_free(c); }
};
struct MsgDeleter {
    void operator()(nl_msg* m) const { nlmsg_free(m); }
};
using Sock = std::unique_ptr<nl_sock, SockDeleter>;
using Addr = std::unique_ptr<nl_addr, AddrDeleter>;
using Neigh = std::unique_ptr<rtnl_neigh, NeighDeleter>;
using Route = std::unique_ptr<rtnl_route, RouteDeleter>;
using Cache = std::unique_ptr<nl_cache, CacheDeleter>;
using Msg = std::unique_ptr<nl_msg, MsgDeleter>;

// A route netlink socket in the calling thread's namespace.
Sock Connect() {
    Sock s(nl_socket_alloc());
    // A socket that was allocated but failed to connect is freed as the Sock leaves scope, so the
    // caller only ever sees an empty Sock.
    if (!s || nl_connect(s.get(), NETLINK_ROUTE) < 0) return {};
    return s;
}

Addr Ipv4(uint32_t address, int prefix) {
    // The address is in network byte order, and its four bytes are passed as they lie in memory;
    // prefix 32 makes it a single host.
    Addr a(nl_addr_build(AF_INET, &address, sizeof address));
    if (a) nl_addr_set_prefixlen(a.get(), prefix);
    return a;
}

Neigh MakeNeigh(int ifindex, uint32_t address) {
    Neigh n(rtnl_neigh_alloc());
    Addr dst = Ipv4(address, 32);
    // Only family, interface and destination are set, which is the key the kernel looks an entry
    // up by. The same object therefore serves for deletion and, once a link-layer address is
    // added, for creation.
    if (!n || !dst) return {};
    rtnl_neigh_set_family(n.get(), AF_INET);
    rtnl_neigh_set_ifindex(n.get(), ifindex);
    if (rtnl_neigh_set_dst(n.get(), dst.get()) < 0) return {};
    return n;
}

Route MakeRoute(const HostRoute& r) {
    Route route(rtnl_route_alloc());
    Addr dst = Ipv4(r.destination, 32);
    Addr src = Ipv4(r.preferredSource, 32);
    // The nexthop stays a raw pointer until it is added to the route, so each failure before that
    // point frees it by hand.
    rtnl_nexthop* nh = rtnl_route_nh_alloc();
    if (!route || !dst || !src || !nh) {
        if (nh) rtnl_route_nh_free(nh);
        return {};
    }
    rtnl_route_set_family(route.get(), AF_INET);
    rtnl_route_set_table(route.get(), RT_TABLE_MAIN);
    rtnl_route_set_type(route.get(), RTN_UNICAST);
    // Link scope with no gateway on the nexthop makes the destination reachable directly on
    // r.ifindex; the metric is stored as the route's priority.
    rtnl_route_set_scope(route.get(), RT_SCOPE_LINK);
    rtnl_route_set_protocol(route.get(), kReachProtocol);
    rtnl_route_set_priority(route.get(), r.metric);
    if (rtnl_route_set_dst(route.get(), dst.get()) < 0 ||
        rtnl_route_set_pref_src(route.get(), src.get()) < 0) {
        rtnl_route_nh_free(nh);
        return {};
    }
    rtnl_route_nh_set_ifindex(nh, r.ifindex);
    rtnl_route_add_nexthop(route.get(), nh);  // the route owns it from here
    return route;
}

// One IPv4 row of the kernel's neighbour table. libnl-route 3.7's neighbour
// object has no protocol, so rows are read from the dump's attributes.
struct NeighbourRow {
    int ifindex = 0;
    uint32_t address = 0;
    int state = 0;
    bool tagged = false;
    bool hasMac = false;
    std::array<uint8_t, 6> mac{};
};

int CollectNeighbour(nl_msg* msg, void* arg) {
    nlmsghdr* header = nlmsg_hdr(msg);
    // NL_OK is returned for every message, skipped or kept, so one unusable row never stops the
    // rest of the dump.
    if (header->nlmsg_type != RTM_NEWNEIGH) return NL_OK;
    nlattr* attrs[NDA_MAX + 1] = {};
    // The attributes follow the fixed ndmsg header; a message that cannot be parsed is skipped.
    if (nlmsg_parse(header, sizeof(ndmsg), attrs, NDA_MAX, nullptr) < 0) return NL_OK;
    const auto* nd = static_cast<const ndmsg*>(nlmsg_data(header));
    const nlattr* dst = attrs[NDA_DST];
    if (nd->ndm_family != AF_INET || !dst || nla_len(dst) != sizeof(uint32_t)) return NL_OK;
    NeighbourRow row;
    row.ifindex = nd->ndm_ifindex;
    row.state = nd->ndm_state;
    std::memcpy(&row.address, nla_data(dst), sizeof row.address);
    // A row without a protocol attribute stays untagged, as does one whose protocol differs.
    if (const nlattr* proto = attrs[NDA_PROTOCOL]; proto && nla_len(proto) >= 1)
        row.tagged = nla_get_u8(proto) == kReachProtocol;
    // The MAC is taken only when it is exactly six bytes; otherwise hasMac stays false and
    // DeleteNeighbour will not touch the row.
    if (const nlattr* ll = attrs[NDA_LLADDR]; ll && nla_len(ll) == int(row.mac.size())) {
        row.hasMac = true;
        std::memcpy(row.mac.data(), nla_data(ll), row.mac.size());
    }
    static_cast<std::vector<NeighbourRow>*>(arg)->push_back(row);
    return NL_OK;
}

// The rows for address; empty also when the table cannot be read.
std::vector<NeighbourRow> ReadNeighbours(nl_sock* sock, uint32_t address) {
    std::vector<NeighbourRow> rows;
    ndmsg request{};
    request.ndm_family = AF_INET;
    // The kernel is not asked for one address: the whole IPv4 table is dumped, and the rows are
    // filtered by address once the dump ends.
    if (nl_send_simple(sock, RTM_GETNEIGH, NLM_F_DUMP, &request, sizeof request) < 0) return {};
    // CollectNeighbour fills rows while nl_recvmsgs_default reads the replies.
    if (nl_socket_modify_cb(sock, NL_CB_VALID, NL_CB_CUSTOM, CollectNeighbour, &rows) < 0 ||
        nl_recvmsgs_default(sock) < 0)
        return {};
    std::erase_if(rows, [&](const NeighbourRow& r) { return r.address != address; });
    return rows;
}

bool DeleteNeigh(nl_sock* sock, int ifindex, uint32_t address) {
    Neigh n = MakeNeigh(ifindex, address);
    // Flags 0 and only the key from MakeNeigh are sent, so whatever entry holds that key on the
    // interface is removed.
    return n && rtnl_neigh_delete(sock, n.get(), 0) == 0;
}

Change FromCreate(int err) {
    // For example, 0 gives Created, -NLE_EXIST (the key was taken under NLM_F_EXCL) gives Present,
    // and any other error gives Failed.
    if (err == 0) return Change::Created;
    return err == -NLE_EXIST ? Change::Present : Change::Failed;
}

}  // namespace

LocalInterface FindLocalInterface(std::span<const InterfaceAddress> table, uint32_t localAddress) {
    // A linear scan in which the first matching row wins when an address is listed on two
    // interfaces.
    if (localAddress == 0xFFFFFFFFu) return {};
    for (const auto& row : table)
        if (row.address == localAddress) return {true, row.index, row.mask};
    return {};
}

// TaggedHostRoutes here selects routes by protocol alone, not by this metric.
uint32_t RouteMetric() { return 100; }

// NLM_F_EXCL makes the existence test and the creation one kernel step, so an
// entry the kernel or an administrator made in between is never taken over.
Change CreateNeighbour(int ifindex, uint32_t address, std::span<const uint8_t, 6> mac) {
    Sock sock = Connect();
    Neigh n = MakeNeigh(ifindex, address);
    Addr ll(nl_addr_build(AF_LLC, mac.data(), mac.size()));
    if (!sock || !n || !ll) return Change::Failed;
    rtnl_neigh_set_lladdr(n.get(), ll.get());
    // A permanent state is also what DeleteNeighbour later requires before it removes the entry.
    rtnl_neigh_set_state(n.get(), NUD_PERMANENT);
    nl_msg* raw = nullptr;
    if (rtnl_neigh_build_add_request(n.get(), NLM_F_CREATE | NLM_F_EXCL, &raw) < 0)
        return Change::Failed;
    // From here msg owns the request, so each later failure frees it.
    Msg msg(raw);
    // The one attribute libnl's neighbour object cannot carry (kernel 5.2 on;
    // an older kernel ignores it and the entry is merely untagged).
    if (nla_put_u8(msg.get(), NDA_PROTOCOL, kReachProtocol) < 0 ||
        nl_send_auto_complete(sock.get(), msg.get()) < 0)
        return Change::Failed;
    // nl_wait_for_ack yields the kernel's answer to this request, which FromCreate maps.
    return FromCreate(nl_wait_for_ack(sock.get()));
}

bool DeleteNeighbour(int ifindex, uint32_t address, std::span<const uint8_t, 6> mac) {
    Sock sock = Connect();
    if (!sock) return false;
    // Only the first row on ifindex decides; an interface without a row for the address counts as
    // already cleaned up.
    for (const NeighbourRow& row : ReadNeighbours(sock.get(), address)) {
        if (row.ifindex != ifindex) continue;
        // Someone replaced it meanwhile: theirs now, leave it.
        if (!(row.state & NUD_PERMANENT) || !row.tagged || !row.hasMac ||
            !std::equal(mac.begin(), mac.end(), row.mac.begin()))
            return false;
        return DeleteNeigh(sock.get(), ifindex, address);
    }
    return true;  // already gone
}

std::vector<int> TaggedNeighbours(uint32_t address) {
    std::vector<int> found;
    Sock sock = Connect();
    if (!sock) return found;
    for (const NeighbourRow& row : ReadNeighbours(sock.get(), address))
        if (row.tagged) found.push_back(row.ifindex);
    return found;
}

bool DeleteTaggedNeighbour(int ifindex, uint32_t address) {
    Sock sock = Connect();
    if (!sock) return false;
    for (const NeighbourRow& row : ReadNeighbours(sock.get(), address))
        if (row.ifindex == ifindex) return row.tagged && DeleteNeigh(sock.get(), ifindex, address);
    return true;  // already gone
}

Change CreateHostRoute(const HostRoute& r) {
    Sock sock = Connect();
    Route route = MakeRoute(r);
    if (!sock || !route) return Change::Failed;
    // NLM_F_EXCL makes a route with the same key fail with -NLE_EXIST, which becomes Present
    // instead of a second route.
    return FromCreate(rtnl_route_add(sock.get(), route.get(), NLM_F_CREATE | NLM_F_EXCL));
}

// The kernel deletes only a route matching every attribute given: table,
// destination, metric, protocol, preferred source (0: any) and interface.
bool DeleteHostRoute(const HostRoute& r) {
    Sock sock = Connect();
    // MakeRoute rebuilds every attribute from r, so r must carry the values the route was created
    // with for the kernel to match it.
    Route route = MakeRoute(r);
    return sock && route && rtnl_route_delete(sock.get(), route.get(), 0) == 0;
}

std::vector<HostRoute> TaggedHostRoutes(uint32_t destination) {
    std::vector<HostRoute> found;
    Sock sock = Connect();
    nl_cache* raw = nullptr;
    // Flags 0 fill the cache with every IPv4 route in every table; table, protocol and destination
    // are filtered below.
    if (!sock || rtnl_route_alloc_cache(sock.get(), AF_INET, 0, &raw) < 0) return found;
    Cache cache(raw);
    for (nl_object* o = nl_cache_get_first(cache.get()); o; o = nl_cache_get_next(o)) {
        auto* route = reinterpret_cast<rtnl_route*>(o);
        nl_addr* dst = rtnl_route_get_dst(route);
        if (rtnl_route_get_protocol(route) != kReachProtocol ||
            rtnl_route_get_table(route) != RT_TABLE_MAIN || !dst ||
            nl_addr_get_prefixlen(dst) != 32 || nl_addr_get_len(dst) != sizeof destination ||
            std::memcmp(nl_addr_get_binary_addr(dst), &destination, sizeof destination) != 0)
            continue;
        // The metric comes back as the priority. ifindex and preferredSource stay 0 when the route
        // has no nexthop or no 4-byte preferred source.
        HostRoute r{destination, 0, 0, rtnl_route_get_priority(route)};
        if (rtnl_route_get_nnexthops(route) > 0)
            r.ifindex = rtnl_route_nh_get_ifindex(rtnl_route_nexthop_n(route, 0));
        if (nl_addr* src = rtnl_route_get_pref_src(route);
            src && nl_addr_get_len(src) == sizeof r.preferredSource)
            std::memcpy(&r.preferredSource, nl_addr_get_binary_addr(src), sizeof r.preferredSource);
        found.push_back(r);
    }
    return found;
}

}  // namespace ff::host
