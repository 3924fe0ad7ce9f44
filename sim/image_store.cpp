#include "sim/image_store.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/files.h"

namespace ff::sim {

std::string SanitiseName(const std::string& name) {
    std::string s;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = u >= 0x20 && u < 0x7F && c != '/' && c != '\\' && c != ':';
        s += plain ? c : '_';
    }
    if (s.empty() || s[0] == '.') s = "_" + s;
    return s;
}

namespace {

constexpr char kImageName[] = "image.bin";
constexpr char kFilesName[] = "files";
constexpr char kFreshName[] = "files.new";

bool WriteFile(const files::Directory& dir, const std::string& name, std::span<const uint8_t> bytes,
               files::Durability durability, std::string& error) {
    files::ReplacementFile out = files::ReplacementFile::CreateIn(dir, name, durability);
    if (!out.ok() || !out.Write(bytes) || !out.Commit()) {
        error = "cannot write " + name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> StoreNames(const std::vector<ImageFile>& files) {
    std::vector<std::string> names;
    names.reserve(files.size());
    std::unordered_set<std::string> used;
    // Where the next "~n" search starts for each reduced name: many entries of
    // one name cost one step each, not one step per earlier twin.
    std::unordered_map<std::string, int> nextSuffix;
    for (const ImageFile& f : files) {
        const std::string base = SanitiseName(f.name);
        std::string name = base;
        if (used.count(name)) {
            // Two entries may reduce to the same name; keep both.
            int& n = nextSuffix.try_emplace(base, 2).first->second;
            do name = base + "~" + std::to_string(n++);
            while (used.count(name));
        }
        used.insert(name);
        names.push_back(std::move(name));
    }
    return names;
}

bool StoreImage(const std::string& dir, std::span<const uint8_t> image,
                const std::vector<ImageFile>& files, std::string& error) {
    if (!files::Directory::MakePath(dir)) {
        error = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    const files::Directory root = files::Directory::Open(dir);
    if (!root.ok()) {
        error = "cannot open " + dir + ": " + std::strerror(errno);
        return false;
    }
    // Anyone who may add entries here could plant a link where the image goes.
    if (root.WritableByOthers()) {
        error = dir + " is writable by other users";
        return false;
    }
    // Unpack into a fresh directory first, so that files/ always shows one
    // whole image, never a mix of two.
    if (!root.RemoveTree(kFreshName) || !root.MakeSub(kFreshName)) {
        error = "cannot create " + dir + "/" + kFreshName + ": " + std::strerror(errno);
        return false;
    }
    const files::Directory fresh = root.Sub(kFreshName);
    if (!fresh.ok()) {
        error = "cannot open " + dir + "/" + kFreshName + ": " + std::strerror(errno);
        return false;
    }
    const std::vector<std::string> names = StoreNames(files);
    // files/ is a view of image.bin and can be unpacked again from it, so its
    // files skip the flush to disk that the image itself gets.
    for (size_t i = 0; i < files.size(); ++i) {
        if (!WriteFile(fresh, names[i], image.subspan(files[i].offset, files[i].size),
                       files::Durability::Unsynced, error))
            return false;
    }
    if (!WriteFile(root, kImageName, image, files::Durability::Synced, error)) return false;
    if (!root.RemoveTree(kFilesName) || !root.Rename(kFreshName, kFilesName)) {
        error = "cannot rename " + dir + "/" + kFreshName + ": " + std::strerror(errno);
        return false;
    }
    root.Sync();
    return true;
}

}  // namespace ff::sim
