/*
 * Creates the directory in the user's temp path under the name prefix-pid-serial with
 * CreateDirectoryW. It tries the next serial value while the name is taken, for at most 100
 * attempts. A failure leaves path_ empty, and error_ holds the last path tried with the system's
 * text. The destructor lists the entries directly inside the directory, deletes each, and then
 * removes the directory; paths are converted between byte text and UTF-16 with Widen and Narrow.
 */
#include "platform/temp_dir.h"

#include "platform/winsock-win32.h"

#include <atomic>
#include <vector>

namespace ff {

namespace {

std::wstring TempBase() {
    std::vector<wchar_t> buffer(MAX_PATH + 2);
    const DWORD n = ::GetTempPathW(DWORD(buffer.size()), buffer.data());
    // On success GetTempPathW returns the length without the terminator. When the buffer is too
    // small it returns the size it needs, and on failure it returns 0; both of these cases fall
    // back to the current directory.
    if (n == 0 || n >= buffer.size()) return L".\\";
    return std::wstring(buffer.data(), n);  // ends in a backslash
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    // The counter is shared by every TempDir of the process and is atomic, so two objects built at
    // once on different threads take different serial values.
    static std::atomic<unsigned> serial{0};
    const std::wstring base = TempBase();
    DWORD error = ERROR_ALREADY_EXISTS;
    std::wstring path;
    // Only ERROR_ALREADY_EXISTS leads to another try; any other error ends the loop at once and is
    // reported. With prefix "folioforge-clean" and process id 1234, the names tried are
    // folioforge-clean-1234-0, then -1, and so on.
    for (int attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
        path = base + win32::Widen(prefix) + L"-" + std::to_wstring(::GetCurrentProcessId()) +
               L"-" + std::to_wstring(serial++);
        error = ::CreateDirectoryW(path.c_str(), nullptr) ? ERROR_SUCCESS : ::GetLastError();
    }
    if (error == ERROR_SUCCESS)
        path_ = win32::Narrow(path);
    else
        error_ = win32::Narrow(path) + ": " + win32::ErrorText(error);
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    const std::wstring dir = win32::Widen(path_);
    // Names are gathered first: removing while listing may skip entries.
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE find = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") names.push_back(name);
        } while (::FindNextFileW(find, &found));
        ::FindClose(find);
    }
    for (const std::wstring& name : names) ::DeleteFileW((dir + L"\\" + name).c_str());
    ::RemoveDirectoryW(dir.c_str());
}

}  // namespace ff
