#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace ff::files {

namespace {

FileId IdOf(const struct stat& st) {
    return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// "dir/name" -> "dir/", "name" -> "".
std::string DirectoryPrefix(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A symbolic link as target is written through, as opening it would; the
// link itself stays.
std::string ResolveTarget(const std::string& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            std::string resolved(real);
            std::free(real);
            return resolved;
        }
    }
    return target;
}

}  // namespace

// ---- InputFile ----

InputFile InputFile::Open(const std::string& path) {
    InputFile f;
    struct stat st {};
    // Checking the type first keeps a FIFO or device from ever being opened
    // for blocking reads; O_NONBLOCK covers a swap of the entry in between.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return f;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return f;
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    f.fd_ = std::move(fd);
    f.id_ = IdOf(st);
    return f;
}

std::optional<uint64_t> InputFile::Size() const {
    struct stat st {};
    if (!ok() || ::fstat(fd_.get(), &st) != 0 || st.st_size < 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

std::optional<int64_t> InputFile::CreationTime() const {
    if (!ok()) return std::nullopt;
    struct statx sx {};
    if (::statx(fd_.get(), "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &sx) == 0) {
        if (sx.stx_mask & STATX_BTIME) return static_cast<int64_t>(sx.stx_btime.tv_sec);
        if (sx.stx_mask & STATX_MTIME) return static_cast<int64_t>(sx.stx_mtime.tv_sec);
    }
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return std::nullopt;
    return static_cast<int64_t>(st.st_mtim.tv_sec);
}

ptrdiff_t InputFile::Read(std::span<uint8_t> buf) {
    for (;;) {
        ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

// ---- ReplacementFile ----

ReplacementFile ReplacementFile::Create(const std::string& target) {
    ReplacementFile r;
    // Renaming onto a device, FIFO or socket would replace the node itself
    // (as root, /dev/null with a regular file) instead of writing into it.
    const EntryType type = TypeOf(target);
    if (target.empty() || target.back() == '/' ||
        (type != EntryType::Missing && type != EntryType::Regular)) {
        return r;
    }
    std::string finalPath = ResolveTarget(target);
    std::string base = BaseName(finalPath).substr(0, 64);
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld-%u.tmp", static_cast<long>(::getpid()),
                      counter.fetch_add(1));
        std::string temp = DirectoryPrefix(finalPath) + "." + base + suffix;
        // 0666 lets the umask decide, as for any newly created file.
        UniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return r;
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            ::unlink(temp.c_str());
            return r;
        }
        // A replaced file keeps its permissions: a firmware kept private must
        // not come back readable by everyone.
        struct stat earlier {};
        if (::stat(finalPath.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode)) {
            ::fchmod(fd.get(), earlier.st_mode & 0777);  // never set-id bits on a new owner's file
        }
        r.fd_ = std::move(fd);
        r.id_ = IdOf(st);
        r.tempPath_ = std::move(temp);
        r.finalPath_ = std::move(finalPath);
        return r;
    }
    return r;
}

ReplacementFile::ReplacementFile(ReplacementFile&& o) noexcept
    : fd_(std::move(o.fd_)),
      id_(o.id_),
      tempPath_(std::move(o.tempPath_)),
      finalPath_(std::move(o.finalPath_)) {
    o.tempPath_.clear();
}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& o) noexcept {
    if (this != &o) {
        Discard();
        fd_ = std::move(o.fd_);
        id_ = o.id_;
        tempPath_ = std::exchange(o.tempPath_, std::string());
        finalPath_ = std::move(o.finalPath_);
    }
    return *this;
}

ReplacementFile::~ReplacementFile() { Discard(); }

void ReplacementFile::Discard() {
    fd_.reset();
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
}

std::string ReplacementFile::TempName() const { return BaseName(tempPath_); }

bool ReplacementFile::Write(std::span<const uint8_t> data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd_.get(), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data = data.subspan(static_cast<size_t>(n));
    }
    return true;
}

bool ReplacementFile::WriteAt(uint64_t offset, std::span<const uint8_t> data) {
    while (!data.empty()) {
        ssize_t n = ::pwrite(fd_.get(), data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data = data.subspan(static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool ReplacementFile::Commit() {
    if (!ok()) return false;
    // close() is where some file systems report a failed delayed write.
    int fd = fd_.release();
    if (::close(fd) != 0) {
        Discard();
        return false;
    }
    if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
        Discard();
        return false;
    }
    tempPath_.clear();
    return true;
}

// ---- paths ----

EntryType TypeOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return EntryType::Missing;
    if (S_ISREG(st.st_mode)) return EntryType::Regular;
    if (S_ISDIR(st.st_mode)) return EntryType::Directory;
    return EntryType::Other;
}

std::optional<FileId> IdentityOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return IdOf(st);
}

std::optional<uint64_t> SizeOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || st.st_size < 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

ptrdiff_t CopyRange(InputFile& in, ReplacementFile& out, uint64_t count) {
    if (!in.ok() || !out.ok()) return kCopyFailed;
    const size_t chunk = size_t(std::min<uint64_t>(count, 1u << 30));
    for (;;) {
        ssize_t n = ::copy_file_range(in.fd_.get(), nullptr, out.fd_.get(), nullptr, chunk, 0);
        if (n >= 0) return n;
        switch (errno) {
            case EINTR:
                continue;
            case EXDEV:
            case EINVAL:
            case ENOSYS:
            case EOPNOTSUPP:
            case EBADF:
                return kCopyUnsupported;
            default:
                return kCopyFailed;
        }
    }
}

DirectoryListing ListDirectory(const std::string& path, size_t maxNames) {
    DirectoryListing out;
    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> dir(::opendir(path.c_str()));
    if (!dir) return out;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (!e) {
            if (errno != 0) return DirectoryListing{};
            break;
        }
        std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        if (out.names.size() == maxNames) {
            out.truncated = true;
            break;
        }
        out.names.emplace_back(name);
    }
    // std::string compares as unsigned bytes, which is what makes the order
    // the same on every file system and in every locale.
    std::sort(out.names.begin(), out.names.end());
    out.ok = true;
    return out;
}

}  // namespace ff::files
