// Directory text, image name and directory entries from arbitrary bytes
// (fields split at zero bytes): whatever the limits accept must fit the
// fixed fields, and a name must never reach past its 48 bytes.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "webimage/image_format.h"
#include "webimage/pack_checks.h"
#include "webimage/packer.h"

using namespace ff::webimage;

namespace {
// abort() ends the process at once, so the fuzzer reports any property that fails here as a crash.
void Check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Starts with one empty field, so the bytes before the first zero form the directory. Each
    // zero opens a new field, so "a\0b\0c" gives directory "a", image "b" and names {"c"}.
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            fields.emplace_back();
        } else {
            fields.back().push_back(char(data[i]));
        }
    }
    // Input with no zero byte has no image field, so there is nothing to check.
    if (fields.size() < 2) return 0;
    std::string directory = fields[0];
    const std::string& image = fields[1];
    std::vector<std::string> names(fields.begin() + 2, fields.end());

    // The empty-image word is compared before any trimming and is never trimmed. Otherwise
    // TrimDirectory may drop at most one byte.
    const bool emptyImage = directory == kEmptyImageName;
    const size_t before = directory.size();
    if (!emptyImage) TrimDirectory(directory);
    Check(directory.size() == before || directory.size() + 1 == before);
    // A refusal must be one newline-ended message. Arguments that pass must already fit the image
    // and directory limits.
    const std::string refusal = CheckPackArguments(directory, image, emptyImage);
    if (!refusal.empty()) {
        Check(refusal.back() == '\n');
        return 0;
    }
    Check(image.size() <= kMaxImageName);
    if (emptyImage) return 0;
    Check(!directory.empty() && directory.size() <= kMaxDirectoryText);

    const std::string entries = CheckPackEntries(directory, names, false);
    if (!entries.empty()) {
        Check(entries.back() == '\n');
        return 0;
    }
    Check(names.size() <= kMaxEntries);
    std::array<uint8_t, kTableBufferSize> table{};
    int64_t stamp = 0;
    // The stamp is the first eight or fewer input bytes read big-endian, so bytes 01 02 with size
    // 2 give 258.
    for (size_t i = 0; i < 8 && i < size; ++i) stamp = (stamp << 8) | data[i];
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string& name = names[k];
        Check(name.size() <= kEntMaxName && directory.size() + 1 + name.size() <= kMaxPath);
        // Entry k is written into its own kEntrySize slice of the table, starting at k *
        // kEntrySize.
        std::span<uint8_t, kEntrySize> e(table.data() + k * kEntrySize, kEntrySize);
        EncodeEntry(e, EntryFields{name, stamp, uint32_t(k), uint32_t(k * 16)});
        // The name is copied byte for byte, and every byte from its end through kEntNameField must
        // be zero.
        for (size_t i = 0; i < name.size(); ++i) Check(e[i] == uint8_t(name[i]));
        for (size_t i = name.size(); i <= kEntNameField; ++i) Check(e[i] == 0);
        // The third EntryFields value, k, must come back as the little-endian file size.
        Check(GetLe32(e, kEntFileSize) == k);
        // Whatever the stamp, the calendar time derived from it must have fields in range.
        const CivilTime t = CivilFromSeconds(stamp);
        Check(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour < 24 &&
              t.minute < 60 && t.second < 60);
    }
    const std::string parent = ParentDirectory(image);
    Check(!parent.empty());
    Check(BaseName(image).find('/') == std::string_view::npos);
    return 0;
}
