/*
 * POSIX side of the diagnostics and the staging directory. The Why functions look at a path again
 * with stat, access and open and return strerror text or a short phrase. A staging directory keeps
 * a descriptor on a hidden sibling directory, creates its files relative to that descriptor and
 * records their names; Commit renames it onto the target, and Discard, run by the destructor and
 * move assignment, unlinks the recorded files and removes it.
 */
#include "platform/dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace ff::files {

namespace {

std::string ErrorText(int err) { return std::strerror(err); }

// Trailing slashes go first: "a/b/" gives "a", a bare name gives ".", and "/x" gives "/".
std::string Parent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string TypeText(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (S_ISREG(st.st_mode)) return "is a regular file";
    return "is not a regular file";
}

}  // namespace

std::string WhyNotReadable(const std::string& path) {
    struct stat st {};
    if (path.empty()) return "the name is empty";
    if (::stat(path.c_str(), &st) != 0) return ErrorText(errno);
    if (!S_ISREG(st.st_mode)) return TypeText(st);
    // The open shows permission failures that stat does not; the descriptor closes when fd leaves
    // scope.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return ErrorText(errno);
    return {};
}

std::string WhyNotCreatable(const std::string& target) {
    struct stat st {};
    if (target.empty()) return "the name is empty";
    // An existing regular file is accepted; only a directory or special file in the way is named
    // by its type.
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return TypeText(st);
    const std::string parent = Parent(target);
    if (::stat(parent.c_str(), &st) != 0) return "directory " + parent + ": " + ErrorText(errno);
    if (!S_ISDIR(st.st_mode)) return parent + " is not a directory";
    // Adding an entry needs write and search permission on the parent.
    if (::access(parent.c_str(), W_OK | X_OK) != 0)
        return "directory " + parent + ": " + ErrorText(errno);
    return {};
}

std::string WhyNotListable(const std::string& directory) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0) return ErrorText(errno);
    if (!S_ISDIR(st.st_mode)) return TypeText(st) + ", not a directory";
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(directory.c_str()), &::closedir);
    if (!d) return ErrorText(errno);
    return {};
}

DirectoryState StateOfDirectory(const std::string& path) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a directory counts as NotDirectory.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? DirectoryState::Absent : DirectoryState::Unreadable;
    if (!S_ISDIR(st.st_mode)) return DirectoryState::NotDirectory;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(path.c_str()), &::closedir);
    if (!d) return DirectoryState::Unreadable;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string_view name(e->d_name);
        if (name != "." && name != "..") return DirectoryState::NotEmpty;
    }
    return DirectoryState::Empty;
}

StagingDirectory StagingDirectory::Create(const std::string& target) {
    // The atomic counter gives two stagings in one process, even on different threads, different
    // names; the pid keeps processes apart.
    static std::atomic<unsigned> serial{0};
    StagingDirectory s;
    std::string base = target;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const size_t slash = base.rfind('/');
    // For target "out/pages/" the path becomes "out/.pages.unpack-<pid>-<n>", in the same
    // directory as the target, so the rename never crosses file systems.
    const std::string prefix = slash == std::string::npos ? "" : base.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
    // Up to 100 names are tried: EEXIST moves on to the next serial, any other mkdir error returns
    // an object whose ok() is false.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = prefix + "." + name + ".unpack-" + std::to_string(::getpid()) + "-" +
                           std::to_string(serial++);
        // The usual mode under the umask: the result is an ordinary directory.
        if (::mkdir(path.c_str(), 0777) == 0) {
            s.dir_.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            s.path_ = std::move(path);
            s.target_ = base;
            if (!s.dir_.valid()) ::rmdir(s.path_.c_str());
            return s;
        }
        if (errno != EEXIST) return s;
    }
    return s;
}

StagingDirectory::StagingDirectory(StagingDirectory&& o) noexcept
    : dir_(std::move(o.dir_)),
      path_(std::move(o.path_)),
      target_(std::move(o.target_)),
      written_(std::move(o.written_)) {}

StagingDirectory& StagingDirectory::operator=(StagingDirectory&& o) noexcept {
    if (this != &o) {
        Discard();
        dir_ = std::move(o.dir_);
        path_ = std::move(o.path_);
        target_ = std::move(o.target_);
        written_ = std::move(o.written_);
    }
    return *this;
}

StagingDirectory::~StagingDirectory() { Discard(); }

void StagingDirectory::Discard() {
    if (!dir_.valid()) return;
    // Only names this object recorded are unlinked; rmdir then removes the directory only when
    // nothing else is in it.
    for (const std::string& name : written_) ::unlinkat(dir_.get(), name.c_str(), 0);
    dir_.reset();
    ::rmdir(path_.c_str());
}

std::string StagingDirectory::AddFile(const std::string& name, std::span<const uint8_t> data,
                                      int64_t modified) {
    if (!ok()) return "no staging directory";
    // O_EXCL and O_NOFOLLOW refuse an existing name or symbolic link, and openat resolves the name
    // inside the held directory.
    UniqueFd fd(::openat(dir_.get(), name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) return ErrorText(errno);
    // Recorded before writing, so Discard also removes a file whose write failed halfway.
    written_.push_back(name);
    if (!WriteAll(fd.get(), data)) return errno != 0 ? ErrorText(errno) : "short write";
    const timespec times[2] = {{time_t(modified), 0}, {time_t(modified), 0}};
    if (::futimens(fd.get(), times) != 0) return ErrorText(errno);
    // The contents reach the disk before Commit can show the directory under its real name.
    if (::fsync(fd.get()) != 0) return ErrorText(errno);
    return {};
}

std::string StagingDirectory::Commit() {
    if (!ok()) return "no staging directory";
    // rename() puts a directory in the place of an absent name or an empty
    // directory, and refuses anything else: nothing of the user's is replaced.
    if (::rename(path_.c_str(), target_.c_str()) != 0) return ErrorText(errno);
    // With dir_ reset ok() is false, so the destructor's Discard leaves the committed files in
    // place.
    dir_.reset();
    written_.clear();
    return {};
}

}  // namespace ff::files
