#pragma once
// The library and packer calls that the dialog's flows make, gathered in one
// table so tests can script their results without a module or a network.
#include <cstdint>
#include <string>

#include "devlib/kst.h"
#include "webimage/packer.h"

namespace ff::gui {

struct FlowCalls {
    void (*setSearchTiming)(int32_t timeoutMs, int32_t retries);
    int32_t (*enumSearch)(uint32_t ip, kst_SearchCallback callback);
    int32_t (*attach)(const DeviceRecord* record, int32_t* slotOut);
    int32_t (*getFsInfo)(int32_t slot, uint8_t* info);
    int32_t (*login)(int32_t slot, const char* password);
    int32_t (*updateFs)(int32_t slot, const char* imageFile);
    int (*makeWebImage)(std::string& directory, const std::string& imageName,
                        const webimage::MessageSink& sink);
};

// The real library and packer.
const FlowCalls& LibraryFlowCalls();

}  // namespace ff::gui
