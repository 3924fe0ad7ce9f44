#pragma once
// The host's own addresses, read once per initialisation: the search sends
// from each of them, and the reach entries pick the interface by them.
#include <cstdint>

namespace ff::devlib {

inline constexpr int kMaxLocalAddresses = 16;

// Reads the addresses of the interfaces that are up; false when the
// interface table could not be read (the list is then left as it was).
bool ReadLocalAddressList();

// Host addresses (network byte order).
int LocalAddressCount();
uint32_t LocalAddressAt(int index);  // 0xFFFFFFFF when out of range

}  // namespace ff::devlib
