#include "webimage/combiner.h"

#include <memory>
#include <optional>

#include "platform/files.h"
#include "webimage/combine_core.h"
#include "webimage/file_sink.h"

namespace ff::webimage {

namespace {

class InputSource : public ByteSource {
public:
    explicit InputSource(files::InputFile& f) : file_(f) {}
    ptrdiff_t Read(std::span<uint8_t> buf) override { return file_.Read(buf); }
    ptrdiff_t CopyTo(ByteSink& sink, uint64_t count) override {
        auto* out = dynamic_cast<ReplacementSink*>(&sink);
        if (!out || !direct_) return kNoDirectCopy;
        ptrdiff_t n = files::CopyRange(file_, out->file(), count);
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

std::string Refusal(CombineStatus s, const std::string& imageFile, const std::string& inputFw) {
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
    return "Write firmware file fail.\n";
}

}  // namespace

int CombineWebImage(const std::string& imageFile, const std::string& inputFw,
                    const std::string& outputFw, const MessageSink& sink) {
    // The input is open before the output is created, and the output only
    // takes its name at the end, so input and output may be the same file.
    files::InputFile firmware = files::InputFile::Open(inputFw);
    files::ReplacementFile output;
    if (firmware.ok()) output = files::ReplacementFile::Create(outputFw);
    files::InputFile image;
    if (output.ok()) image = files::InputFile::Open(imageFile);
    std::optional<uint64_t> firmwareLength = firmware.Size();
    std::optional<uint64_t> imageLength = image.Size();
    if (!image.ok() || !firmwareLength || !imageLength) {
        sink("Opening image file fail!\n");
        return 0;
    }

    auto buffer = std::make_unique<uint8_t[]>(kCopyBufferSize);
    InputSource firmwareSource(firmware), imageSource(image);
    ReplacementSink out(output);
    CombineStatus s = CombineStreams(firmwareSource, *firmwareLength, imageSource, *imageLength,
                                     out, std::span<uint8_t>(buffer.get(), kCopyBufferSize));
    if (s == CombineStatus::Ok && !output.Commit()) s = CombineStatus::WriteFail;
    if (s != CombineStatus::Ok) {
        sink(Refusal(s, imageFile, inputFw));
        return 0;
    }
    return 1;
}

}  // namespace ff::webimage
