#pragma once
// The library and packer calls behind the console device commands, gathered
// in one table so the command sequences can be driven by scripted stand-ins
// in tests (no module, no network).
#include <cstdint>
#include <string>

#include "devlib/kst.h"
#include "webimage/packer.h"

namespace ff::app {

struct DeviceCalls {
    void (*setSearchTiming)(int32_t timeoutMs, int32_t retries);
    int32_t (*enumSearch)(uint32_t ip, kst_SearchCallback callback);
    int32_t (*attach)(const DeviceRecord* record, int32_t* slotOut);
    int32_t (*getFsInfo)(int32_t slot, uint8_t* info);
    int32_t (*login)(int32_t slot, const char* password);
    int32_t (*setDeviceTiming)(int32_t slot, int32_t timeoutMs, int32_t retries);
    int32_t (*updateFs)(int32_t slot, const char* imageFile);
    int (*makeWebImage)(std::string& directory, const std::string& imageName,
                        const webimage::MessageSink& sink);
};

// The real library and packer.
const DeviceCalls& LibraryCalls();

// Both console device commands search with this timing: 4000 ms per round,
// 4 rounds, so a broadcast search lasts at least 16 seconds.
inline constexpr int32_t kSearchWaitMs = 4000;
inline constexpr int32_t kSearchRounds = 4;

}  // namespace ff::app
