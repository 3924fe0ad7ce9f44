/*
 * Fills one DeviceCalls table with the real kst_ library calls, the packer, the IPv4 resolver and
 * a subnet test. The table is a function-local static built on the first call.
 */
#include "session/device_calls.h"

#include "platform/interfaces.h"
#include "platform/resolve.h"
#include "session/target.h"

namespace ff::session {

namespace {

// Reads the interface table afresh on each call.
bool OnAnyHostSubnet(uint32_t address) { return OnHostSubnet(address, ReadInterfaceTable()); }

}  // namespace

const DeviceCalls& LibraryCalls() {
    // The initialisation is positional, so this order must follow the order of the fields in
    // DeviceCalls.
    static const DeviceCalls calls{
        &kst_SetSearchTiming,
        &kst_EnumSearchEx,
        &kst_Attach,
        &kst_GetFsInfo,
        &kst_Login,
        &kst_SetDeviceTiming,
        &kst_UpdateFs,
        &webimage::MakeWebImage,
        &net::ResolveIpv4,
        &OnAnyHostSubnet,
        &kst_DownloadFs,
        &kst_SetProgressCallback,
        &kst_EnumSearchListEx,
        &kst_Detach,
    };
    return calls;
}

}  // namespace ff::session
