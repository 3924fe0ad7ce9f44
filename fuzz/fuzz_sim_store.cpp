// Names for the unpacked files of an image, from the entries of any bytes
// taken as an image and from zero-separated names: each must be one plain
// path component, none may repeat, and twins must not cost a step per twin.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "sim/image_check.h"
#include "sim/image_store.h"

namespace {

// Enough twins of one name to need three-digit numbers; more add time per
// input, not cases.
constexpr size_t kMaxFiles = 128;
// An entry's name field holds at most this many bytes before its zero; longer
// names add no case, only bytes to copy and hash per input.
constexpr size_t kMaxName = ff::sim::kEntryNameSize - 1;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

void CheckNames(const std::vector<ff::sim::ImageFile>& files) {
    const std::vector<std::string> names = ff::sim::StoreNames(files);
    Check(names.size() == files.size());
    std::unordered_set<std::string> seen;
    seen.reserve(names.size());
    for (const std::string& n : names) {
        Check(!n.empty() && n[0] != '.' && n.find('/') == std::string::npos);
        Check(seen.insert(n).second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> in(data, size);
    CheckNames(ff::sim::CheckWebImage(in).files);
    // Few distinct names, many repeats: the first byte repeats each name.
    if (size == 0) return 0;
    const size_t repeat = size_t(data[0]) + 1;
    std::vector<ff::sim::ImageFile> files;
    std::string name;
    for (size_t i = 1; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            // As many entries as an image of this input's size could hold.
            for (size_t k = 0; k < repeat && files.size() < kMaxFiles; ++k)
                files.push_back({name, 0, 0});
            name.clear();
        } else if (name.size() < kMaxName) {
            name.push_back(char(data[i]));
        }
    }
    CheckNames(files);
    return 0;
}
