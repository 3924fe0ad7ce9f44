#include "devlib/ext_channel.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <string>

#include "devlib/device_table.h"
#include "devlib/reach_entries.h"
#include "devlib/tcp_session.h"
#include "platform/bytes.h"
#include "platform/net.h"

namespace ff::devlib {

namespace {

// The byte kst_UpdateFs places at offset 12; its meaning is the module's.
constexpr uint8_t kUpdateFsMode = 5;

Bytes TransferHeader(uint32_t code, uint8_t a0) {
    Bytes header = NewExtRequest(code, kExtHeaderSize);
    bytes::PutU8(header, kExtOffArgs, a0);
    return header;
}

Result Command(uint32_t code, int socket, const ExtArgs& args, const RequestTiming& timing) {
    const auto request = EncodeExtRequest(code, args);
    if (!request) return Result::Invalid;
    std::array<uint8_t, kExtResponseSize> response{};
    return ExtExchange(code, socket, *request, response, timing);
}

using ExtHandler = Result (*)(uint32_t, int, const ExtArgs&, const RequestTiming&);

ExtHandler HandlerFor(uint32_t code) {
    if (code == kUploadImage) return &UploadImage;
    if (code == kDownloadImage) return &DownloadImage;
    return &Command;
}

}  // namespace

Result ExtExchange(uint32_t code, int socket, std::span<const uint8_t> request,
                   std::span<uint8_t, kExtResponseSize> response, const RequestTiming& timing) {
    SendRequest(socket, request, timing);
    return AwaitAnswer(socket, response, timing, [code](std::span<const uint8_t> got) {
        return CheckExtResponse(code, got);
    });
}

Result ExtDispatch(uint32_t code, int32_t slot, const ExtArgs& args, const RequestTiming& timing) {
    DeviceSlot* s = AttachedSlot(slot);
    if (!s) return Result::Invalid;
    ReachGuard reach(s->record);
    const auto codes = ExtCommandCodes();
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) return Result::Ok;
    // Without a session there is nothing to wait on: fail at once.
    if (!s->tcpSocket.valid()) return Result::SocketFail;
    return HandlerFor(code)(code, s->tcpSocket.get(), args, timing);
}

Result UploadImage(uint32_t code, int socket, const ExtArgs& args, const RequestTiming& timing) {
    // Only a regular file is an image: a directory or a pipe is not opened.
    std::error_code ec;
    if (args.file.empty() || !std::filesystem::is_regular_file(args.file, ec))
        return Result::OpenFileFail;
    std::ifstream in(args.file, std::ios::binary);
    if (!in) return Result::OpenFileFail;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || !in) return Result::OpenFileFail;
    // The element's length field is 32 bits wide.
    if (uint64_t(size) > std::numeric_limits<uint32_t>::max() - 16) return Result::Invalid;
    const uint32_t n = uint32_t(size);

    // The file is read before anything is sent, so a read failure leaves the
    // module untouched.
    Bytes elements;
    try {
        elements.resize(size_t(UploadElementsSize(n)));
    } catch (const std::bad_alloc&) {
        return Result::NoMemory;
    }
    if (!in.read(reinterpret_cast<char*>(elements.data() + kElementHeadSize), std::streamsize(n)))
        return Result::OpenFileFail;
    FinishUploadElements(elements, n);

    SendRequest(socket, TransferHeader(code, args.a0), timing);
    std::array<uint8_t, kExtResponseSize> response{};
    return ExtExchange(code, socket, elements, response, timing);
}

Result DownloadImage(uint32_t code, int socket, const ExtArgs& args, const RequestTiming& timing) {
    if (args.file.empty()) return Result::OpenFileFail;
    // The module's stream goes into a side file that takes the real name only
    // once the end element arrived: a broken transfer never leaves a partial
    // image under the name the caller asked for.
    const std::filesystem::path target(args.file);
    std::filesystem::path part = target;
    part += ".part";
    Result result = Result::Refused;
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) return Result::OpenFileFail;
        SendRequest(socket, TransferHeader(code, args.a0), timing);

        const int fds[] = {socket};
        const int slice = WaitSlice(timing);
        const int32_t allowed = AllowedTimeouts(timing);
        int32_t timeouts = 0;  // over the whole download, not per receive
        DownloadParser parser(code);
        std::array<uint8_t, DownloadParser::kMaxPiece> buffer{};
        auto write = [&out](std::span<const uint8_t> piece) {
            out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
        };
        while (!parser.Finished()) {
            const int w = net::WaitReadable(fds, slice);
            if (w == -2) {
                result = Result::SocketFail;
                break;
            }
            if (w < 0) {
                if (timeouts++ >= allowed) {
                    result = Result::Timeout;
                    break;
                }
                continue;
            }
            const long got = net::Receive(socket, std::span(buffer).first(parser.Wanted()));
            if (got <= 0) {
                result = Result::Refused;
                break;
            }
            parser.Feed(std::span(buffer).first(size_t(got)), write);
            if (!out) {
                result = Result::OpenFileFail;
                break;
            }
        }
        if (parser.Finished() && out) result = parser.Outcome();
        out.close();
        if (!out && result == Result::Ok) result = Result::OpenFileFail;
    }
    std::error_code ec;
    if (result == Result::Ok) {
        std::filesystem::rename(part, target, ec);
        if (ec) result = Result::OpenFileFail;
    }
    if (result != Result::Ok) std::filesystem::remove(part, ec);
    return result;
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
    const Result r = ExtDispatch(kUploadImage, slot, args, s->timing);
    return ToPublic(r);
}
