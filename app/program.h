#pragma once

namespace ff::app {

// The whole run: console attach, one command, and the way the run ends.
// Returns the process exit status.
int RunProgram(int& argc, char** argv);

}  // namespace ff::app
