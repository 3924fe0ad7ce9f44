#include "devlib/ext_channel.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "devlib/device_table.h"
#include "devlib/reach_entries.h"
#include "devlib/tcp_exchange.h"
#include "platform/bytes.h"
#include "platform/files.h"

namespace ff::devlib {

namespace {

// The byte kst_UpdateFs places at offset 12; its meaning is the module's.
constexpr uint8_t kUpdateFsMode = 5;

Bytes TransferHeader(uint32_t code, uint8_t a0) {
    Bytes header = NewExtRequest(code, kExtHeaderSize);
    bytes::PutU8(header, kExtOffArgs, a0);
    return header;
}

Result Command(uint32_t code, StreamTransport& stream, const ExtArgs& args,
               const RequestTiming& timing) {
    const auto request = EncodeExtRequest(code, args);
    if (!request) return Result::Invalid;
    std::array<uint8_t, kExtResponseSize> response{};
    return ExtExchange(code, stream, *request, response, timing);
}

using ExtHandler = Result (*)(uint32_t, StreamTransport&, const ExtArgs&, const RequestTiming&);

ExtHandler HandlerFor(uint32_t code) {
    if (code == kUploadImage) return &UploadImage;
    if (code == kDownloadImage) return &DownloadImage;
    return &Command;
}

// Reads the whole file into `into`; false on any read failure or a file that
// ends early.
bool ReadAll(files::InputFile& in, std::span<uint8_t> into) {
    while (!into.empty()) {
        const ptrdiff_t n = in.Read(into);
        if (n <= 0) return false;
        into = into.subspan(size_t(n));
    }
    return true;
}

// Feeds the download's stream to its parser and the file data into `out`.
class DownloadReader final : public AnswerReader {
public:
    DownloadReader(uint32_t code, files::ReplacementFile& out) : parser_(code), out_(out) {}
    std::span<uint8_t> NextBuffer() override { return std::span(buffer_).first(parser_.Wanted()); }
    std::optional<Result> Took(std::span<const uint8_t> got) override {
        parser_.Feed(got, [this](std::span<const uint8_t> piece) {
            if (written_) written_ = out_.Write(piece);
        });
        if (!written_) return Result::OpenFileFail;
        if (parser_.Finished()) return parser_.Outcome();
        return std::nullopt;
    }
    // Every byte belongs to the stream: what does not fit it ends the parser.
    bool Progressed() const override { return true; }

private:
    DownloadParser parser_;
    files::ReplacementFile& out_;
    std::array<uint8_t, DownloadParser::kMaxPiece> buffer_{};
    bool written_ = true;
};

}  // namespace

Result ExtExchange(uint32_t code, StreamTransport& stream, std::span<const uint8_t> request,
                   std::span<uint8_t, kExtResponseSize> response, const RequestTiming& timing,
                   ExchangeBudget& budget) {
    if (SendRequest(stream, request, budget) == Result::UserBreak) return Result::UserBreak;
    return AwaitFrame(
        stream, response, timing,
        [code](std::span<const uint8_t> got) { return CheckExtResponse(code, got); }, budget);
}

Result ExtExchange(uint32_t code, StreamTransport& stream, std::span<const uint8_t> request,
                   std::span<uint8_t, kExtResponseSize> response, const RequestTiming& timing) {
    ExchangeBudget budget(stream.clock(), timing);
    return ExtExchange(code, stream, request, response, timing, budget);
}

Result RunExtCommand(uint32_t code, StreamTransport& stream, const ExtArgs& args,
                     const RequestTiming& timing) {
    const auto codes = ExtCommandCodes();
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) return Result::Ok;
    return HandlerFor(code)(code, stream, args, timing);
}

Result ExtDispatch(uint32_t code, int32_t slot, const ExtArgs& args, const RequestTiming& timing) {
    DeviceSlot* s = AttachedSlot(slot);
    if (!s) return Result::Invalid;
    ReachGuard reach(s->record);
    const auto codes = ExtCommandCodes();
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) return Result::Ok;
    // Without a session there is nothing to wait on: fail at once.
    if (!s->tcpSocket.valid()) return Result::SocketFail;
    SocketStream stream(s->tcpSocket.get());
    const Result r = RunExtCommand(code, stream, args, timing);
    // A stop leaves a request half sent or its answer unread: the session
    // cannot carry another exchange.
    if (r == Result::UserBreak) TcpClose(s->tcpSocket);
    return r;
}

Result UploadImage(uint32_t code, StreamTransport& stream, const ExtArgs& args,
                   const RequestTiming& timing) {
    // Only a regular file is an image: a directory or a pipe is not opened.
    if (args.file.empty()) return Result::OpenFileFail;
    files::InputFile in = files::InputFile::Open(args.file);
    if (!in.ok()) return Result::OpenFileFail;
    const std::optional<uint64_t> size = in.Size();
    if (!size) return Result::OpenFileFail;
    // The element's length field is 32 bits wide.
    if (*size > std::numeric_limits<uint32_t>::max() - 16) return Result::Invalid;
    const uint32_t n = uint32_t(*size);

    // The file is read before anything is sent, so a read failure leaves the
    // module untouched.
    Bytes elements;
    try {
        elements.resize(size_t(UploadElementsSize(n)));
    } catch (const std::bad_alloc&) {
        return Result::NoMemory;
    }
    if (!ReadAll(in, std::span(elements).subspan(kElementHeadSize, n))) return Result::OpenFileFail;
    FinishUploadElements(elements, n);

    // Header, data and answer share one budget: a module that stops reading
    // costs the exchange's waits once, not once for the send and again for
    // the answer.
    ExchangeBudget budget(stream.clock(), timing);
    if (SendRequest(stream, TransferHeader(code, args.a0), budget) == Result::UserBreak)
        return Result::UserBreak;
    std::array<uint8_t, kExtResponseSize> response{};
    return ExtExchange(code, stream, elements, response, timing, budget);
}

Result DownloadImage(uint32_t code, StreamTransport& stream, const ExtArgs& args,
                     const RequestTiming& timing) {
    if (args.file.empty()) return Result::OpenFileFail;
    // The module's stream goes into a replacement file that takes the real
    // name only once the end element arrived: a broken transfer never leaves a
    // partial image under the name the caller asked for.
    files::ReplacementFile out = files::ReplacementFile::Create(args.file);
    if (!out.ok()) return Result::OpenFileFail;
    ExchangeBudget budget(stream.clock(), timing);
    if (SendRequest(stream, TransferHeader(code, args.a0), budget) == Result::UserBreak)
        return Result::UserBreak;
    DownloadReader reader(code, out);
    const Result result = AwaitAnswer(stream, timing, reader, budget);
    if (result != Result::Ok) return result;
    return out.Commit() ? Result::Ok : Result::OpenFileFail;
}

}  // namespace ff::devlib

using namespace ff::devlib;

extern "C" int32_t kst_UpdateFs(int32_t slot, const char* imageFile) {
    DeviceSlot* s = AttachedSlot(slot);
    if (!imageFile || !s) return KST_INVALID_PARAMETER;
    if (!s->tcpSocket.valid()) return KST_NOT_LOGGED_IN;
    ExtArgs args;
    args.a0 = kUpdateFsMode;
    args.file = imageFile;
    return ToPublic(ExtDispatch(kUploadImage, slot, args, s->timing));
}
