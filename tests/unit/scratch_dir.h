#pragma once
// A fresh directory under the temporary directory that is also the working
// directory while it lives, so paths in cases can be short and relative. The
// previous working directory comes back and the directory goes, whatever the
// test did.
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test_support {

class ScratchWorkingDir {
public:
    explicit ScratchWorkingDir(const std::string& prefix) {
        // create_directory() reports whether it made the directory, so a name
        // that is taken (another run's) is never shared.
        std::random_device seed;
        std::mt19937_64 random(seed());
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            auto candidate = base / (prefix + "-" + std::to_string(random() % 1000000000));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
        }
        if (path_.empty()) throw std::runtime_error("no scratch directory under " + base.string());
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~ScratchWorkingDir() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchWorkingDir(const ScratchWorkingDir&) = delete;
    ScratchWorkingDir& operator=(const ScratchWorkingDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_, previous_;
};

}  // namespace test_support
