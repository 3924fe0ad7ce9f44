#pragma once
// The main dialog as a Windows dialog box from the resource template, driving
// the same flows as the Qt dialog through the shared device session.
#include "session/device_calls.h"

namespace ff::winui {

// The module that holds the templates (this DLL), set when it is loaded.
void SetResourceModule(void* module);

// Shows the dialog modally until it closes; the process exit status.
int RunMainDialog(const session::DeviceCalls& calls);

// "Please running program in console mode." in a message box.
int ShowConsoleModeMessage();

}  // namespace ff::winui
