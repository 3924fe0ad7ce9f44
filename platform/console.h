#pragma once
// What the console front end needs to know about the process's terminal and
// standard output; the front end decides from it where its texts go.
#include <optional>
#include <string>

namespace ff::console {

enum class StreamKind { Terminal, Pipe, RegularFile, Other };

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed. Otherwise
// the first file the program opens would become its standard output, and its
// messages would be written into that file.
void EnsureStandardStreams();

// A reader that goes away (`folioforge /search | head -1`) must not kill the
// program halfway through an upload or a file it is writing: writes to the
// closed pipe fail instead.
void IgnoreBrokenPipe();

// True when the process has a controlling terminal (/dev/tty opens).
bool HasControllingTerminal();

// What standard output is connected to.
StreamKind StandardOutputKind();

// True when standard error is a terminal: the only place progress is drawn.
bool StandardErrorIsTerminal();

// The command line as one text, program name included, where the system
// hands it over that way (Windows); none where the program gets its
// arguments already split into words (POSIX).
std::optional<std::string> CommandLineText();

}  // namespace ff::console
