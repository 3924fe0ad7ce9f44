#include "platform/host_tables.h"

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <netlink/addr.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

namespace ff::host {

namespace {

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
using Sock = std::unique_ptr<nl_sock, SockDeleter>;
using Addr = std::unique_ptr<nl_addr, AddrDeleter>;
using Neigh = std::unique_ptr<rtnl_neigh, NeighDeleter>;
using Route = std::unique_ptr<rtnl_route, RouteDeleter>;
using Cache = std::unique_ptr<nl_cache, CacheDeleter>;

// A route netlink socket in the calling thread's namespace.
Sock Connect() {
    Sock s(nl_socket_alloc());
    if (!s || nl_connect(s.get(), NETLINK_ROUTE) < 0) return {};
    return s;
}

Addr Ipv4(uint32_t address, int prefix) {
    Addr a(nl_addr_build(AF_INET, &address, sizeof address));
    if (a) nl_addr_set_prefixlen(a.get(), prefix);
    return a;
}

Neigh MakeNeigh(int ifindex, uint32_t address) {
    Neigh n(rtnl_neigh_alloc());
    Addr dst = Ipv4(address, 32);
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
    rtnl_nexthop* nh = rtnl_route_nh_alloc();
    if (!route || !dst || !src || !nh) {
        if (nh) rtnl_route_nh_free(nh);
        return {};
    }
    rtnl_route_set_family(route.get(), AF_INET);
    rtnl_route_set_table(route.get(), RT_TABLE_MAIN);
    rtnl_route_set_type(route.get(), RTN_UNICAST);
    rtnl_route_set_scope(route.get(), RT_SCOPE_LINK);
    rtnl_route_set_protocol(route.get(), RTPROT_BOOT);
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

Change FromCreate(int err) {
    if (err == 0) return Change::Created;
    return err == -NLE_EXIST ? Change::Present : Change::Failed;
}

}  // namespace

LocalInterface FindLocalInterface(std::span<const InterfaceAddress> table, uint32_t localAddress) {
    if (localAddress == 0xFFFFFFFFu) return {};
    for (const auto& row : table)
        if (row.address == localAddress) return {true, row.index, row.mask};
    return {};
}

uint32_t RouteMetric() { return 100; }

// NLM_F_EXCL makes the existence test and the creation one kernel step, so an
// entry the kernel or an administrator made in between is never taken over.
Change CreateNeighbour(int ifindex, uint32_t address, std::span<const uint8_t, 6> mac) {
    Sock sock = Connect();
    Neigh n = MakeNeigh(ifindex, address);
    Addr ll(nl_addr_build(AF_LLC, mac.data(), mac.size()));
    if (!sock || !n || !ll) return Change::Failed;
    rtnl_neigh_set_lladdr(n.get(), ll.get());
    rtnl_neigh_set_state(n.get(), NUD_PERMANENT);
    return FromCreate(rtnl_neigh_add(sock.get(), n.get(), NLM_F_CREATE | NLM_F_EXCL));
}

bool DeleteNeighbour(int ifindex, uint32_t address, std::span<const uint8_t, 6> mac) {
    Sock sock = Connect();
    if (!sock) return false;
    nl_cache* raw = nullptr;
    if (rtnl_neigh_alloc_cache(sock.get(), &raw) < 0) return false;
    Cache cache(raw);
    Addr dst = Ipv4(address, 32);
    if (!dst) return false;
    Neigh current(rtnl_neigh_get(cache.get(), ifindex, dst.get()));
    if (!current) return true;  // already gone
    // Someone replaced it meanwhile: theirs now, leave it.
    nl_addr* ll = rtnl_neigh_get_lladdr(current.get());
    if (!(rtnl_neigh_get_state(current.get()) & NUD_PERMANENT) || !ll ||
        nl_addr_get_len(ll) != mac.size() ||
        std::memcmp(nl_addr_get_binary_addr(ll), mac.data(), mac.size()) != 0)
        return false;
    Neigh n = MakeNeigh(ifindex, address);
    return n && rtnl_neigh_delete(sock.get(), n.get(), 0) == 0;
}

Change CreateHostRoute(const HostRoute& r) {
    Sock sock = Connect();
    Route route = MakeRoute(r);
    if (!sock || !route) return Change::Failed;
    return FromCreate(rtnl_route_add(sock.get(), route.get(), NLM_F_CREATE | NLM_F_EXCL));
}

// The kernel deletes only a route matching every attribute given: table,
// destination, metric, protocol, preferred source and interface.
bool DeleteHostRoute(const HostRoute& r) {
    Sock sock = Connect();
    Route route = MakeRoute(r);
    return sock && route && rtnl_route_delete(sock.get(), route.get(), 0) == 0;
}

}  // namespace ff::host
