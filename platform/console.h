#pragma once
// What the console front end needs to know about the process's terminal and
// standard output; the front end decides from it where its texts go.

namespace ff::console {

enum class StreamKind { Terminal, Pipe, Other };

// True when the process has a controlling terminal (/dev/tty opens).
bool HasControllingTerminal();

// What standard output is connected to.
StreamKind StandardOutputKind();

}  // namespace ff::console
