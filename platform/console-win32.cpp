#include "platform/console.h"

#include "platform/winsock-win32.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

namespace ff::console {

namespace {

HANDLE CrtHandle(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

bool HasHandle(int fd) {
    const HANDLE h = CrtHandle(fd);
    return h != INVALID_HANDLE_VALUE && h != nullptr && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

bool IsConsole(HANDLE h) {
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && h != nullptr && ::GetConsoleMode(h, &mode) != 0;
}

void DetachConsole() { ::FreeConsole(); }

// The terminal title is set with the same escape sequence as on a Linux
// terminal; the console interprets it once virtual terminal processing is on
// (Windows 10 and later).
void EnableEscapes(int fd) {
    const HANDLE h = CrtHandle(fd);
    DWORD mode = 0;
    if (IsConsole(h) && ::GetConsoleMode(h, &mode))
        ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT);
}

}  // namespace

// The program is a windowed one, so a start from a desktop shortcut opens no
// console window. Started from a console, it has no standard handles of its
// own: those streams are connected to the console of the parent process
// (AttachConsole), which it leaves again when it ends. A stream the caller
// redirected into a pipe or a file keeps its target, as on Linux: the output
// is never taken away from a pipe or a log. What has neither goes to NUL.
// All texts are written in binary mode, so that "\n" stays one byte in
// pipes and files and the output is the same as the Linux build's.
void EnsureStandardStreams() {
    const bool in = HasHandle(0), out = HasHandle(1), err = HasHandle(2);
    if ((!out || !err) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!in) std::freopen("CONIN$", "rb", stdin);
        if (!out) std::freopen("CONOUT$", "wb", stdout);
        if (!err) std::freopen("CONOUT$", "wb", stderr);
        std::atexit(&DetachConsole);
    }
    if (!HasHandle(0)) std::freopen("NUL", "rb", stdin);
    if (!HasHandle(1)) std::freopen("NUL", "wb", stdout);
    if (!HasHandle(2)) std::freopen("NUL", "wb", stderr);
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
    EnableEscapes(1);
    EnableEscapes(2);
}

// Writing into a pipe whose reader went away fails with an error on
// Windows; there is no signal to ignore.
void IgnoreBrokenPipe() {}

bool HasControllingTerminal() { return ::GetConsoleWindow() != nullptr; }

bool StandardErrorIsTerminal() { return IsConsole(CrtHandle(2)); }

StreamKind StandardOutputKind() {
    const HANDLE h = CrtHandle(1);
    if (IsConsole(h)) return StreamKind::Terminal;
    switch (::GetFileType(h)) {
        case FILE_TYPE_PIPE:
            return StreamKind::Pipe;
        case FILE_TYPE_DISK:
            return StreamKind::RegularFile;
        default:
            return StreamKind::Other;  // NUL, a printer port, no handle
    }
}

std::optional<std::string> CommandLineText() {
    // The ANSI form: arguments are byte strings to the commands, as on Linux.
    const char* line = ::GetCommandLineA();
    return std::string(line ? line : "");
}

}  // namespace ff::console
