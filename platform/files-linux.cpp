/*
 * Implements the file handles on Linux through raw descriptors. InputFile opens only regular files
 * for reading, Directory holds a directory descriptor and acts on single-component names relative
 * to it, and AppendFile only ever adds to the end of a file. ReplacementFile writes a hidden
 * temporary beside the target, and Commit renames it over the target, so the old content stays
 * whole until the new content is complete; dropping the object before Commit unlinks the
 * temporary. Path queries, an in-kernel range copy and a sorted directory listing complete the
 * set.
 */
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

// Device plus inode names the file itself, so two paths, or a path and an open descriptor, compare
// equal exactly when they reach the same file.
FileId IdOf(const struct stat& st) {
    return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// "dir/name" -> "dir/", "name" -> "".
std::string DirectoryPrefix(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// "dir/name" -> "name"; "dir/" -> "", which PlainName later refuses.
std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A symbolic link as target is written through, as opening it would; the
// link itself stays.
std::string ResolveTarget(const std::string& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // A dangling link makes realpath fail, so the link's own path comes back and the rename
        // will replace the link.
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            std::string resolved(real);
            std::free(real);
            return resolved;
        }
    }
    return target;
}

// One path component that names an entry of the directory itself.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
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
    // This second check on the opened descriptor is the one that counts, since the entry may have
    // changed after the stat above.
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return f;
    int flags = ::fcntl(fd.get(), F_GETFL);
    // Regular-file reads behave normally again; if F_GETFL fails, the flag simply stays set.
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    f.fd_ = std::move(fd);
    // The identity comes from the descriptor actually opened, not from the path.
    f.id_ = IdOf(st);
    return f;
}

std::optional<uint64_t> InputFile::Size() const {
    struct stat st {};
    // A negative st_size yields nothing instead of wrapping to a huge unsigned value.
    if (!ok() || ::fstat(fd_.get(), &st) != 0 || st.st_size < 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

std::optional<int64_t> InputFile::CreationTime() const {
    if (!ok()) return std::nullopt;
    struct statx sx {};
    // An empty path with AT_EMPTY_PATH queries the descriptor itself; the birth time is used when
    // the file system reports one, otherwise the modification time.
    if (::statx(fd_.get(), "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &sx) == 0) {
        if (sx.stx_mask & STATX_BTIME) return static_cast<int64_t>(sx.stx_btime.tv_sec);
        if (sx.stx_mask & STATX_MTIME) return static_cast<int64_t>(sx.stx_mtime.tv_sec);
    }
    struct stat st {};
    // When statx itself fails, fstat's modification time stands in for the creation time.
    if (::fstat(fd_.get(), &st) != 0) return std::nullopt;
    return static_cast<int64_t>(st.st_mtim.tv_sec);
}

ptrdiff_t InputFile::Read(std::span<uint8_t> buf) {
    for (;;) {
        ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
        // Zero means end of file, and a count short of buf.size() is normal; -1 leaves errno from
        // read.
        if (n >= 0) return n;
        // Only an interrupted call is retried.
        if (errno != EINTR) return -1;
    }
}

// ---- Directory ----

Directory Directory::Open(const std::string& path) {
    Directory d;
    if (path.empty()) return d;
    // A failed open leaves fd_ invalid; unlike Sub, a symbolic link is followed here.
    d.fd_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return d;
}

bool Directory::MakePath(const std::string& path) {
    if (path.empty()) return false;
    // Starting at 1 keeps a leading '/' from producing an empty first prefix: "/x/y" tries "/x"
    // then "/x/y", and "a/b" tries "a" then "a/b".
    for (size_t pos = 1;; ++pos) {
        pos = path.find('/', pos);
        const std::string prefix = path.substr(0, pos);
        // EEXIST is accepted even when the existing entry is a file, which is why the final type
        // is checked below.
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) break;
    }
    return TypeOf(path) == EntryType::Directory;
}

bool Directory::WritableByOthers() const {
    struct stat st {};
    // A directory that cannot be examined is reported as writable by others.
    if (!ok() || ::fstat(fd_.get(), &st) != 0) return true;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
    // Mode 0755 gives false and 0777 gives true; 01777 gives false only when the effective user
    // owns the directory.
    return !((st.st_mode & S_ISVTX) && st.st_uid == ::geteuid());
}

Directory Directory::Sub(const std::string& name) const {
    Directory d;
    if (!ok() || !PlainName(name)) return d;
    d.fd_ = UniqueFd(
        ::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return d;
}

bool Directory::MakeSub(const std::string& name) const {
    // An existing entry of that name makes mkdirat fail, so this reports false, unlike MakePath.
    return ok() && PlainName(name) && ::mkdirat(fd_.get(), name.c_str(), 0755) == 0;
}

bool Directory::RemoveTree(const std::string& name) const {
    if (!ok() || !PlainName(name)) return false;
    struct stat st {};
    // An entry that is already gone counts as removed.
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    // The entry is examined without following links, so a link to a directory is unlinked itself
    // and its target is left alone.
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(fd_.get(), name.c_str(), 0) == 0;
    const Directory sub = Sub(name);
    if (!sub.ok()) return false;
    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    // The listing gets its own descriptor: closedir() closes the one it is given.
    std::unique_ptr<DIR, CloseDir> dir(::fdopendir(::dup(sub.fd_.get())));
    if (!dir) return false;
    // All names are gathered before any removal, so the stream is not read while entries vanish
    // under it.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view n(e->d_name);
        if (n != "." && n != "..") names.emplace_back(n);
    }
    for (const std::string& n : names)
        if (!sub.RemoveTree(n)) return false;
    return ::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

bool Directory::Rename(const std::string& from, const std::string& to) const {
    // Both names live in the same directory; renameat replaces an existing entry named to when the
    // kernel allows it.
    return ok() && PlainName(from) && PlainName(to) &&
           ::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) == 0;
}

// Flushes the directory's own entries, so a preceding Rename survives a power cut.
bool Directory::Sync() const { return ok() && ::fsync(fd_.get()) == 0; }

// ---- ReplacementFile ----

ReplacementFile ReplacementFile::Create(const std::string& target) {
    // Renaming onto a device, FIFO or socket would replace the node itself
    // (as root, /dev/null with a regular file) instead of writing into it.
    const EntryType type = TypeOf(target);
    if (target.empty() || target.back() == '/' ||
        (type != EntryType::Missing && type != EntryType::Regular)) {
        return {};
    }
    const std::string finalPath = ResolveTarget(target);
    const std::string prefix = DirectoryPrefix(finalPath);
    // A bare name such as "fw.bin" has an empty prefix, so the current directory "." is used.
    Directory dir = Directory::Open(prefix.empty() ? "." : prefix);
    return CreateIn(dir, BaseName(finalPath));
}

ReplacementFile ReplacementFile::CreateIn(const Directory& dir, const std::string& name,
                                          Durability durability) {
    ReplacementFile r;
    if (!dir.ok() || !PlainName(name)) return r;
    // A link of that name is replaced by the rename, so only other kinds of
    // entry are refused.
    struct stat earlier {};
    const bool exists = ::fstatat(dir.fd_.get(), name.c_str(), &earlier, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(earlier.st_mode) && !S_ISLNK(earlier.st_mode)) return r;
    // A duplicate of its own lets the result outlive the Directory passed in.
    UniqueFd dirFd(::fcntl(dir.fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!dirFd.valid()) return r;
    // With name "fw.bin", pid 1234 and counter 7, the temporary is ".fw.bin.1234-7.tmp".
    const std::string base = name.substr(0, 64);
    // Shared by every creation in the process; fetch_add gives concurrent threads distinct
    // suffixes.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld-%u.tmp", static_cast<long>(::getpid()),
                      counter.fetch_add(1));
        std::string temp = "." + base + suffix;
        // O_EXCL never opens an existing entry, a planted link included: a
        // taken name just moves on to the next one. 0666 lets the umask decide.
        UniqueFd fd(::openat(dirFd.get(), temp.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            // Any error other than a taken name, such as a denied permission, gives up at once.
            return r;
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            ::unlinkat(dirFd.get(), temp.c_str(), 0);
            return r;
        }
        // A replaced file keeps its permissions: a firmware kept private must
        // not come back readable by everyone.
        if (exists && S_ISREG(earlier.st_mode)) {
            ::fchmod(fd.get(), earlier.st_mode & 0777);  // never set-id bits on a new owner's file
        }
        // From here the object owns the temporary, and its destructor removes it unless Commit
        // succeeds.
        r.fd_ = std::move(fd);
        r.dir_ = std::move(dirFd);
        r.id_ = IdOf(st);
        r.tempName_ = std::move(temp);
        r.finalName_ = name;
        r.durability_ = durability;
        return r;
    }
    // All 100 candidate names were taken; the result is not ok.
    return r;
}

ReplacementFile::ReplacementFile(ReplacementFile&& o) noexcept
    : fd_(std::move(o.fd_)),
      dir_(std::move(o.dir_)),
      id_(o.id_),
      tempName_(std::exchange(o.tempName_, std::string())),
      finalName_(std::move(o.finalName_)),
      durability_(o.durability_) {}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& o) noexcept {
    // Without this guard, Discard would delete the temporary being kept; otherwise any temporary
    // this object held before is dropped first.
    if (this != &o) {
        Discard();
        fd_ = std::move(o.fd_);
        dir_ = std::move(o.dir_);
        id_ = o.id_;
        tempName_ = std::exchange(o.tempName_, std::string());
        finalName_ = std::move(o.finalName_);
        durability_ = o.durability_;
    }
    return *this;
}

ReplacementFile::~ReplacementFile() { Discard(); }

void ReplacementFile::Discard() {
    // Closing comes before unlinking; after Commit tempName_ is empty and the committed file is
    // not touched.
    fd_.reset();
    if (!tempName_.empty() && dir_.valid()) ::unlinkat(dir_.get(), tempName_.c_str(), 0);
    tempName_.clear();
}

// Empty once the file has been committed or discarded.
std::string ReplacementFile::TempName() const { return tempName_; }

bool ReplacementFile::Write(std::span<const uint8_t> data) { return WriteAll(fd_.get(), data); }

bool ReplacementFile::WriteAt(uint64_t offset, std::span<const uint8_t> data) {
    while (!data.empty()) {
        // pwrite leaves the file offset alone, so a later Write continues where the sequential
        // writes stopped.
        ssize_t n = ::pwrite(fd_.get(), data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A zero-byte write would never finish the loop, so it counts as failure.
        if (n == 0) return false;
        // Short writes continue with the rest: 10 bytes at offset 100 written as 6 then 4 land at
        // 100 and 106.
        data = data.subspan(static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool ReplacementFile::Commit() {
    if (!ok()) return false;
    const bool synced = durability_ == Durability::Synced;
    // The data must be on disk before the name points at it, or a power cut
    // right after the rename leaves an empty file under the old name.
    if (synced && ::fsync(fd_.get()) != 0) {
        Discard();
        return false;
    }
    // close() is where some file systems report a failed delayed write.
    int fd = fd_.release();
    if (::close(fd) != 0) {
        Discard();
        return false;
    }
    // The final name switches from old to new content in one step, within the same directory.
    if (::renameat(dir_.get(), tempName_.c_str(), dir_.get(), finalName_.c_str()) != 0) {
        Discard();
        return false;
    }
    // The temporary's name now belongs to the committed file, so Discard must no longer unlink it.
    tempName_.clear();
    // The rename itself lives in the directory.
    return !synced || ::fsync(dir_.get()) == 0;
}

// ---- AppendFile ----

AppendFile AppendFile::Open(const std::string& path) {
    AppendFile f;
    if (path.empty()) return f;
    f.fd_ =
        UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
    return f;
}

std::optional<uint64_t> AppendFile::Size() const {
    struct stat st {};
    if (!ok() || ::fstat(fd_.get(), &st) != 0 || st.st_size < 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

bool AppendFile::Write(std::span<const uint8_t> data) { return WriteAll(fd_.get(), data); }

// ---- paths ----

EntryType TypeOf(const std::string& path) {
    struct stat st {};
    // stat follows links: a link to a regular file is Regular, and a dangling link is Missing.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return EntryType::Missing;
    if (S_ISREG(st.st_mode)) return EntryType::Regular;
    if (S_ISDIR(st.st_mode)) return EntryType::Directory;
    return EntryType::Other;
}

std::optional<FileId> IdentityOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    // The same pair InputFile records, so comparing them tells whether a path still names an
    // opened file.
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
    // At most 1 GiB is copied per call: a count of 3 GiB copies 1 GiB, and the caller calls again.
    const size_t chunk = size_t(std::min<uint64_t>(count, 1u << 30));
    for (;;) {
        // Null offsets use and advance both descriptors' current positions, so successive calls
        // continue; 0 means the input is exhausted.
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
                // These errors mean the kernel cannot copy between these files, and the caller
                // copies by reading and writing instead.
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
        // Clearing errno lets a null from readdir be told apart as end of listing or error.
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (!e) {
            // A read error drops the names already gathered and leaves ok false.
            if (errno != 0) return DirectoryListing{};
            break;
        }
        std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        // Truncation is decided in readdir order, before sorting, so which names survive depends
        // on the file system; with maxNames 0 any entry sets truncated.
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
