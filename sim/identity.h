#pragma once
// Who a simulated module says it is. The 12 identity bytes (product code,
// model, hardware address) are what the host lists in a search request and
// puts into every command it addresses to one module.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ff::sim {

using MacAddress = std::array<uint8_t, 6>;

inline constexpr size_t kIdentitySize = 12;
inline constexpr size_t kIdOffProduct = 0;  // u32 little-endian
inline constexpr size_t kIdOffModel = 4;    // u16 little-endian
inline constexpr size_t kIdOffMac = 6;      // 6 bytes in transmission order

struct ModuleIdentity {
    uint32_t productCode = 0;
    uint16_t modelId = 0;
    MacAddress mac{};
    uint32_t ipAddress = 0;  // the address it reports, network byte order

    std::array<uint8_t, kIdentitySize> Bytes() const;
    bool Matches(std::span<const uint8_t> identity) const;  // 12 bytes
};

// Defaults for a module nobody described: a product code of the digest-login
// kind, the first model the front ends know, a locally administered MAC.
inline constexpr uint32_t kDefaultProductCode = 0x80005001u;
inline constexpr uint16_t kDefaultModel = 29089;
inline constexpr MacAddress kDefaultMac = {0x02, 0x54, 0x56, 0x00, 0x00, 0x01};

struct IdentityPlan {
    size_t count = 1;
    uint32_t productCode = kDefaultProductCode;
    std::vector<uint16_t> models{kDefaultModel};  // assigned in turn
    MacAddress firstMac = kDefaultMac;
    uint32_t firstIp = 0;  // network byte order
};

// Distinct identities: module i gets the first MAC plus i and the first
// address plus i (counted on the host-order value, so 10.0.0.255 + 1 is
// 10.0.1.0), and the models of the plan in turn.
std::vector<ModuleIdentity> MakeIdentities(const IdentityPlan& plan);

// The hardware address as a 48-bit number plus `add`.
MacAddress AddToMac(MacAddress mac, uint64_t add);
// The address (network byte order) plus `add`, counted on the host-order value.
uint32_t AddToAddress(uint32_t address, uint32_t add);

std::optional<MacAddress> ParseMac(const std::string& text);
std::string FormatMac(std::span<const uint8_t> mac);

}  // namespace ff::sim
