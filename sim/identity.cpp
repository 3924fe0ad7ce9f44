/*
 * Builds the 12 identity bytes a module compares requests against, derives a run of distinct
 * identities from one plan by counting MAC and address upward, and converts MACs to and from colon
 * text. Addresses stay in network byte order outside this file; counting on them is done on the
 * byte-reversed value, so the last octet is the least significant.
 */
#include "sim/identity.h"

#include <cstdio>
#include <cstring>

#include "platform/bytes.h"

namespace ff::sim {

using namespace ff::bytes;

std::array<uint8_t, kIdentitySize> ModuleIdentity::Bytes() const {
    std::array<uint8_t, kIdentitySize> b{};
    PutLe32(b, kIdOffProduct, productCode);
    PutLe16(b, kIdOffModel, modelId);
    std::memcpy(b.data() + kIdOffMac, mac.data(), mac.size());
    return b;
}

bool ModuleIdentity::Matches(std::span<const uint8_t> identity) const {
    // Shorter input never matches; longer input is compared on its first 12 bytes only.
    if (identity.size() < kIdentitySize) return false;
    auto own = Bytes();
    return std::memcmp(own.data(), identity.data(), kIdentitySize) == 0;
}

namespace {

uint32_t SwapOrder(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

}  // namespace

MacAddress AddToMac(MacAddress mac, uint64_t add) {
    uint64_t v = 0;
    // The six bytes are read as one big-endian number, so a carry moves left: 02:54:56:00:00:ff
    // plus 1 gives 02:54:56:00:01:00, and anything past 48 bits is dropped.
    for (uint8_t b : mac) v = (v << 8) | b;
    v += add;
    for (int i = 5; i >= 0; --i) {
        mac[size_t(i)] = uint8_t(v);
        v >>= 8;
    }
    return mac;
}

uint32_t AddToAddress(uint32_t address, uint32_t add) {
    return SwapOrder(SwapOrder(address) + add);
}

std::vector<ModuleIdentity> MakeIdentities(const IdentityPlan& plan) {
    std::vector<ModuleIdentity> out;
    out.reserve(plan.count);
    const uint32_t firstHost = SwapOrder(plan.firstIp);
    for (size_t i = 0; i < plan.count; ++i) {
        ModuleIdentity m;
        m.productCode = plan.productCode;
        // Models are handed out in turn: with two models, modules 0 and 2 get the first; an empty
        // list gives every module kDefaultModel.
        m.modelId = plan.models.empty() ? kDefaultModel : plan.models[i % plan.models.size()];
        m.mac = AddToMac(plan.firstMac, i);
        m.ipAddress = SwapOrder(firstHost + uint32_t(i));
        out.push_back(m);
    }
    return out;
}

std::optional<MacAddress> ParseMac(const std::string& text) {
    MacAddress mac{};
    unsigned v[6];
    char tail = 0;
    // The trailing %c makes any extra character a seventh field and so a refusal; %2x also takes
    // one-digit fields.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &tail) != 6)
        return std::nullopt;
    for (size_t i = 0; i < 6; ++i) mac[i] = uint8_t(v[i]);
    return mac;
}

std::string FormatMac(std::span<const uint8_t> mac) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < mac.size(); ++i) {
        // Four bytes hold ":xx" and its terminating zero.
        std::snprintf(buf, sizeof buf, i ? ":%02x" : "%02x", mac[i]);
        s += buf;
    }
    return s;
}

}  // namespace ff::sim
