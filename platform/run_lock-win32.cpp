#include "platform/run_lock.h"

#include "platform/winsock-win32.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/net.h"

namespace ff::host {

// LockFileEx cannot turn an exclusive lock into a shared one in one step, so
// a second byte of the file is a gate: whoever takes or changes the lock of
// the first byte holds the gate meanwhile, and no other run can find the
// address unheld in between.

namespace {

constexpr auto kSharedWait = std::chrono::milliseconds(200);
constexpr auto kSharedPoll = std::chrono::milliseconds(2);
constexpr DWORD kHoldByte = 0;
constexpr DWORD kGateByte = 1;

bool LockByte(HANDLE h, DWORD byte, bool exclusive) {
    OVERLAPPED at{};
    at.Offset = byte;
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return ::LockFileEx(h, flags, 0, 1, 0, &at) != 0;
}

void UnlockByte(HANDLE h, DWORD byte) {
    OVERLAPPED at{};
    at.Offset = byte;
    ::UnlockFileEx(h, 0, 1, 0, &at);
}

// Waits a short while for a byte another run holds for a moment only.
bool LockByteWaiting(HANDLE h, DWORD byte, bool exclusive) {
    const auto deadline = std::chrono::steady_clock::now() + kSharedWait;
    do {
        if (LockByte(h, byte, exclusive)) return true;
        std::this_thread::sleep_for(kSharedPoll);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool UsableDirectory(const std::wstring& dir) {
    if (!::CreateDirectoryW(dir.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    const DWORD attributes = ::GetFileAttributesW(dir.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// %ProgramData%\Folioforge is seen by every run on the host, whatever its
// user, as /run/folioforge is on Linux; a run that cannot create it keeps its
// locks under its own user's local application data, then under TEMP.
std::wstring LockDirectory() {
    for (const wchar_t* variable : {L"ProgramData", L"LOCALAPPDATA", L"TEMP"}) {
        const wchar_t* base = _wgetenv(variable);
        if (!base || !*base) continue;
        const std::wstring dir = std::wstring(base) + L"\\Folioforge";
        if (UsableDirectory(dir)) return dir;
    }
    return {};
}

}  // namespace

// Windows has no network namespaces: one set of lock files per host.
std::string RunLockPath(uint32_t address) {
    const std::wstring dir = LockDirectory();
    if (dir.empty()) return {};
    return win32::Narrow(dir) + "\\reach-" + net::FormatIpv4(address) + ".lock";
}

RunLock::RunLock(uint32_t address) : path_(RunLockPath(address)) {
    if (path_.empty()) return;
    UniqueFd fd(win32::FromHandle(::CreateFileW(
        win32::Widen(path_).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!fd.valid()) return;
    const HANDLE h = win32::ToHandle(fd.get());
    if (!LockByteWaiting(h, kGateByte, true)) return;
    Hold hold = Hold::None;
    if (LockByte(h, kHoldByte, true))
        hold = Hold::Exclusive;
    else if (LockByteWaiting(h, kHoldByte, false))
        hold = Hold::Shared;
    UnlockByte(h, kGateByte);
    if (hold == Hold::None) return;
    fd_ = std::move(fd);
    hold_ = hold;
}

// A holder that finds itself alone marks the file for deletion; a run that
// opens it meanwhile still locks its own handle, and the name goes once
// every handle is closed.
RunLock::~RunLock() {
    if (!fd_.valid()) return;
    const HANDLE h = win32::ToHandle(fd_.get());
    if (LockByteWaiting(h, kGateByte, true)) {
        UnlockByte(h, kHoldByte);
        if (LockByte(h, kHoldByte, true)) {
            FILE_DISPOSITION_INFO dispose{TRUE};
            ::SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
            UnlockByte(h, kHoldByte);
        }
        UnlockByte(h, kGateByte);
    }
    fd_.reset();
}

void RunLock::Share() {
    Hold expected = Hold::Exclusive;
    if (!hold_.compare_exchange_strong(expected, Hold::Shared)) return;
    const HANDLE h = win32::ToHandle(fd_.get());
    if (!LockByteWaiting(h, kGateByte, true)) {
        hold_ = Hold::None;
        return;
    }
    UnlockByte(h, kHoldByte);
    if (!LockByte(h, kHoldByte, false)) hold_ = Hold::None;
    UnlockByte(h, kGateByte);
}

}  // namespace ff::host
