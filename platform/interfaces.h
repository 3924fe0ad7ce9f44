#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ff {

// One IPv4 address of a host interface, as getifaddrs reports it.
struct InterfaceAddress {
    uint32_t address = 0;  // network byte order
    uint32_t mask = 0;     // network byte order
    int index = 0;         // kernel interface index
    std::string name;
    bool up = false;
    bool loopback = false;
};

// Every IPv4 address of every interface, in the kernel's interface order.
// Empty when the table cannot be read.
std::vector<InterfaceAddress> ReadInterfaceTable();

}  // namespace ff
