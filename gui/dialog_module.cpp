// The dialog module's exported surface: everything else in it is hidden.
#include "gui/dialog_entry.h"

#define FF_DIALOG_EXPORT __attribute__((visibility("default")))

extern "C" FF_DIALOG_EXPORT int ff_dialog_run_main(int* argc, char** argv) {
    return ff::gui::RunMainDialog(*argc, argv);
}

extern "C" FF_DIALOG_EXPORT int ff_dialog_console_mode_message(int* argc, char** argv) {
    return ff::gui::ShowConsoleModeMessage(*argc, argv);
}
