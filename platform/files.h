#pragma once
// File access for the web image packer and the firmware combiner: read-only
// sources, an output that only appears under its name once it is complete,
// directory listings and file identities. Results, not exceptions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace ff::files {

// Device and inode: two paths name the same file exactly when these agree.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

class ReplacementFile;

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
// regular file (a directory, a device, a FIFO) is refused.
class ReplacementFile {
public:
    static ReplacementFile Create(const std::string& target);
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
    FileId id_;
    std::string tempPath_;
    std::string finalPath_;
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
