#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ff::net {

// The distinct IPv4 addresses (network byte order) a host name stands for,
// in the resolver's order; empty when it stands for none.
std::vector<uint32_t> ResolveIpv4(const std::string& hostName);

}  // namespace ff::net
