/*
 * Combines a web image file with a firmware file into an output firmware, and returns 1 on success
 * or 0 after reporting why. CombineWebImage opens the inputs and refuses a firmware argument that
 * starts with a web image signature. It then reads the whole image into memory and requires
 * ReadWebImage to find no problem. Only then does it hand both sources to CombineStreams.
 * InputSource feeds the firmware and can ask the file layer to copy ranges straight into the
 * replacement output, while MemorySource feeds the already checked image bytes. Brief failures go
 * to `sink` and detailed causes to `why`, and the output file takes its name only through Commit.
 */
#include "webimage/combiner.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/stop_signal.h"
#include "webimage/combine_core.h"
#include "webimage/file_sink.h"
#include "webimage/image_reader.h"

namespace ff::webimage {

namespace {

// The firmware source, which tries a direct file-to-file copy first. Direct copying is attempted
// only into a ReplacementSink. After the first kCopyUnsupported it is switched off for the rest of
// the run, so CopyExactly falls back to buffered reads.
class InputSource : public ByteSource {
public:
    explicit InputSource(files::InputFile& f) : file_(f) {}
    ptrdiff_t Read(std::span<uint8_t> buf) override { return file_.Read(buf); }
    ptrdiff_t CopyTo(ByteSink& sink, uint64_t count) override {
        auto* out = dynamic_cast<ReplacementSink*>(&sink);
        if (!out || !direct_) return kNoDirectCopy;
        ptrdiff_t n = files::CopyRange(file_, out->file(), count);
        // Returning kNoDirectCopy makes CopyExactly leave its direct loop and copy the remaining
        // count through Read.
        if (n == files::kCopyUnsupported) {
            direct_ = false;
            return kNoDirectCopy;
        }
        return n;
    }

private:
    files::InputFile& file_;
    bool direct_ = true;
};

// Returns 0 once the bytes run out. CombineStreams relies on this in its final one-byte probe,
// which must find nothing more.
class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> b) : rest_(b) {}
    ptrdiff_t Read(std::span<uint8_t> buf) override {
        const size_t n = std::min(buf.size(), rest_.size());
        std::copy_n(rest_.begin(), n, buf.begin());
        rest_ = rest_.subspan(n);
        return ptrdiff_t(n);
    }

private:
    std::span<const uint8_t> rest_;
};

// Names pass through EscapeName so that control bytes in a path are shown as escapes in the
// message. Ok yields an empty message.
std::string Refusal(CombineStatus s, const std::string& imageName, const std::string& fwName) {
    const std::string imageFile = EscapeName(imageName), inputFw = EscapeName(fwName);
    switch (s) {
        case CombineStatus::Ok:
            return {};
        case CombineStatus::TooShort:
            return inputFw + " is too short for a firmware file (96 bytes or less).\n";
        case CombineStatus::AlreadyCombined:
            return inputFw + " already carries a web image.\n";
        case CombineStatus::ShorterThanSections:
            return inputFw + " is shorter than the sections its header describes.\n";
        case CombineStatus::TooLarge:
            return "The combined firmware would exceed 4 GiB.\n";
        case CombineStatus::FirmwareReadFail:
            return inputFw + " read fail !\n";
        case CombineStatus::ImageReadFail:
            return imageFile + " read fail !\n";
        case CombineStatus::ImageChanged:
            return imageFile + " changed while combining !\n";
        case CombineStatus::WriteFail:
            return "Write firmware file fail.\n";
    }
    // Reached only by a value outside the enumerators.
    return "Write firmware file fail.\n";
}

}  // namespace

int CombineWebImage(const std::string& imageFile, const std::string& inputFw,
                    const std::string& outputFw, const MessageSink& sink) {
    // Detailed causes are discarded by this overload.
    return CombineWebImage(imageFile, inputFw, outputFw, sink, [](std::string_view) {});
}

int CombineWebImage(const std::string& imageFile, const std::string& inputFw,
                    const std::string& outputFw, const MessageSink& sink, const MessageSink& why) {
    // The input is open before the output is created, and the output only
    // takes its name at the end, so input and output may be the same file.
    files::InputFile firmware = files::InputFile::Open(inputFw);
    files::ReplacementFile output;
    // Each step runs only if the one before it succeeded, so the first failure decides the detail
    // reported below.
    if (firmware.ok()) output = files::ReplacementFile::Create(outputFw);
    files::InputFile image;
    if (output.ok()) image = files::InputFile::Open(imageFile);
    std::optional<uint64_t> firmwareLength = firmware.Size();
    std::optional<uint64_t> imageLength = image.Size();
    if (!image.ok() || !firmwareLength || !imageLength) {
        if (!firmware.ok())
            why(EscapeName(inputFw) + ": " + files::WhyNotReadable(inputFw));
        else if (!output.ok())
            why(EscapeName(outputFw) + ": " + files::WhyNotCreatable(outputFw));
        else
            why(EscapeName(imageFile) + ": " + files::WhyNotReadable(imageFile));
        // The caller's sink gets one generic line, whatever failed; the cause went to `why`.
        sink("Opening image file fail!\n");
        return 0;
    }

    // Swapped arguments would write the firmware into the image's place.
    std::array<uint8_t, kHdrFixedWord> head{};
    // A second handle is opened so that `firmware` stays at its start for CombineStreams, which
    // reads the header from it.
    files::InputFile firmwareHead = files::InputFile::Open(inputFw);
    // A single Read that returns fewer bytes is not treated as a signature match.
    const ptrdiff_t headLength = firmwareHead.ok() ? firmwareHead.Read(head) : -1;
    if (headLength == ptrdiff_t(head.size()) && HasImageSignature(head)) {
        why(EscapeName(inputFw) +
            " is a web image, not a firmware (are the web image and the firmware swapped?)");
        return 0;
    }
    // The image is read whole and checked before a byte is written; what is
    // combined is exactly what was checked.
    std::vector<uint8_t> imageBytes;
    imageBytes.resize(size_t(*imageLength));
    size_t got = 0;
    // Stops at end of file or on error; a short total then refuses with ImageReadFail.
    while (got < imageBytes.size()) {
        const ptrdiff_t n = image.Read(std::span<uint8_t>(imageBytes).subspan(got));
        if (n <= 0) break;
        got += size_t(n);
    }
    if (got != imageBytes.size()) {
        sink(Refusal(CombineStatus::ImageReadFail, imageFile, inputFw));
        return 0;
    }
    const ImageReading reading = ReadWebImage(imageBytes);
    if (reading.problem) {
        why(EscapeName(imageFile) + " is not a sound web image: " + Describe(*reading.problem));
        return 0;
    }

    auto buffer = std::make_unique<uint8_t[]>(kCopyBufferSize);
    InputSource firmwareSource(firmware);
    MemorySource imageSource(imageBytes);
    // Wrapping `output` in a ReplacementSink is what lets InputSource copy into its file directly.
    ReplacementSink out(output);
    CombineStatus s = CombineStreams(firmwareSource, *firmwareLength, imageSource, *imageLength,
                                     out, std::span<uint8_t>(buffer.get(), kCopyBufferSize));
    // A stop leaves an earlier output as it was: the temporary file goes with
    // `output`, and the caller reports the signal.
    if (StopRequested()) return 0;
    // Commit runs only after a full successful copy, and its failure counts as a write failure.
    if (s == CombineStatus::Ok && !output.Commit()) s = CombineStatus::WriteFail;
    if (s != CombineStatus::Ok) {
        sink(Refusal(s, imageFile, inputFw));
        return 0;
    }
    return 1;
}

}  // namespace ff::webimage
