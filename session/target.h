#pragma once
// What a user's target text may name, and whether an address is on a link of
// this host. Pure: the interface table is handed in.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/interfaces.h"

namespace ff::session {

// Exactly four decimal parts of 0-255 separated by dots, nothing before,
// between or after; network byte order.
std::optional<uint32_t> ParseDottedQuad(std::string_view text);

// True when `address` lies in the subnet of an interface that is up.
bool OnHostSubnet(uint32_t address, std::span<const InterfaceAddress> interfaces);

}  // namespace ff::session
