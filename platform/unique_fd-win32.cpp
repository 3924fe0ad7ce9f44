/*
 * Windows side of UniqueFd and WriteAll, plus the win32 helpers: byte text to and from UTF-16
 * through the ANSI code page, FormatMessage text for error codes, and conversion between FILETIME
 * and Unix seconds. An int descriptor is turned back into a SOCKET or a HANDLE with the casts from
 * winsock-win32.h before any call is made.
 */
#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>

#include "platform/winsock-win32.h"

namespace ff {

// A descriptor here is a file handle, or the socket of a stop request that a
// server loop waits on together with its other sockets. Asking for the
// socket type tells the two apart without touching a file.
void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) {
        const SOCKET s = win32::ToSocket(fd_);
        int type = 0;
        int len = sizeof type;
        // getsockopt with SO_TYPE succeeds only on a socket, so its failure is what sends the
        // value to CloseHandle.
        if (::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) == 0)
            ::closesocket(s);
        else
            ::CloseHandle(win32::ToHandle(fd_));
    }
    fd_ = fd;
}

bool WriteAll(int fd, std::span<const uint8_t> data) {
    const HANDLE h = win32::ToHandle(fd);
    while (!data.empty()) {
        // WriteFile takes a DWORD count, so a span is written in pieces of at most 1 GiB: 3 GiB of
        // data takes three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) {
            // GetLastError is not translated here; every refusal of WriteFile is reported as EIO.
            errno = EIO;
            return false;
        }
        if (written == 0) {
            errno = 0;
            return false;
        }
        data = data.subspan(written);
    }
    return true;
}

}  // namespace ff

namespace ff::win32 {

std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    // The first call passes no output buffer and only measures; for "abc" it returns 3. A count of
    // 0 or less, which means the conversion failed, gives an empty result.
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    // Measured the same way as in Widen: the first call returns the byte count, and the second
    // fills the string.
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string narrow(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), narrow.data(), n,
                              nullptr, nullptr);
    return narrow;
}

std::string ErrorText(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its pointer
    // through &buffer, which is why the pointer's address is cast. The buffer is released with
    // LocalFree.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) ::LocalFree(buffer);
    // Trailing CR, LF and full stops are cut, so "The system cannot find the file specified.\r\n"
    // becomes "The system cannot find the file specified".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
        text.pop_back();
    // Codes for which the system has no text still give a message, for example "Windows error
    // 1234".
    if (text.empty()) return "Windows error " + std::to_string(code);
    return Narrow(text);
}

namespace {
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600LL;
constexpr int64_t kTicksPerSecond = 10000000LL;
}  // namespace

int64_t UnixSeconds(const FILETIME& ft) {
    const int64_t ticks =
        static_cast<int64_t>((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    // Division truncates the sub-second part. For example, 116444736000000000 ticks give
    // 11644473600 s, less the difference, which is 0, the start of 1970.
    return ticks / kTicksPerSecond - kEpochDifference;
}

FILETIME FileTimeOf(int64_t unixSeconds) {
    // This is the inverse of UnixSeconds: 0 gives 116444736000000000 ticks, which are split into
    // the low and high 32-bit halves.
    const uint64_t ticks = uint64_t((unixSeconds + kEpochDifference) * kTicksPerSecond);
    FILETIME ft;
    ft.dwLowDateTime = DWORD(ticks);
    ft.dwHighDateTime = DWORD(ticks >> 32);
    return ft;
}

}  // namespace ff::win32
