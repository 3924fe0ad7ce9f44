// The two C entry points the program looks up in folioforge-dialog.dll, as
// in the Linux dialog module (gui/dialog_entry.h).
#include <windows.h>

#include "session/device_calls.h"
#include "winui/main_dialog.h"

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) ff::winui::SetResourceModule(module);
    return TRUE;
}

int ff_dialog_run_main(int*, char**) { return ff::winui::RunMainDialog(ff::session::LibraryCalls()); }

int ff_dialog_console_mode_message(int*, char**) { return ff::winui::ShowConsoleModeMessage(); }

}
