// Any bytes as a web image and as a firmware: the reader must name a problem
// or hand back entries that lie inside the bytes, with names a directory can
// hold, and never read outside the buffer.
#include <cstdint>
#include <cstdlib>

#include "webimage/image_reader.h"

using namespace ff::webimage;

namespace {

void CheckContents(const ImageReading& r, size_t length) {
    if (!r.StructureSound()) return;
    for (const ImageEntry& e : r.contents.entries) {
        if (uint64_t(e.dataOffset) + e.size > length) std::abort();
        if (e.name.empty() || e.name.size() > kEntMaxName) std::abort();
        for (char c : e.name)
            if (c == '/' || static_cast<unsigned char>(c) < 0x20) std::abort();
        for (char c : EscapeName(e.name))
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
        (void)IsoTime(e.time);
    }
    if (r.problem) (void)Describe(*r.problem);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    CheckContents(ReadWebImage(bytes), size);
    const FirmwareReading fw = ReadFirmware(bytes);
    if (fw.image) {
        CheckContents(*fw.image, size - fw.imageOffset);
        if (!fw.image->problem && !fw.problem &&
            uint64_t(fw.imageOffset) + fw.sections[2].length > size)
            std::abort();
    }
    if (const auto& p = fw.FirstProblem()) (void)Describe(*p);
    (void)LooksLikeFirmware(bytes);
    return 0;
}
