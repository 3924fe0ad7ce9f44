#include "devlib/local_addresses.h"

#include <array>
#include <mutex>

#include "platform/interfaces.h"

namespace ff::devlib {

namespace {

std::array<uint32_t, kMaxLocalAddresses> gLocalAddresses{};
int gLocalCount = 0;
// A search on one thread may read the list again while another reads it.
std::mutex gLocalMutex;

}  // namespace

// The addresses of the interfaces that are up, loopback last resort: a host
// with no other address still reaches a simulator on 127.0.0.1.
bool ReadLocalAddressList() {
    auto table = ReadInterfaceTable();
    if (table.empty()) return false;
    std::array<uint32_t, kMaxLocalAddresses> found{};
    int count = 0;
    for (int pass = 0; pass < 2 && count == 0; ++pass) {
        const bool wantLoopback = pass == 1;
        for (const auto& row : table) {
            if (!row.up || row.loopback != wantLoopback) continue;
            if (count == kMaxLocalAddresses) break;
            found[static_cast<size_t>(count++)] = row.address;
        }
    }
    std::lock_guard lock(gLocalMutex);
    gLocalAddresses = found;
    gLocalCount = count;
    return true;
}

int LocalAddressCount() {
    std::lock_guard lock(gLocalMutex);
    return gLocalCount;
}

uint32_t LocalAddressAt(int index) {
    std::lock_guard lock(gLocalMutex);
    if (index < 0 || index >= gLocalCount) return 0xFFFFFFFFu;
    return gLocalAddresses[static_cast<size_t>(index)];
}

}  // namespace ff::devlib
