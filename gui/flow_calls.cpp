/*
 * Gathers the real library search, attach, login and update calls and the packer into one shared
 * table.
 */
#include "gui/flow_calls.h"

namespace ff::gui {

const FlowCalls& LibraryFlowCalls() {
    static const FlowCalls calls{
        &kst_SetSearchTiming, &kst_EnumSearch,         &kst_Attach, &kst_GetFsInfo, &kst_Login,
        &kst_UpdateFs,        &webimage::MakeWebImage,
    };
    return calls;
}

}  // namespace ff::gui
