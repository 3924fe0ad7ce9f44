#include "sim/image_store.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

namespace ff::sim {

namespace fs = std::filesystem;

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

bool WriteFile(const fs::path& path, std::span<const uint8_t> bytes, std::string& error) {
    const fs::path temp = path.string() + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            error = "cannot write " + temp.string();
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        error = "cannot rename to " + path.string();
        return false;
    }
    return true;
}

}  // namespace

bool StoreImage(const std::string& dir, std::span<const uint8_t> image,
                const std::vector<ImageFile>& files, std::string& error) {
    std::error_code ec;
    const fs::path root(dir);
    fs::create_directories(root, ec);
    if (ec) {
        error = "cannot create " + dir + ": " + ec.message();
        return false;
    }
    // Unpack into a fresh directory first, so that files/ always shows one
    // whole image, never a mix of two.
    const fs::path fresh = root / "files.new";
    fs::remove_all(fresh, ec);
    fs::create_directory(fresh, ec);
    if (ec) {
        error = "cannot create " + fresh.string() + ": " + ec.message();
        return false;
    }
    std::set<std::string> used;
    for (const ImageFile& f : files) {
        std::string name = SanitiseName(f.name);
        // Two entries may reduce to the same name; keep both.
        for (int n = 2; used.count(name); ++n)
            name = SanitiseName(f.name) + "~" + std::to_string(n);
        used.insert(name);
        if (!WriteFile(fresh / name, image.subspan(f.offset, f.size), error)) return false;
    }
    if (!WriteFile(root / "image.bin", image, error)) return false;
    const fs::path current = root / "files";
    fs::remove_all(current, ec);
    fs::rename(fresh, current, ec);
    if (ec) {
        error = "cannot rename " + fresh.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace ff::sim
