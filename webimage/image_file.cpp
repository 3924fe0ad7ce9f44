#include "webimage/image_file.h"

#include <algorithm>

#include "platform/dirs.h"
#include "platform/files.h"

namespace ff::webimage {

namespace {

// The file and its length at the open, or why there is none.
std::optional<uint64_t> OpenForReading(const std::string& path, files::InputFile& in,
                                       std::string& why) {
    in = files::InputFile::Open(path);
    const std::optional<uint64_t> size = in.Size();
    if (in.ok() && size) return size;
    why = files::WhyNotReadable(path);
    if (why.empty()) why = "cannot be opened";
    return std::nullopt;
}

}  // namespace

LoadedFile LoadFile(const std::string& path) {
    LoadedFile f;
    files::InputFile in;
    const std::optional<uint64_t> size = OpenForReading(path, in, f.why);
    if (!size) return f;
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

ImageFileReading ReadWebImageFile(const std::string& path) {
    ImageFileReading f;
    files::InputFile in;
    const std::optional<uint64_t> size = OpenForReading(path, in, f.why);
    if (!size) return f;
    f.length = *size;
    bool readFailed = false;
    // Fills `into` from the file; false on an error or an early end.
    auto readAll = [&](std::span<uint8_t> into) {
        while (!into.empty()) {
            const ptrdiff_t n = in.Read(into);
            if (n <= 0) return false;
            into = into.subspan(size_t(n));
        }
        return true;
    };
    std::vector<uint8_t> head(size_t(std::min<uint64_t>(f.length, kMaxImageHead)));
    if (!readAll(head)) {
        f.why = "read error or the file got shorter while it was read";
        return f;
    }
    uint64_t at = head.size();  // where the next read starts
    std::vector<uint8_t> piece(64 * 1024);
    // Files come in table order, each after the one before, so one pass
    // through the file reaches every range.
    auto sum = [&](uint64_t offset, uint32_t size, uint32_t start) {
        uint64_t end = offset + size;
        if (offset < head.size()) {
            const uint64_t inHead = std::min<uint64_t>(end, head.size());
            start =
                ByteSum(std::span(head).subspan(size_t(offset), size_t(inHead - offset)), start);
            offset = inHead;
        }
        while (!readFailed && at < end) {
            const size_t n = size_t(std::min<uint64_t>(piece.size(), end - at));
            const std::span<uint8_t> got = std::span(piece).first(n);
            if (!readAll(got)) {
                readFailed = true;
                break;
            }
            if (at + n > offset) {
                const size_t from = at >= offset ? 0 : size_t(offset - at);
                start = ByteSum(got.subspan(from), start);
            }
            at += n;
        }
        return start;
    };
    f.reading = ReadWebImage(head, f.length, sum);
    if (readFailed) {
        f.why = "read error or the file got shorter while it was read";
        return f;
    }
    f.ok = true;
    return f;
}

}  // namespace ff::webimage
