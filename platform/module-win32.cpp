#include "platform/module.h"

#include "platform/winsock-win32.h"

#include <utility>
#include <vector>

namespace ff::module {

std::string ExecutableDirectory() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            std::wstring dir(path.data(), n);
            const size_t slash = dir.find_last_of(L"\\/");
            if (slash == std::wstring::npos) return {};
            // A drive's root keeps its backslash: "C:\".
            dir.resize(slash == 2 && dir[1] == L':' ? 3 : slash);
            return win32::Narrow(dir);
        }
        path.resize(path.size() * 2);
    }
}

LoadedModule LoadedModule::Open(const std::string& path) {
    LoadedModule m;
    // The module's own directory is searched for the DLLs it needs, not the
    // current directory: a file planted there must not be loaded.
    HMODULE h = ::LoadLibraryExW(win32::Widen(path).c_str(), nullptr,
                                 LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!h) {
        m.error_ = win32::ErrorText(::GetLastError());
        return m;
    }
    // Pinned, as the Linux build keeps its module mapped: handlers it
    // registered may still run after this handle closes.
    HMODULE pinned = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(h), &pinned);
    m.handle_ = h;
    return m;
}

LoadedModule::LoadedModule(LoadedModule&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

LoadedModule& LoadedModule::operator=(LoadedModule&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

LoadedModule::~LoadedModule() { Close(); }

void LoadedModule::Close() noexcept {
    if (handle_) ::FreeLibrary(static_cast<HMODULE>(std::exchange(handle_, nullptr)));
}

void* LoadedModule::Symbol(const char* name) {
    if (!handle_) return nullptr;
    FARPROC address = ::GetProcAddress(static_cast<HMODULE>(handle_), name);
    if (!address) error_ = win32::ErrorText(::GetLastError());
    return reinterpret_cast<void*>(address);
}

}  // namespace ff::module
