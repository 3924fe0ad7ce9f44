#pragma once
// Why a file could not be opened or created, told in the OS's words; and a
// directory that appears under its name only once it is complete.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"

namespace ff::files {

// Each returns the cause ("No such file or directory", "is a directory", ...)
// as seen now, after an operation on that path failed; empty when none shows.
std::string WhyNotReadable(const std::string& path);
std::string WhyNotCreatable(const std::string& target);
std::string WhyNotListable(const std::string& directory);

enum class DirectoryState { Absent, Empty, NotEmpty, NotDirectory, Unreadable };
DirectoryState StateOfDirectory(const std::string& path);

// A new directory beside `target`, under a hidden name, that takes the
// target's name only when Commit() succeeds (the target absent or an empty
// directory). Until then, and on every failure, the destructor removes it
// with the files written into it.
class StagingDirectory {
public:
    static StagingDirectory Create(const std::string& target);
    StagingDirectory() = default;
    StagingDirectory(StagingDirectory&&) noexcept;
    StagingDirectory& operator=(StagingDirectory&&) noexcept;
    StagingDirectory(const StagingDirectory&) = delete;
    StagingDirectory& operator=(const StagingDirectory&) = delete;
    ~StagingDirectory();

    bool ok() const { return dir_.valid(); }
    // A new regular file `name` (no '/') holding `data`, with `modified`
    // (seconds since 1970 UTC) as its modification time. The OS's cause on failure.
    std::string AddFile(const std::string& name, std::span<const uint8_t> data, int64_t modified);
    // The OS's cause on failure, empty on success.
    std::string Commit();

private:
    void Discard();
    UniqueFd dir_;
    std::string path_, target_;
    std::vector<std::string> written_;
};

}  // namespace ff::files
