#include "devlib/frame.h"

using namespace ff::devlib;

// Placeholder until the extended channel lands.
extern "C" int32_t kst_UpdateFs(int32_t slot, const char* imageFile) {
    DeviceSlot* s = AttachedSlot(slot);
    if (!imageFile || !s) return KST_INVALID_PARAMETER;
    if (!s->tcpSocket.valid()) return KST_NOT_LOGGED_IN;
    return KST_SOCKET_FAIL;
}
