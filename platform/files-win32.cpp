#include "platform/files.h"

#include "platform/winsock-win32.h"

#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace ff::files {

namespace {

using win32::FromHandle;
using win32::ToHandle;
using win32::Widen;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct Info {
    bool ok = false;
    DWORD attributes = 0;
    DWORD type = FILE_TYPE_UNKNOWN;
    FileId id;
    uint64_t size = 0;
};

Info InfoOf(HANDLE h) {
    Info info;
    BY_HANDLE_FILE_INFORMATION bh{};
    info.type = ::GetFileType(h);
    if (info.type != FILE_TYPE_DISK) {
        info.ok = info.type != FILE_TYPE_UNKNOWN;
        return info;
    }
    if (!::GetFileInformationByHandle(h, &bh)) return info;
    info.ok = true;
    info.attributes = bh.dwFileAttributes;
    info.id = FileId{bh.dwVolumeSerialNumber, (uint64_t(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow};
    info.size = (uint64_t(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow;
    return info;
}

bool IsDirectory(const Info& i) { return (i.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsRegular(const Info& i) { return i.ok && i.type == FILE_TYPE_DISK && !IsDirectory(i); }

// Opens for attributes only; a link is followed unless told otherwise, and a
// directory opens as well as a file.
UniqueFd OpenForInfo(const std::wstring& path, bool followLinks = true) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return UniqueFd(FromHandle(
        ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr)));
}

Info InfoOfPath(const std::string& path, bool followLinks = true) {
    if (path.empty()) return {};
    const UniqueFd h = OpenForInfo(Widen(path), followLinks);
    return h.valid() ? InfoOf(ToHandle(h.get())) : Info{};
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// One path component that names an entry of the directory itself.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

// The directory's path as the system resolves its handle now.
std::wstring PathOf(const UniqueFd& dir) {
    if (!dir.valid()) return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(ToHandle(dir.get()), path.data(),
                                                    DWORD(path.size()), FILE_NAME_NORMALIZED);
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n + 1);
    }
}

std::wstring Join(const std::wstring& dir, const std::string& name) {
    std::wstring path = dir;
    if (!path.empty() && !IsSeparator(path.back())) path += L'\\';
    return path + Widen(name);
}

// Names inside are resolved through the handle's current path, which
// follows the directory when it is renamed meanwhile, so they keep meaning
// this very directory. Renaming it stays possible while it is held, as on
// Linux. READ_CONTROL lets its access list be read through the handle.
UniqueFd OpenDirectoryHandle(const std::wstring& path, bool followLinks) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    UniqueFd h(FromHandle(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                                        kShareAll, nullptr, OPEN_EXISTING, flags, nullptr)));
    if (!h.valid()) return h;
    const Info info = InfoOf(ToHandle(h.get()));
    if (!info.ok || !IsDirectory(info) || (!followLinks && (info.attributes & FILE_ATTRIBUTE_REPARSE_POINT)))
        return {};
    return h;
}

bool RemovePath(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = ::GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
    }
    // A read-only entry cannot be deleted until the attribute is cleared.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ::DeleteFileW(path.c_str()) != 0;
    // A link to a directory is removed itself, never what it points to.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found{};
        const HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring n = found.cFileName;
                if (n != L"." && n != L"..") names.push_back(n);
            } while (::FindNextFileW(find, &found));
            ::FindClose(find);
        }
        for (const std::wstring& n : names)
            if (!RemovePath(path + L"\\" + n)) return false;
    }
    return ::RemoveDirectoryW(path.c_str()) != 0;
}

}  // namespace

// ---- InputFile ----

InputFile InputFile::Open(const std::string& path) {
    InputFile f;
    if (path.empty()) return f;
    // Opening never waits on Windows; a device or pipe is refused by type
    // before anything is read from it.
    UniqueFd fd(FromHandle(::CreateFileW(Widen(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!fd.valid()) return f;
    const Info info = InfoOf(ToHandle(fd.get()));
    if (!IsRegular(info)) return f;
    f.fd_ = std::move(fd);
    f.id_ = info.id;
    return f;
}

std::optional<uint64_t> InputFile::Size() const {
    LARGE_INTEGER size{};
    if (!ok() || !::GetFileSizeEx(ToHandle(fd_.get()), &size) || size.QuadPart < 0)
        return std::nullopt;
    return static_cast<uint64_t>(size.QuadPart);
}

// NTFS and FAT keep a creation time for every file.
std::optional<int64_t> InputFile::CreationTime() const {
    FILETIME created{}, accessed{}, written{};
    if (!ok() || !::GetFileTime(ToHandle(fd_.get()), &created, &accessed, &written))
        return std::nullopt;
    if (created.dwLowDateTime == 0 && created.dwHighDateTime == 0) return win32::UnixSeconds(written);
    return win32::UnixSeconds(created);
}

std::optional<int64_t> InputFile::ModificationTime() const {
    FILETIME written{};
    if (!ok() || !::GetFileTime(ToHandle(fd_.get()), nullptr, nullptr, &written)) return std::nullopt;
    return win32::UnixSeconds(written);
}

ptrdiff_t InputFile::Read(std::span<uint8_t> buf) {
    DWORD n = 0;
    const DWORD chunk = DWORD(std::min<size_t>(buf.size(), 1u << 30));
    if (!::ReadFile(ToHandle(fd_.get()), buf.data(), chunk, &n, nullptr)) return -1;
    return static_cast<ptrdiff_t>(n);
}

// ---- Directory ----

Directory Directory::Open(const std::string& path) {
    Directory d;
    if (path.empty()) return d;
    d.fd_ = OpenDirectoryHandle(Widen(path), true);
    return d;
}

bool Directory::MakePath(const std::string& path) {
    if (path.empty()) return false;
    const std::wstring wide = Widen(path);
    for (size_t pos = 1;; ++pos) {
        while (pos < wide.size() && !IsSeparator(wide[pos])) ++pos;
        const std::wstring prefix = wide.substr(0, pos);
        // "C:" and a share's root cannot be created; they count when they
        // are directories.
        if (!::CreateDirectoryW(prefix.c_str(), nullptr)) {
            const DWORD attributes = ::GetFileAttributesW(prefix.c_str());
            const bool isDirectory =
                attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
            if (!isDirectory && ::GetLastError() != ERROR_ALREADY_EXISTS && pos >= wide.size())
                return false;
        }
        if (pos >= wide.size()) break;
    }
    return TypeOf(path) == EntryType::Directory;
}

// Windows has no group and other bits: the directory's access list is asked
// whether it lets everyone, all signed-in users or the Users group add or
// remove entries.
bool Directory::WritableByOthers() const {
    if (!ok()) return true;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetSecurityInfo(ToHandle(fd_.get()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return true;
    bool others = dacl == nullptr;  // no list at all grants everything to everyone
    BYTE sids[3][SECURITY_MAX_SID_SIZE];
    const WELL_KNOWN_SID_TYPE kinds[3] = {WinWorldSid, WinAuthenticatedUserSid, WinBuiltinUsersSid};
    for (int k = 0; k < 3; ++k) {
        DWORD size = sizeof sids[k];
        ::CreateWellKnownSid(kinds[k], nullptr, sids[k], &size);
    }
    constexpr DWORD kChanges = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                               GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;
    for (DWORD i = 0; dacl && !others && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (!(allowed->Mask & kChanges)) continue;
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        for (auto& s : sids)
            if (::EqualSid(sid, s)) others = true;
    }
    ::LocalFree(sd);
    return others;
}

Directory Directory::Sub(const std::string& name) const {
    Directory d;
    if (!ok() || !PlainName(name)) return d;
    d.fd_ = OpenDirectoryHandle(Join(PathOf(fd_), name), false);
    return d;
}

bool Directory::MakeSub(const std::string& name) const {
    return ok() && PlainName(name) && ::CreateDirectoryW(Join(PathOf(fd_), name).c_str(), nullptr);
}

bool Directory::RemoveTree(const std::string& name) const {
    if (!ok() || !PlainName(name)) return false;
    return RemovePath(Join(PathOf(fd_), name));
}

bool Directory::Rename(const std::string& from, const std::string& to) const {
    if (!ok() || !PlainName(from) || !PlainName(to)) return false;
    const std::wstring dir = PathOf(fd_);
    return ::MoveFileExW(Join(dir, from).c_str(), Join(dir, to).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// The file systems keep their directories in a journal of their own, and
// MOVEFILE_WRITE_THROUGH has already waited for each rename.
bool Directory::Sync() const { return ok(); }

// ---- ReplacementFile ----

ReplacementFile ReplacementFile::Create(const std::string& target) {
    // Renaming onto a device would fail anyway; a directory must never be replaced.
    const EntryType type = TypeOf(target);
    if (target.empty() || IsSeparator(wchar_t(target.back())) ||
        (type != EntryType::Missing && type != EntryType::Regular))
        return {};
    const std::wstring wide = Widen(target);
    const size_t slash = wide.find_last_of(L"\\/");
    std::wstring prefix = slash == std::wstring::npos ? L"." : wide.substr(0, slash + 1);
    // "C:name" is relative to the drive's current directory.
    if (slash == std::wstring::npos && wide.size() > 2 && wide[1] == L':') prefix = wide.substr(0, 2);
    const std::wstring name = slash == std::wstring::npos
                                  ? (prefix.size() == 2 ? wide.substr(2) : wide)
                                  : wide.substr(slash + 1);
    Directory dir;
    dir.fd_ = OpenDirectoryHandle(prefix, true);
    return CreateIn(dir, win32::Narrow(name));
}

ReplacementFile ReplacementFile::CreateIn(const Directory& dir, const std::string& name,
                                          Durability durability) {
    ReplacementFile r;
    if (!dir.ok() || !PlainName(name)) return r;
    const std::wstring dirPath = PathOf(dir.fd_);
    if (dirPath.empty()) return r;
    const Info earlier = InfoOfPath(win32::Narrow(Join(dirPath, name)), false);
    if (earlier.ok && !IsRegular(earlier) && !(earlier.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return r;
    HANDLE process = ::GetCurrentProcess();
    HANDLE dirCopy = nullptr;
    if (!::DuplicateHandle(process, ToHandle(dir.fd_.get()), process, &dirCopy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return r;
    UniqueFd dirFd(FromHandle(dirCopy));
    const std::string base = name.substr(0, 64);
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = "." + base + "." + std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(counter.fetch_add(1)) + ".tmp";
        // CREATE_NEW never opens an existing entry: a taken name moves on.
        UniqueFd fd(FromHandle(::CreateFileW(Join(dirPath, temp).c_str(),
                                             GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)));
        if (!fd.valid()) {
            if (::GetLastError() == ERROR_FILE_EXISTS) continue;
            return r;
        }
        r.id_ = InfoOf(ToHandle(fd.get())).id;
        r.fd_ = std::move(fd);
        r.dir_ = std::move(dirFd);
        r.tempName_ = temp;
        r.finalName_ = name;
        r.durability_ = durability;
        return r;
    }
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
    fd_.reset();
    if (!tempName_.empty() && dir_.valid()) ::DeleteFileW(Join(PathOf(dir_), tempName_).c_str());
    tempName_.clear();
}

std::string ReplacementFile::TempName() const { return tempName_; }

bool ReplacementFile::Write(std::span<const uint8_t> data) { return WriteAll(fd_.get(), data); }

bool ReplacementFile::WriteAt(uint64_t offset, std::span<const uint8_t> data) {
    // A positioned write moves the file pointer on Windows; pwrite does not,
    // so it is put back for the sequential writes that follow.
    const HANDLE h = ToHandle(fd_.get());
    LARGE_INTEGER zero{}, position{};
    if (!::SetFilePointerEx(h, zero, &position, FILE_CURRENT)) return false;
    bool ok = true;
    while (ok && !data.empty()) {
        OVERLAPPED at{};
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD n = 0;
        const DWORD chunk = DWORD(std::min<size_t>(data.size(), 1u << 30));
        ok = ::WriteFile(h, data.data(), chunk, &n, &at) && n > 0;
        data = data.subspan(ok ? n : data.size());
        offset += n;
    }
    return ::SetFilePointerEx(h, position, nullptr, FILE_BEGIN) && ok;
}

bool ReplacementFile::Commit() {
    if (!ok()) return false;
    const bool synced = durability_ == Durability::Synced;
    // The data must be on disk before the name points at it.
    if (synced && !::FlushFileBuffers(ToHandle(fd_.get()))) {
        Discard();
        return false;
    }
    fd_.reset();
    const std::wstring dir = PathOf(dir_);
    const std::wstring temp = Join(dir, tempName_), final = Join(dir, finalName_);
    // ReplaceFile keeps the replaced file's access list and attributes, as
    // the Linux build keeps its permissions; a target that does not exist
    // (any more) is simply renamed onto.
    bool done = ::ReplaceFileW(final.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                               nullptr, nullptr) != 0;
    if (!done)
        done = ::MoveFileExW(temp.c_str(), final.c_str(),
                             MOVEFILE_REPLACE_EXISTING | (synced ? MOVEFILE_WRITE_THROUGH : 0)) != 0;
    if (!done) {
        Discard();
        return false;
    }
    tempName_.clear();
    return true;
}

// ---- AppendFile ----

AppendFile AppendFile::Open(const std::string& path) {
    AppendFile f;
    if (path.empty()) return f;
    // FILE_APPEND_DATA alone: every write lands at the end, in one piece.
    f.fd_ = UniqueFd(FromHandle(::CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                              kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                              nullptr)));
    return f;
}

std::optional<uint64_t> AppendFile::Size() const {
    LARGE_INTEGER size{};
    if (!ok() || !::GetFileSizeEx(ToHandle(fd_.get()), &size) || size.QuadPart < 0) return std::nullopt;
    return static_cast<uint64_t>(size.QuadPart);
}

bool AppendFile::Write(std::span<const uint8_t> data) { return WriteAll(fd_.get(), data); }

// ---- paths ----

EntryType TypeOf(const std::string& path) {
    const Info info = InfoOfPath(path);
    if (!info.ok) return EntryType::Missing;
    if (info.type != FILE_TYPE_DISK) return EntryType::Other;
    return IsDirectory(info) ? EntryType::Directory : EntryType::Regular;
}

std::optional<FileId> IdentityOf(const std::string& path) {
    const Info info = InfoOfPath(path);
    if (!info.ok || info.type != FILE_TYPE_DISK) return std::nullopt;
    return info.id;
}

std::optional<uint64_t> SizeOf(const std::string& path) {
    const Info info = InfoOfPath(path);
    if (!info.ok || info.type != FILE_TYPE_DISK) return std::nullopt;
    return info.size;
}

bool RemoveFile(const std::string& path) { return ::DeleteFileW(Widen(path).c_str()) != 0; }

// No copy between two handles inside the kernel: the caller copies by hand.
ptrdiff_t CopyRange(InputFile& in, ReplacementFile& out, uint64_t) {
    if (!in.ok() || !out.ok()) return kCopyFailed;
    return kCopyUnsupported;
}

DirectoryListing ListDirectory(const std::string& path, size_t maxNames) {
    DirectoryListing out;
    if (TypeOf(path) != EntryType::Directory) return out;
    std::wstring pattern = Widen(path);
    if (!pattern.empty() && !IsSeparator(pattern.back())) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    const HANDLE find = ::FindFirstFileW(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) return out;
    } else {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            if (out.names.size() == maxNames) {
                out.truncated = true;
                break;
            }
            out.names.push_back(win32::Narrow(name));
        } while (::FindNextFileW(find, &found));
        const DWORD why = ::GetLastError();
        ::FindClose(find);
        if (!out.truncated && why != ERROR_NO_MORE_FILES) return DirectoryListing{};
    }
    // Byte order of the names as the program holds them, the same in every
    // locale and on every file system.
    std::sort(out.names.begin(), out.names.end());
    out.ok = true;
    return out;
}

}  // namespace ff::files
