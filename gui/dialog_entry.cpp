#include "gui/dialog_entry.h"

#include <cstdio>

namespace ff::gui {

// Placeholder until the dialog lands: the program ends after the command.
int RunMainDialog(int&, char**) { return 0; }

int ShowConsoleModeMessage(int&, char**) {
    std::fputs("Please running program in console mode.\n", stderr);
    return 2;
}

}  // namespace ff::gui
