#include "devlib/frame.h"

// Placeholder until discovery lands.
extern "C" int32_t kst_EnumSearch(uint32_t, kst_SearchCallback callback) {
    kst_Initialize();
    if (!callback) return KST_INVALID_PARAMETER;
    return KST_SOCKET_FAIL;
}
