#pragma once
// The library and packer calls a device session makes, gathered in one table
// so that the session can be driven by scripted stand-ins in tests (no
// module, no network).
#include <cstdint>
#include <string>
#include <vector>

#include "devlib/kst.h"
#include "webimage/packer.h"

namespace ff::session {

struct DeviceCalls {
    void (*setSearchTiming)(int32_t timeoutMs, int32_t retries);
    int32_t (*enumSearch)(uint32_t ip, kst_SearchCallbackEx callback, void* context);
    int32_t (*attach)(const DeviceRecord* record, int32_t* slotOut);
    int32_t (*getFsInfo)(int32_t slot, uint8_t* info);
    int32_t (*login)(int32_t slot, const char* password);
    int32_t (*setDeviceTiming)(int32_t slot, int32_t timeoutMs, int32_t retries);
    int32_t (*updateFs)(int32_t slot, const char* imageFile);
    int (*makeWebImage)(std::string& directory, const std::string& imageName,
                        const webimage::MessageSink& sink);
    // The IPv4 addresses a host name stands for.
    std::vector<uint32_t> (*resolveHost)(const std::string& hostName);
    // Whether an address lies in a subnet of one of this host's interfaces.
    bool (*onHostSubnet)(uint32_t address);
    int32_t (*downloadFs)(int32_t slot, const char* imageFile);
    int32_t (*setProgress)(int32_t slot, kst_ProgressCallback callback, void* context);
    // Calls a stand-in may leave out (nullptr): a session then keeps its
    // slot, and a fleet cannot search.
    int32_t (*enumSearchList)(const uint32_t* addresses, int32_t count,
                              kst_SearchCallbackEx callback, void* context) = nullptr;
    int32_t (*detach)(int32_t slot) = nullptr;
};

// The real library and packer.
const DeviceCalls& LibraryCalls();

}  // namespace ff::session
