#pragma once
#include <string>

namespace ff {

// A directory of this process's own under $TMPDIR (or /tmp), removed with
// the files directly inside it when the object goes, on every path.
class TempDir {
public:
    // An empty path() when it could not be made.
    explicit TempDir(const std::string& prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Why the directory could not be made, for messages.
    const std::string& error() const { return error_; }

private:
    std::string path_;
    std::string error_;
};

}  // namespace ff
