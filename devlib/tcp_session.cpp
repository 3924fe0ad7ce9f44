#include <cstring>

#include "devlib/frame.h"

using namespace ff::devlib;

// Placeholder until the TCP session lands.
extern "C" int32_t kst_Login(int32_t slot, const char* password) {
    if (!password || !AttachedSlot(slot) || std::strlen(password) > 15) return KST_INVALID_PARAMETER;
    return KST_SOCKET_FAIL;
}
