#include "devlib/frame.h"

using namespace ff::devlib;

// Placeholder until the UDP command set lands.
extern "C" int32_t kst_GetFsInfo(int32_t slot, uint8_t* info) {
    if (!info || !AttachedSlot(slot)) return KST_INVALID_PARAMETER;
    return KST_SOCKET_FAIL;
}
