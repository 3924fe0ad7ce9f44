#pragma once
// The dialog lives in a shared module of its own (folioforge-dialog.so), so
// that a console run never loads the GUI toolkit. These load it when the
// program must show the dialog and return the exit status; where the module
// cannot be found or loaded they say which file and why on standard error and
// return 2.

namespace ff::app {

// Shows the main dialog modally until it closes.
int RunMainDialog(int& argc, char** argv);

// Shows "Please running program in console mode." (in a message box where
// there is a display).
int ShowConsoleModeMessage(int& argc, char** argv);

}  // namespace ff::app
