/*
 * Implements the image commands that need no module, working on a file loaded whole into memory.
 * Locate decides whether the bytes are a firmware or a bare web image and gives both cases one
 * shape. ListImage prints the sections and the file table, and VerifyImage only reports the first
 * problem. UnpackImage checks names and the target directory before it writes every entry into a
 * staging directory, which is committed at the end. Failures go to standard error through
 * PrintReason and return 0.
 */
#include "app/image_commands.h"

#include <cstdio>

#include "app/output.h"
#include "platform/dirs.h"
#include "webimage/image_file.h"
#include "webimage/image_reader.h"

namespace ff::app {

namespace {

using webimage::EscapeName;

std::string Hex32(uint32_t v) {
    char b[16];
    // Always eight uppercase hex digits: 255 gives "0x000000FF".
    std::snprintf(b, sizeof b, "0x%08X", unsigned(v));
    return b;
}

void PrintFiles(const webimage::WebImageContents& c) {
    Print("name\tsize\ttime\toffset\n");
    // Sizes are summed in 64 bits so that many large entries cannot wrap the total.
    uint64_t bytes = 0;
    for (const webimage::ImageEntry& e : c.entries) {
        Print(EscapeName(e.name) + "\t" + std::to_string(e.size) + "\t" +
              webimage::IsoTime(e.time) + "\t" + std::to_string(e.dataOffset) + "\n");
        bytes += e.size;
    }
    auto holds = [](bool h) { return h ? " holds" : " does not hold"; };
    // The footer reports each checksum and whether it holds for the contents the reader found.
    Print(std::to_string(c.entries.size()) + " files, " + std::to_string(bytes) +
          " data bytes, table checksum " + Hex32(c.tableChecksum) + holds(c.TableChecksumHolds()) +
          ", data checksum " + Hex32(c.dataChecksum) + holds(c.DataChecksumHolds()) + "\n");
}

// The web image a file holds: the file itself, or a firmware's third section.
struct Located {
    bool firmware = false;
    // Filled only when the file is a firmware.
    webimage::FirmwareReading fw;
    // Empty only for a firmware without a web image; Locate always sets it for a bare image, which
    // is what Problem relies on.
    std::optional<webimage::ImageReading> image;
    const std::optional<webimage::ImageProblem>& Problem() const {
        return firmware ? fw.FirstProblem() : image->problem;
    }
};

Located Locate(std::span<const uint8_t> bytes) {
    Located l;
    l.firmware = webimage::LooksLikeFirmware(bytes);
    if (l.firmware) {
        l.fw = webimage::ReadFirmware(bytes);
        // A firmware's web image is its third section as read by ReadFirmware, taken over as the
        // image to work on.
        l.image = l.fw.image;
    } else {
        l.image = webimage::ReadWebImage(bytes);
    }
    return l;
}

bool Load(const std::string& file, webimage::LoadedFile& out) {
    out = webimage::LoadFile(file);
    // The reason names the escaped file and goes to standard error; the caller only sees false.
    if (!out.ok) PrintReason(EscapeName(file) + ": " + out.why);
    return out.ok;
}

bool Unsafe(const std::string& name) {
    // The reader already refuses '/' and control characters; a leading '.'
    // covers "." and ".." and hidden files a later listing would not show.
    return name.empty() || name.front() == '.';
}

}  // namespace

int ListImage(const std::string& file) {
    webimage::LoadedFile f;
    if (!Load(file, f)) return 0;
    const Located l = Locate(f.bytes);
    if (l.firmware) {
        // A damaged firmware structure stops the listing before any table is printed.
        if (l.fw.problem) {
            PrintReason(EscapeName(file) + ": " + webimage::Describe(*l.fw.problem));
            return 0;
        }
        Print("section\ttag\toffset\tlength\n");
        for (size_t k = 0; k < l.fw.sections.size(); ++k) {
            const webimage::FirmwareSection& s = l.fw.sections[k];
            Print(std::to_string(k + 1) + "\t" + std::to_string(s.tag) + "\t" +
                  std::to_string(s.offset) + "\t" + std::to_string(s.length) + "\n");
        }
        // A firmware that carries no web image is still a successful listing.
        if (!l.image) {
            Print("no web image\n");
            return 1;
        }
        Print("web image at offset " + std::to_string(l.fw.imageOffset) + "\n");
    }
    // The image is set here: bare images always have one, and firmware without one already
    // returned.
    if (!l.image->StructureSound()) {
        PrintReason(EscapeName(file) + ": " + webimage::Describe(*l.image->problem));
        return 0;
    }
    PrintFiles(l.image->contents);
    return 1;
}

int VerifyImage(const std::string& file) {
    webimage::LoadedFile f;
    if (!Load(file, f)) return 0;
    const Located l = Locate(f.bytes);
    // A firmware without a web image passes when it has no problem; unpacking refuses such a file
    // separately.
    if (const auto& p = l.Problem()) {
        PrintReason(EscapeName(file) + ": " + webimage::Describe(*p));
        return 0;
    }
    return 1;
}

int UnpackImage(const std::string& image, const std::string& directory) {
    webimage::LoadedFile f;
    if (!Load(image, f)) return 0;
    const Located l = Locate(f.bytes);
    if (const auto& p = l.Problem()) {
        PrintReason(EscapeName(image) + ": " + webimage::Describe(*p));
        return 0;
    }
    if (!l.image) {
        PrintReason(EscapeName(image) + " is a firmware without a web image");
        return 0;
    }
    // Every name is checked before the directory is touched, so one bad name leaves nothing
    // created.
    for (const webimage::ImageEntry& e : l.image->contents.entries) {
        if (Unsafe(e.name)) {
            PrintReason(EscapeName(image) + ": the name \"" + EscapeName(e.name) +
                        "\" could leave or hide in the directory; nothing was unpacked");
            return 0;
        }
    }
    // Only an absent or empty directory is accepted; any existing content is refused rather than
    // merged.
    switch (files::StateOfDirectory(directory)) {
        case files::DirectoryState::Absent:
        case files::DirectoryState::Empty:
            break;
        case files::DirectoryState::NotEmpty:
            PrintReason(EscapeName(directory) + " is not empty");
            return 0;
        case files::DirectoryState::NotDirectory:
            PrintReason(EscapeName(directory) + " exists and is not a directory");
            return 0;
        case files::DirectoryState::Unreadable:
            PrintReason(EscapeName(directory) + ": " + files::WhyNotListable(directory));
            return 0;
    }
    // Everything is written beside the directory first: a failure halfway
    // leaves neither a partial directory nor a changed empty one.
    files::StagingDirectory staging = files::StagingDirectory::Create(directory);
    if (!staging.ok()) {
        PrintReason(EscapeName(directory) + ": " + files::WhyNotCreatable(directory));
        return 0;
    }
    // Entry offsets count from the start of the web image, so inside a firmware the image offset
    // is added: an image at 4096 with an entry at 100 reads file byte 4196.
    const uint64_t base = l.firmware ? l.fw.imageOffset : 0;
    for (const webimage::ImageEntry& e : l.image->contents.entries) {
        const auto data = std::span<const uint8_t>(f.bytes).subspan(base + e.dataOffset, e.size);
        // Each file is written with the entry's stored time converted to seconds.
        if (std::string why = staging.AddFile(e.name, data, webimage::SecondsFromCivil(e.time));
            !why.empty()) {
            PrintReason(EscapeName(directory) + files::kPathSeparator + EscapeName(e.name) + ": " + why);
            return 0;
        }
    }
    // Only this step puts the unpacked files at the directory's name; an earlier return leaves the
    // directory as it was.
    if (std::string why = staging.Commit(); !why.empty()) {
        PrintReason(EscapeName(directory) + ": " + why);
        return 0;
    }
    return 1;
}

}  // namespace ff::app
