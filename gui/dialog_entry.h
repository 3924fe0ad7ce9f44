#pragma once
// What the console front end needs of the dialog, kept free of Qt types.

namespace ff::gui {

// Shows the main dialog modally; returns the process exit status once it closes.
int RunMainDialog(int& argc, char** argv);

// Shows "Please running program in console mode." in a message box (or on
// standard error where there is no display); returns the exit status.
int ShowConsoleModeMessage(int& argc, char** argv);

}  // namespace ff::gui

// The same two as C entry points of the dialog module (folioforge-dialog.so),
// which the program looks up by these names when it must show the dialog
// (app/dialog_module.cpp). C names and plain pointers keep the lookup free of
// any C++ spelling; argc is updated as the toolkit consumes its options.
extern "C" {
int ff_dialog_run_main(int* argc, char** argv);
int ff_dialog_console_mode_message(int* argc, char** argv);
}
