#pragma once
// What the console front end needs of the dialog, kept free of Qt types.

namespace ff::gui {

// Shows the main dialog modally; returns the process exit status once it closes.
int RunMainDialog(int& argc, char** argv);

// Shows "Please running program in console mode." in a message box (or on
// standard error where there is no display); returns the exit status.
int ShowConsoleModeMessage(int& argc, char** argv);

}  // namespace ff::gui
