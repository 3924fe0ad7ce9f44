/*
 * Windows side of the same functions, through wide-character Win32 calls on paths passed through
 * win32::Widen, with errors described by win32::ErrorText of GetLastError. Parent understands both
 * separators and drive letters. The staging directory holds a handle opened with
 * FILE_FLAG_BACKUP_SEMANTICS, writes its files by full path, and on Commit closes that handle,
 * removes an empty target and moves the directory into its place.
 */
#include "platform/dirs.h"

#include "platform/winsock-win32.h"

#include <atomic>
#include <utility>

namespace ff::files {

namespace {

using win32::Widen;

std::string LastError() { return win32::ErrorText(::GetLastError()); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string Parent(std::string path) {
    while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
    const size_t slash = path.find_last_of("\\/");
    // With no separator, "C:name" gives "C:" and a plain name gives ".".
    if (slash == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    // A root keeps its separator: "C:\x" gives "C:\" and "\x" gives "\"; otherwise "a\b\c" gives
    // "a\b".
    if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

DWORD AttributesOf(const std::string& path) { return ::GetFileAttributesW(Widen(path).c_str()); }

std::string TypeText(const std::string& path) {
    const EntryType type = TypeOf(path);
    if (type == EntryType::Directory) return "is a directory";
    if (type == EntryType::Regular) return "is a regular file";
    return "is not a regular file";
}

}  // namespace

std::string WhyNotReadable(const std::string& path) {
    if (path.empty()) return "the name is empty";
    if (AttributesOf(path) == INVALID_FILE_ATTRIBUTES) return LastError();
    if (TypeOf(path) != EntryType::Regular) return TypeText(path);
    // The sharing flags admit every other open, so a file another program holds is still readable
    // here; the handle is closed at once.
    const HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    ::CloseHandle(h);
    return {};
}

std::string WhyNotCreatable(const std::string& target) {
    if (target.empty()) return "the name is empty";
    const EntryType type = TypeOf(target);
    // An existing regular file is accepted; a directory or other entry in the way is named by its
    // type.
    if (type != EntryType::Missing && type != EntryType::Regular) return TypeText(target);
    const std::string parent = Parent(target);
    const DWORD attributes = AttributesOf(parent);
    if (attributes == INVALID_FILE_ATTRIBUTES) return "directory " + parent + ": " + LastError();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return parent + " is not a directory";
    // Whether a file may be created is known only by trying: the access
    // list decides, and a probe file is created and removed at once.
    std::string probe = parent;
    // A separator is added unless the parent already ends in one or is a bare drive such as "C:".
    if (!IsSeparator(probe.back()) && probe.back() != ':') probe += '\\';
    probe += ".ff-probe-" + std::to_string(::GetCurrentProcessId());
    // CREATE_NEW never opens an existing file, and FILE_FLAG_DELETE_ON_CLOSE removes the probe
    // when its handle closes.
    const HANDLE h = ::CreateFileW(Widen(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A probe of the same name that already exists gives no cause, so empty is returned.
        if (::GetLastError() == ERROR_FILE_EXISTS) return {};
        return "directory " + parent + ": " + LastError();
    }
    ::CloseHandle(h);
    return {};
}

std::string WhyNotListable(const std::string& directory) {
    const DWORD attributes = AttributesOf(directory);
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return TypeText(directory) + ", not a directory";
    WIN32_FIND_DATAW found{};
    std::wstring pattern = Widen(directory);
    // FindFirstFileW takes a pattern, so "dir\*" is searched; failing to start the search gives
    // the cause.
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    const HANDLE find = ::FindFirstFileW((pattern + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return LastError();
    ::FindClose(find);
    return {};
}

DirectoryState StateOfDirectory(const std::string& path) {
    const DWORD attributes = AttributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = ::GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? DirectoryState::Absent
                                                                      : DirectoryState::Unreadable;
    }
    // A reparse point, such as a junction or a link to a directory, counts as NotDirectory, as
    // lstat makes it on Linux.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return DirectoryState::NotDirectory;
    // Only whether the listing's names are empty is used; a failed listing counts as Unreadable.
    const DirectoryListing listing = ListDirectory(path, 1);
    if (!listing.ok) return DirectoryState::Unreadable;
    return listing.names.empty() ? DirectoryState::Empty : DirectoryState::NotEmpty;
}

StagingDirectory StagingDirectory::Create(const std::string& target) {
    static std::atomic<unsigned> serial{0};
    StagingDirectory s;
    std::string base = target;
    while (base.size() > 1 && IsSeparator(base.back())) base.pop_back();
    const size_t slash = base.find_last_of("\\/");
    const std::string prefix = slash == std::string::npos ? "" : base.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For target "C:\out\pages\" the staging path is "C:\out\.pages.unpack-<pid>-<n>".
        std::string path = prefix + "." + name + ".unpack-" +
                           std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(serial++);
        if (::CreateDirectoryW(Widen(path).c_str(), nullptr)) {
            // Held open so that the directory is not swapped meanwhile; it
            // is closed again before the rename that completes it.
            s.dir_.reset(win32::FromHandle(::CreateFileW(
                Widen(path).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
            s.path_ = std::move(path);
            s.target_ = base;
            // A directory that cannot be opened is removed again, leaving ok() false.
            if (!s.dir_.valid()) ::RemoveDirectoryW(Widen(s.path_).c_str());
            return s;
        }
        // ERROR_ALREADY_EXISTS tries the next serial; any other error returns an object whose ok()
        // is false.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return s;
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
    // Only recorded files are deleted; RemoveDirectoryW then succeeds only when nothing else is
    // left.
    for (const std::string& name : written_) ::DeleteFileW(Widen(path_ + "\\" + name).c_str());
    dir_.reset();
    ::RemoveDirectoryW(Widen(path_).c_str());
}

std::string StagingDirectory::AddFile(const std::string& name, std::span<const uint8_t> data,
                                      int64_t modified) {
    if (!ok()) return "no staging directory";
    // Share mode 0 with CREATE_NEW: the name must be new and no other open is admitted while it is
    // written.
    UniqueFd fd(win32::FromHandle(::CreateFileW(Widen(path_ + "\\" + name).c_str(),
                                                GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!fd.valid()) return LastError();
    // Recorded before writing, so Discard also removes a file whose write failed.
    written_.push_back(name);
    if (!WriteAll(fd.get(), data)) return "short write";
    const FILETIME when = win32::FileTimeOf(modified);
    // Creation time is left as it is; last access and last write both get `modified`.
    if (!::SetFileTime(win32::ToHandle(fd.get()), nullptr, &when, &when)) return LastError();
    if (!::FlushFileBuffers(win32::ToHandle(fd.get()))) return LastError();
    return {};
}

std::string StagingDirectory::Commit() {
    if (!ok()) return "no staging directory";
    // Its own handle would keep the directory from being renamed.
    dir_.reset();
    // Takes the place of an absent name or of an empty directory, never of
    // anything else: nothing of the user's is replaced.
    if (StateOfDirectory(target_) == DirectoryState::Empty)
        ::RemoveDirectoryW(Widen(target_).c_str());
    // MOVEFILE_WRITE_THROUGH returns only once the move has been flushed to disk.
    if (!::MoveFileExW(Widen(path_).c_str(), Widen(target_).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const std::string why = LastError();
        // The handle is opened again so ok() stays true and the destructor's Discard still removes
        // the staged files.
        dir_.reset(win32::FromHandle(::CreateFileW(Widen(path_).c_str(), FILE_LIST_DIRECTORY,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
        return why;
    }
    // dir_ was reset before the move, so ok() is false and the destructor leaves the moved
    // directory alone.
    written_.clear();
    return {};
}

}  // namespace ff::files
