#include "webimage/packer.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/stop_signal.h"
#include "webimage/file_sink.h"
#include "webimage/image_format.h"
#include "webimage/image_reader.h"
#include "webimage/pack_checks.h"
#include "webimage/streams.h"

namespace ff::webimage {

namespace {

// The image being written is the temporary file, not yet under its name.
// When it lies in the directory being packed, the listing shows the
// temporary name where the image's own name belongs: swap them, so the
// packing meets the image as an entry of the directory and refuses it there.
void SeeOwnOutput(std::vector<std::string>& names, const std::string& tempName,
                  std::string_view imageBase) {
    auto temp = std::find(names.begin(), names.end(), tempName);
    if (temp != names.end()) names.erase(temp);
    auto at = std::lower_bound(names.begin(), names.end(), imageBase);
    if (at == names.end() || *at != imageBase) names.insert(at, std::string(imageBase));
}

int Fail(const MessageSink& sink, std::string message) {
    sink(message);
    return 0;
}

}  // namespace

int MakeWebImage(std::string& directory, const std::string& imageName, const MessageSink& sink) {
    return MakeWebImage(directory, imageName, sink, [](std::string_view) {});
}

int MakeWebImage(std::string& directory, const std::string& imageName, const MessageSink& sink,
                 const MessageSink& why) {
    return MakeWebImage(directory, imageName, sink, why, [](size_t, size_t) {});
}

int MakeWebImage(std::string& directory, const std::string& imageName, const MessageSink& sink,
                 const MessageSink& why, const PackProgress& progress) {
    const bool emptyImage = directory == kEmptyImageName;
    if (!emptyImage) TrimDirectory(directory);
    if (std::string refusal = CheckPackArguments(directory, imageName, emptyImage);
        !refusal.empty()) {
        return Fail(sink, refusal);
    }

    // The earlier image of that name, if any, must not be packed into its
    // successor; its identity is taken before anything replaces it.
    const std::optional<files::FileId> earlierImage = files::IdentityOf(imageName);
    files::ReplacementFile image = files::ReplacementFile::Create(imageName);
    if (!image.ok()) {
        why(EscapeName(imageName) + ": " + files::WhyNotCreatable(imageName));
        return Fail(sink, "Create image file fail.\n");
    }

    std::vector<std::string> names;
    if (!emptyImage) {
        // Two spare places: one for the temporary file, one to notice a
        // directory with too many entries.
        files::DirectoryListing listing = files::ListDirectory(directory, kMaxEntries + 2);
        if (!listing.ok) {
            why(EscapeName(directory) + ": " + files::WhyNotListable(directory));
            return Fail(sink, "Open web files fail.\n");
        }
        std::optional<files::FileId> source = files::IdentityOf(directory);
        std::optional<files::FileId> target = files::IdentityOf(ParentDirectory(imageName));
        if (source && target && *source == *target) {
            SeeOwnOutput(listing.names, image.TempName(), BaseName(imageName));
        }
        if (listing.names.empty()) {
            why(EscapeName(directory) + ": the directory holds no files");
            return Fail(sink, "Open web files fail.\n");
        }
        if (std::string refusal = CheckPackEntries(directory, listing.names, listing.truncated);
            !refusal.empty()) {
            return Fail(sink, refusal);
        }
        names = std::move(listing.names);
    }

    const size_t n = names.size();
    const uint64_t tableSize = uint64_t(n) * kEntrySize;
    std::array<uint8_t, kTableBufferSize> table{};
    auto buffer = std::make_unique<uint8_t[]>(kCopyBufferSize);
    ReplacementSink fileSink(image);
    BufferedOut out(fileSink, std::span<uint8_t>(buffer.get(), kCopyBufferSize));
    // Header and table are written last; their place is held by zeros.
    if (!out.AppendZeros(kImageHeaderSize + tableSize))
        return Fail(sink, "Write image file fail.\n");

    // With SOURCE_DATE_EPOCH set, a fresh checkout and a copy that kept the
    // old times give the same image.
    const std::optional<int64_t> epoch = SourceDateEpoch();
    uint32_t dataChecksum = 0;
    uint64_t nextOffset = kImageHeaderSize + tableSize;
    for (size_t k = 0; k < n; ++k) {
        const std::string& name = names[k];
        const std::string rawPath = directory + files::kPathSeparator + name;
        // Names are shown escaped: a name must not forge a line of output.
        const std::string path = EscapeName(rawPath);
        sink("Packing... " + EscapeName(name) + "\n");
        files::InputFile source = files::InputFile::Open(rawPath);
        if (!source.ok()) {
            if (files::TypeOf(rawPath) == files::EntryType::Directory) {
                why(path +
                    " is a directory: a web image holds a flat list of files, "
                    "so subdirectories cannot be packed");
            } else {
                why(path + ": " + files::WhyNotReadable(rawPath));
            }
            return Fail(sink, path + " open fail !\n");
        }
        if (source.Id() == image.Id() || (earlierImage && source.Id() == *earlierImage)) {
            why(path + " is the image being written and cannot be packed into itself");
            return Fail(sink, path + " open fail !\n");
        }
        std::optional<int64_t> modified = source.ModificationTime();
        if (!modified) return Fail(sink, path + " get file time fail !\n");
        const int64_t entryTime = ClampToEpoch(*modified, epoch);
        std::optional<uint64_t> size = source.Size();
        if (!size) return Fail(sink, path + " get file size fail !\n");
        const uint64_t share = *size + Pad16(*size);
        if (nextOffset + share > UINT32_MAX) {
            return Fail(sink, path + " is too large for a web image !\n");
        }

        uint64_t copied = 0;
        for (;;) {
            // A stop leaves the earlier image as it was: the temporary file
            // goes with `image`, and the caller reports the signal.
            if (StopRequested()) return 0;
            std::span<uint8_t> room = out.Room();
            if (room.empty()) return Fail(sink, "Write image file fail.\n");
            ptrdiff_t got = source.Read(room);
            if (got < 0) return Fail(sink, path + " read fail !\n");
            if (got == 0) break;
            dataChecksum = ByteSum(room.first(size_t(got)), dataChecksum);
            out.Filled(size_t(got));
            copied += uint64_t(got);
            if (copied > *size) break;
        }
        // The entry promises exactly `size` content bytes.
        if (copied != *size) return Fail(sink, path + " changed while packing !\n");
        if (!out.AppendZeros(Pad16(copied))) return Fail(sink, "Write image file fail.\n");

        EncodeEntry(std::span<uint8_t, kEntrySize>(table.data() + k * kEntrySize, kEntrySize),
                    EntryFields{name, entryTime, uint32_t(*size), uint32_t(nextOffset)});
        nextOffset += share;
        progress(k + 1, n);
    }
    if (!out.Flush()) return Fail(sink, "Write image file fail.\n");

    const std::span<const uint8_t> usedTable(table.data(), size_t(tableSize));
    ImageHeaderFields fields;
    fields.buildTime = uint32_t(BuildTimeSeconds());
    fields.tableChecksum = ByteSum(usedTable);
    fields.dataChecksum = dataChecksum;
    fields.entryCount = uint16_t(n);
    fields.dataSize = uint32_t(nextOffset - kImageHeaderSize - tableSize);
    const auto header = EncodeImageHeader(fields);
    if (StopRequested()) return 0;
    if (!image.WriteAt(0, header) || !image.WriteAt(kImageHeaderSize, usedTable) ||
        !image.Commit()) {
        return Fail(sink, "Write image file fail.\n");
    }
    return 1;
}

}  // namespace ff::webimage
