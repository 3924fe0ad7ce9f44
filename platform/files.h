#pragma once
// File access for the web image packer, the firmware combiner and the
// simulator's store: read-only sources, an output that only appears under its
// name once it is complete and on disk, directories held open by descriptor,
// an append-only log, directory listings and file identities. Results, not
// exceptions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace ff::files {

// The separator the system's own paths put between a directory and a name.
// Windows also takes '/', so both count as separators there.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif
constexpr bool IsPathSeparator(char c) { return c == '/' || c == kPathSeparator; }

// Device and inode: two paths name the same file exactly when these agree.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

class ReplacementFile;

// A directory held open, so that names inside it are resolved against this
// very directory however its path is changed meanwhile. Names passed to its
// members are single path components; none of them follows a symbolic link.
class Directory {
public:
    // Follows links in `path` itself: the caller chose it.
    static Directory Open(const std::string& path);
    // Creates the missing directories of `path` (mode 0755 less the umask).
    static bool MakePath(const std::string& path);

    bool ok() const { return fd_.valid(); }
    // Other users could swap entries inside it: writable by group or others,
    // unless it is sticky and ours (where nobody else may remove our files).
    bool WritableByOthers() const;
    // A subdirectory; a link of that name is refused.
    Directory Sub(const std::string& name) const;
    bool MakeSub(const std::string& name) const;
    // Removes `name` and, for a directory, everything below it; a link is
    // removed itself, never what it points to. True when nothing is left.
    bool RemoveTree(const std::string& name) const;
    // Renames within this directory, replacing `to`.
    bool Rename(const std::string& from, const std::string& to) const;
    // Makes the directory's entries (creations, renames) durable.
    bool Sync() const;

private:
    friend class ReplacementFile;
    UniqueFd fd_;
};

// An existing regular file opened for reading only. A symbolic link to a
// regular file is followed; a directory, FIFO, socket or device is refused
// without ever waiting on it.
class InputFile {
public:
    static InputFile Open(const std::string& path);

    bool ok() const { return fd_.valid(); }
    FileId Id() const { return id_; }
    std::optional<uint64_t> Size() const;
    // Birth time where the file system keeps one, else the modification
    // time; seconds since 1970 UTC.
    std::optional<int64_t> CreationTime() const;
    // Last modification, seconds since 1970 UTC: what a copy, an archive
    // and a checkout carry over, unlike the birth time.
    std::optional<int64_t> ModificationTime() const;
    // Up to buf.size() bytes; 0 at the end, -1 on a read error.
    ptrdiff_t Read(std::span<uint8_t> buf);

private:
    friend ptrdiff_t CopyRange(InputFile&, ReplacementFile&, uint64_t);
    UniqueFd fd_;
    FileId id_;
};

// A new file that replaces `target` only when Commit() succeeds. Until then
// the bytes go to a hidden temporary file beside the target, which the
// destructor removes, so a failure leaves neither a partial output nor a
// damaged earlier file of that name. A target that exists as anything but a
// regular file (a directory, a device, a FIFO) is refused. Commit() puts the
// data on disk before the rename and the rename on disk after it, so that a
// power cut leaves the old file or the new one, never an empty one.
enum class Durability {
    Synced,
    // For files that can be rebuilt from a synced one: no flush of their own.
    Unsynced,
};

class ReplacementFile {
public:
    // A symbolic link as target is written through, as opening it would.
    static ReplacementFile Create(const std::string& target);
    // `name` inside `dir`: the temporary file is created there without
    // following links, and a link named `name` is replaced, not followed.
    static ReplacementFile CreateIn(const Directory& dir, const std::string& name,
                                    Durability durability = Durability::Synced);
    ReplacementFile() = default;
    ReplacementFile(ReplacementFile&&) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) noexcept;
    ~ReplacementFile();

    bool ok() const { return fd_.valid(); }
    FileId Id() const { return id_; }
    // The temporary file's own name, without its directory.
    std::string TempName() const;
    // The whole span or false.
    bool Write(std::span<const uint8_t> data);
    bool WriteAt(uint64_t offset, std::span<const uint8_t> data);
    // Renames the temporary file onto the target.
    bool Commit();

private:
    friend ptrdiff_t CopyRange(InputFile&, ReplacementFile&, uint64_t);
    void Discard();
    UniqueFd fd_;
    UniqueFd dir_;
    FileId id_;
    std::string tempName_;
    std::string finalName_;
    Durability durability_ = Durability::Synced;
};

// A log that only grows: every write goes to the end, in one piece.
class AppendFile {
public:
    static AppendFile Open(const std::string& path);
    bool ok() const { return fd_.valid(); }
    std::optional<uint64_t> Size() const;
    bool Write(std::span<const uint8_t> data);

private:
    UniqueFd fd_;
};

enum class EntryType { Missing, Regular, Directory, Other };
// Follows symbolic links.
EntryType TypeOf(const std::string& path);
std::optional<FileId> IdentityOf(const std::string& path);
std::optional<uint64_t> SizeOf(const std::string& path);
bool RemoveFile(const std::string& path);

// Copies up to `count` bytes from the input's position to the output's
// position inside the kernel, advancing both. Returns the bytes copied, 0 at
// the input's end, kCopyFailed on an I/O error, kCopyUnsupported where the
// kernel cannot copy between these two files (the caller copies by hand).
inline constexpr ptrdiff_t kCopyFailed = -1;
inline constexpr ptrdiff_t kCopyUnsupported = -2;
ptrdiff_t CopyRange(InputFile& in, ReplacementFile& out, uint64_t count);

struct DirectoryListing {
    bool ok = false;
    // Names of the entries other than "." and "..", in byte-wise order.
    std::vector<std::string> names;
    // More than maxNames entries exist; names holds maxNames of them.
    bool truncated = false;
};
// Stops reading after maxNames names so that a huge directory costs no more
// memory than the caller is prepared to accept.
DirectoryListing ListDirectory(const std::string& path, size_t maxNames);

}  // namespace ff::files
