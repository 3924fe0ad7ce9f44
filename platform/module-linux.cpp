/*
 * Linux side of the module interface: finds the program's directory through /proc/self/exe and
 * wraps dlopen, dlsym and dlclose in a move-only handle. Open and Symbol store the loader's reason
 * in error_ on failure. Moves empty the source, so exactly one object ever calls dlclose.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <utility>

namespace ff::module {

std::string ExecutableDirectory() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    // readlink writes no terminating NUL, and a result that fills the whole buffer may have been
    // cut short, so both count as unknown.
    if (n <= 0 || size_t(n) >= sizeof path) return {};
    std::string dir(path, size_t(n));
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return {};
    // The root directory keeps its slash.
    dir.resize(slash == 0 ? 1 : slash);
    return dir;
}

LoadedModule LoadedModule::Open(const std::string& path) {
    LoadedModule m;
    // RTLD_LOCAL keeps the module's symbols out of the program's lookups;
    // RTLD_NODELETE keeps its code mapped for handlers it registered.
    m.handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!m.handle_) {
        const char* why = dlerror();
        m.error_ = why ? why : "the loader gave no reason";
    }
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
    if (handle_) dlclose(std::exchange(handle_, nullptr));
}

void* LoadedModule::Symbol(const char* name) {
    if (!handle_) return nullptr;
    // Clears any earlier error, so dlerror after a null dlsym reports this lookup and not a stale
    // failure.
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) {
        const char* why = dlerror();
        error_ = why ? why : std::string("no symbol ") + name;
    }
    return address;
}

}  // namespace ff::module
