#include "webimage/image_file.h"

#include "platform/dirs.h"
#include "platform/files.h"

namespace ff::webimage {

LoadedFile LoadFile(const std::string& path) {
    LoadedFile f;
    files::InputFile in = files::InputFile::Open(path);
    const std::optional<uint64_t> size = in.Size();
    if (!in.ok() || !size) {
        f.why = files::WhyNotReadable(path);
        if (f.why.empty()) f.why = "cannot be opened";
        return f;
    }
    // The length measured at the open; a file that grows is read to its end.
    f.bytes.resize(size_t(*size));
    size_t used = 0;
    for (;;) {
        if (used == f.bytes.size()) f.bytes.resize(used + 64 * 1024);
        const ptrdiff_t n = in.Read(std::span<uint8_t>(f.bytes).subspan(used));
        if (n < 0) {
            f.why = "read error";
            return f;
        }
        if (n == 0) break;
        used += size_t(n);
    }
    f.bytes.resize(used);
    f.ok = true;
    return f;
}

}  // namespace ff::webimage
