#include "session/device_calls.h"

namespace ff::session {

const DeviceCalls& LibraryCalls() {
    static const DeviceCalls calls{
        &kst_SetSearchTiming, &kst_EnumSearchEx,    &kst_Attach,   &kst_GetFsInfo,
        &kst_Login,           &kst_SetDeviceTiming, &kst_UpdateFs, &webimage::MakeWebImage,
    };
    return calls;
}

}  // namespace ff::session
