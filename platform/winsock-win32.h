#pragma once
// Shared by the Windows sources of this layer only. Handles travel above the
// platform layer as int: Windows keeps only the low 32 bits of a kernel
// handle significant (so that 32- and 64-bit processes can share them), and a
// socket of the system's own provider is such a handle. Narrowing and
// sign-extending back are the documented conversions; -1 stays "none" both
// as INVALID_SOCKET and as INVALID_HANDLE_VALUE.
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>

namespace ff::win32 {

inline SOCKET ToSocket(int handle) {
    return handle < 0 ? INVALID_SOCKET : static_cast<SOCKET>(static_cast<intptr_t>(handle));
}
inline int FromSocket(SOCKET s) {
    return s == INVALID_SOCKET ? -1 : static_cast<int>(static_cast<intptr_t>(s));
}
inline HANDLE ToHandle(int handle) {
    return handle < 0 ? INVALID_HANDLE_VALUE
                      : reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
}
inline int FromHandle(HANDLE h) {
    return h == INVALID_HANDLE_VALUE || h == nullptr
               ? -1
               : static_cast<int>(reinterpret_cast<intptr_t>(h));
}

// Winsock is started once per process, before the first socket call; it is
// never cleaned up: sockets may still close in static destructors, and the
// process's end releases it anyway.
bool StartWinsock();

// Winsock keeps no per-call "don't wait" flag: a socket is non-blocking or
// not as a whole, and the mode cannot be read back. These remember which
// sockets the caller made non-blocking, so a one-off call that must not wait
// can switch the mode for itself and put the caller's mode back.
void MarkNonBlocking(SOCKET s, bool on);
bool IsMarkedNonBlocking(SOCKET s);

// Byte text <-> UTF-16 for paths, through the process's ANSI code page: the
// programs declare UTF-8 as theirs in their manifest, and a program that
// loads kst.dll passes names in the code page it runs with.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

// FormatMessage's text for a Windows error code, without the trailing line break.
std::string ErrorText(unsigned long code);

// 100 ns units since 1601 (FILETIME) <-> seconds since 1970, UTC.
int64_t UnixSeconds(const FILETIME& ft);
FILETIME FileTimeOf(int64_t unixSeconds);

}  // namespace ff::win32
