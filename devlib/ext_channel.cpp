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

// The byte kst_UpdateFs and kst_DownloadFs place at offset 12; its meaning is
// the module's.
constexpr uint8_t kUpdateFsMode = 5;

Bytes TransferHeader(uint32_t code, uint8_t a0) {
    Bytes header = NewExtRequest(code, kExtHeaderSize);
    bytes::PutU8(header, kExtOffArgs, a0);
    return header;
}

Result Command(uint32_t code, StreamTransport& stream, const ExtArgs& args,
               const RequestTiming& timing, TransferHooks&) {
    const auto request = EncodeExtRequest(code, args);
    if (!request) return Result::Invalid;
    std::array<uint8_t, kExtResponseSize> response{};
    return ExtExchange(code, stream, *request, response, timing);
}

using ExtHandler = Result (*)(uint32_t, StreamTransport&, const ExtArgs&, const RequestTiming&,
                              TransferHooks&);

ExtHandler HandlerFor(uint32_t code) {
    if (code == kUploadImage) return &UploadImage;
    if (code == kDownloadImage) return &DownloadImage;
    return &Command;
}

void Report(const TransferHooks& hooks, int32_t phase, uint64_t done, uint64_t total) {
    if (hooks.progress) hooks.progress(hooks.context, phase, done, total);
}

// How long a send may stall before the module counts as silent: as long as
// the exchange would wait for its answer.
uint32_t SendStallMs(const RequestTiming& timing) {
    const uint64_t stall = uint64_t(WaitSlice(timing)) * (uint64_t(AllowedTimeouts(timing)) + 1);
    return uint32_t(std::min<uint64_t>(stall, INT32_MAX));
}

// Passes the waits for the upload's answer on in slices of at most a second
// and reports after each how long the module has been storing the image.
class ReportingWaits final : public StreamTransport {
public:
    static constexpr uint32_t kReportEveryMs = 1000;
    ReportingWaits(StreamTransport& inner, const TransferHooks& hooks, uint64_t budgetMs)
        : inner_(inner), hooks_(hooks), budgetMs_(budgetMs) {}
    long SendSome(std::span<const uint8_t> bytes) override { return inner_.SendSome(bytes); }
    Readiness WaitWritable(uint32_t timeoutMs) override { return inner_.WaitWritable(timeoutMs); }
    Readiness WaitReadable(uint32_t timeoutMs) override {
        uint32_t left = timeoutMs;
        for (;;) {
            const uint32_t slice = std::min(left, kReportEveryMs);
            const Readiness r = inner_.WaitReadable(slice);
            if (r != Readiness::TimeOver) return r;
            waitedMs_ += slice;
            left -= slice;
            Report(hooks_, KST_PROGRESS_WAITING, std::min(waitedMs_, budgetMs_), budgetMs_);
            if (left == 0) return Readiness::TimeOver;
        }
    }
    long Receive(std::span<uint8_t> buffer) override { return inner_.Receive(buffer); }
    Clock& clock() override { return inner_.clock(); }

private:
    StreamTransport& inner_;
    const TransferHooks& hooks_;
    uint64_t budgetMs_;
    uint64_t waitedMs_ = 0;
};

// Feeds the download's stream to its parser and the file data into `out`.
class DownloadReader final : public AnswerReader {
public:
    DownloadReader(uint32_t code, files::ReplacementFile& out, const TransferHooks& hooks)
        : parser_(code), out_(out), hooks_(hooks), buffer_(DownloadParser::kMaxPiece) {}
    std::span<uint8_t> NextBuffer() override { return std::span(buffer_).first(parser_.Wanted()); }
    std::optional<Result> Took(std::span<const uint8_t> got) override {
        parser_.Feed(got, [this](std::span<const uint8_t> piece) {
            if (written_) written_ = out_.Write(piece);
            received_ += piece.size();
        });
        if (!written_) return Result::OpenFileFail;
        if (received_ != reported_ || parser_.Finished()) {
            reported_ = received_;
            Report(hooks_, KST_PROGRESS_RECEIVING, received_, parser_.Announced());
        }
        if (parser_.Finished()) return parser_.Outcome();
        return std::nullopt;
    }
    // Every byte belongs to the stream: what does not fit it ends the parser.
    bool Progressed() const override { return true; }

private:
    DownloadParser parser_;
    files::ReplacementFile& out_;
    const TransferHooks& hooks_;
    std::vector<uint8_t> buffer_;
    uint64_t received_ = 0, reported_ = 0;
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
                     const RequestTiming& timing, TransferHooks& hooks) {
    const auto codes = ExtCommandCodes();
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) return Result::Ok;
    return HandlerFor(code)(code, stream, args, timing, hooks);
}

Result RunExtCommand(uint32_t code, StreamTransport& stream, const ExtArgs& args,
                     const RequestTiming& timing) {
    TransferHooks hooks;
    return RunExtCommand(code, stream, args, timing, hooks);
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
    TransferHooks hooks{s->progress, s->progressContext};
    const Result result = RunExtCommand(code, stream, args, timing, hooks);
    // Whatever follows on a connection left inside an element would be taken
    // for image data, and a stop leaves a request half sent or its answer
    // unread: only a new login may use this module again.
    if (hooks.closeSession || result == Result::UserBreak) TcpClose(s->tcpSocket);
    return result;
}

Result UploadImage(uint32_t code, StreamTransport& stream, const ExtArgs& args,
                   const RequestTiming& timing, TransferHooks& hooks) {
    // Only a regular file is an image: a directory or a pipe is not opened.
    if (args.file.empty()) return Result::OpenFileFail;
    files::InputFile in = files::InputFile::Open(args.file);
    if (!in.ok()) return Result::OpenFileFail;
    const std::optional<uint64_t> size = in.Size();
    if (!size) return Result::OpenFileFail;
    // The element's length field is 32 bits wide.
    if (*size > std::numeric_limits<uint32_t>::max() - 16) return Result::Invalid;
    const uint32_t n = uint32_t(*size);

    // The image goes out in pieces read one after the other, so memory does
    // not grow with it. The first piece is read before anything is sent: an
    // unreadable file leaves the module untouched.
    Bytes piece;
    try {
        piece.resize(kUploadPiece);
    } catch (const std::bad_alloc&) {
        return Result::NoMemory;
    }
    // The element head goes in front of the first data, padding and the end
    // element behind the last: the bytes on the wire are those of one element.
    Bytes tail(ElementPadding(n) + 12, 0);
    bytes::PutU8(tail, ElementPadding(n) + kElementOffType, kElementEnd);
    bytes::PutU8(piece, kElementOffType, kElementData);
    bytes::PutBe32(piece, kElementOffLength, n);
    size_t fill = kElementHeadSize;
    uint64_t left = n;
    // Header, data and answer share one budget: a module that stops reading
    // costs the exchange's waits once, not once for the send and again for
    // the answer.
    ExchangeBudget budget(stream.clock(), timing);
    bool moving = true;  // false once the module stopped taking bytes
    bool headerSent = false;
    bool stopped = false;
    auto send = [&] {
        if (!headerSent) {
            headerSent = true;
            if (SendRequest(stream, TransferHeader(code, args.a0), budget) == Result::UserBreak) {
                stopped = true;
                moving = false;
                return;
            }
        }
        if (moving) {
            const Result sent = SendWithin(stream, std::span(piece).first(fill), budget);
            stopped = sent == Result::UserBreak;
            moving = sent == Result::Ok;
        }
        fill = 0;
        Report(hooks, KST_PROGRESS_SENDING, n - left, n);
    };
    // A short read or a file that changed its length: whatever went out is
    // no image, and the module must not be told it ended.
    auto broken = [&] {
        hooks.closeSession = headerSent;
        return Result::OpenFileFail;
    };
    while (left > 0 && moving) {
        if (fill == piece.size()) send();
        if (!moving) break;
        const size_t want = size_t(std::min<uint64_t>(left, piece.size() - fill));
        const ptrdiff_t got = in.Read(std::span(piece).subspan(fill, want));
        if (got <= 0) return broken();
        fill += size_t(got);
        left -= uint64_t(got);
    }
    if (moving) {
        uint8_t probe = 0;
        if (in.Read(std::span(&probe, 1)) != 0 || in.Size() != size) return broken();
        if (piece.size() - fill < tail.size()) send();
        if (moving) {
            std::copy(tail.begin(), tail.end(), piece.begin() + ptrdiff_t(fill));
            fill += tail.size();
            send();
        }
    }
    if (stopped) return Result::UserBreak;
    std::array<uint8_t, kExtResponseSize> response{};
    ReportingWaits waits(stream, hooks, SendStallMs(timing));
    StreamTransport& answerFrom = hooks.progress ? static_cast<StreamTransport&>(waits) : stream;
    return AwaitFrame(
        answerFrom, response, timing,
        [code](std::span<const uint8_t> got) { return CheckExtResponse(code, got); }, budget);
}

Result DownloadImage(uint32_t code, StreamTransport& stream, const ExtArgs& args,
                     const RequestTiming& timing, TransferHooks& hooks) {
    if (args.file.empty()) return Result::OpenFileFail;
    // The module's stream goes into a replacement file that takes the real
    // name only once the end element arrived: a broken transfer never leaves a
    // partial image under the name the caller asked for.
    files::ReplacementFile out = files::ReplacementFile::Create(args.file);
    if (!out.ok()) return Result::OpenFileFail;
    ExchangeBudget budget(stream.clock(), timing);
    if (SendRequest(stream, TransferHeader(code, args.a0), budget) == Result::UserBreak)
        return Result::UserBreak;
    DownloadReader reader(code, out, hooks);
    const Result result = AwaitAnswer(stream, timing, reader, budget);
    if (result != Result::Ok) return result;
    return out.Commit() ? Result::Ok : Result::OpenFileFail;
}

Result UploadImage(uint32_t code, StreamTransport& stream, const ExtArgs& args,
                   const RequestTiming& timing) {
    TransferHooks hooks;
    return UploadImage(code, stream, args, timing, hooks);
}

Result DownloadImage(uint32_t code, StreamTransport& stream, const ExtArgs& args,
                     const RequestTiming& timing) {
    TransferHooks hooks;
    return DownloadImage(code, stream, args, timing, hooks);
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

extern "C" int32_t kst_DownloadFs(int32_t slot, const char* imageFile) {
    DeviceSlot* s = AttachedSlot(slot);
    if (!imageFile || !s) return KST_INVALID_PARAMETER;
    if (!s->tcpSocket.valid()) return KST_NOT_LOGGED_IN;
    ExtArgs args;
    args.a0 = kUpdateFsMode;  // the same mode the upload names
    args.file = imageFile;
    return ToPublic(ExtDispatch(kDownloadImage, slot, args, s->timing));
}

extern "C" int32_t kst_SetProgressCallback(int32_t slot, kst_ProgressCallback callback,
                                           void* context) {
    DeviceSlot* s = AttachedSlot(slot);
    if (!s) return KST_INVALID_PARAMETER;
    s->progress = callback;
    s->progressContext = callback ? context : nullptr;
    return KST_OK;
}
