/*
 * Creates a directory with a unique name through mkdtemp under $TMPDIR, or under /tmp when that
 * variable is unset or empty. When the directory cannot be made, path_ stays empty and error_
 * holds the attempted pattern with strerror's text. The destructor unlinks each entry directly
 * inside the directory and then removes the directory.
 */
#include "platform/temp_dir.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ff {

TempDir::TempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        (base && *base ? std::string(base) : std::string("/tmp")) + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, so on success pattern already
    // holds the name of the directory it made.
    if (mkdtemp(pattern.data()))
        path_ = pattern;
    else
        error_ = pattern + ": " + std::strerror(errno);
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    // Names are gathered first: removing while reading a directory may skip entries.
    std::vector<std::string> names;
    if (DIR* dir = opendir(path_.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    for (const std::string& name : names) unlink((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
}

}  // namespace ff
