#pragma once
// Shared modules loaded while the program runs, for the parts that pull in
// libraries every other run must not pay for at start-up.
#include <string>

namespace ff::module {

// The directory of the running program's executable file (symbolic links
// resolved), without a trailing slash; empty where it cannot be told.
std::string ExecutableDirectory();

// One loaded shared module. Its code stays mapped until the process ends,
// also after this handle closes: what it started (a toolkit's exit handlers,
// its threads) may still run after the caller is done with it.
class LoadedModule {
public:
    // On failure ok() is false and error() holds the loader's reason.
    static LoadedModule Open(const std::string& path);
    LoadedModule() = default;
    LoadedModule(LoadedModule&& other) noexcept;
    LoadedModule& operator=(LoadedModule&& other) noexcept;
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    ~LoadedModule();

    bool ok() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    // The exported function `name` as a pointer of type Fn, or nullptr with
    // error() set.
    template <typename Fn>
    Fn Function(const char* name) {
        return reinterpret_cast<Fn>(Symbol(name));
    }

private:
    void* Symbol(const char* name);
    void Close() noexcept;
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace ff::module
