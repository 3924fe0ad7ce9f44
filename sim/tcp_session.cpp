/*
 * Turns the byte stream of one TCP connection into requests and answers for a simulated module,
 * reading from and writing to the shared ModuleState (name, text, records, table, image and
 * filesystem summary). Feed buffers incoming bytes and repeatedly calls Step, which cuts one frame
 * and routes it to HandleFrame for short frames or HandleExtended for frames with the extended
 * mark. An upload header instead installs an ElementParser that consumes the element stream
 * directly until FinishUpload checks and keeps the image. Every answer passes through Answer,
 * which applies the configured TCP fault. FinishUpload fixes that fault decision in decided_
 * beforehand, so the kept image matches what the host is told.
 */
#include "sim/tcp_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/bytes.h"
#include "platform/md5.h"
#include "sim/image_check.h"
#include "sim/image_store.h"
#include "sim/text_pad.h"

namespace ff::sim {

using namespace ff::bytes;

namespace {

// Payload offsets (frame offset - 4) of the read and protected commands.
constexpr size_t kTextKeyLimit = 15;  // record, table and name/text commands hash 15 key characters
constexpr size_t kRecordSize = 164;
constexpr size_t kRecordTextOff = 24;
constexpr size_t kTableEntries = 16;
constexpr size_t kTableEntrySize = 20;
constexpr size_t kTableTextsOff = 320;  // in the stored 576-byte table
constexpr size_t kTableSize = 576;

// Zero-padded to eight hex digits, so code 0x57 is logged as "0x00000057".
std::string CodeText(uint32_t code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", code);
    return buf;
}

// Stops at the first zero byte, at the end of the field or after maxChars characters, whichever
// comes first; a 16-byte field with no zero and maxChars 15 yields 15 characters.
std::string FieldText(std::span<const uint8_t> field, size_t maxChars) {
    std::string s;
    for (size_t i = 0; i < field.size() && i < maxChars && field[i] != 0; ++i) s += char(field[i]);
    return s;
}

// Picks the credential variant: product codes whose upper three bytes match this value take the
// password as sent, and every other code takes a digest keyed by the challenge. The low byte may
// vary within the family.
bool PlainCredentialModule(uint32_t productCode) {
    return (productCode & 0xFFFFFF00u) == 0x80004000u;
}

// Caps the logged dump at kLogHexLimit bytes and marks the cut, so an image-sized frame does not
// flood the log.
void LogHex(JsonLine& line, std::span<const uint8_t> frame) {
    line.HexBytes("hex", frame.first(std::min(frame.size(), kLogHexLimit)));
    if (frame.size() > kLogHexLimit) line.Bool("hexTruncated", true);
}

}  // namespace

TcpSession::TcpSession(ModuleState& state, Challenge challenge, ChallengeSource next)
    : state_(state), challenge_(challenge), nextChallenge_(std::move(next)) {}

// Adds a pre-incremented counter to the challenge's first little-endian word, so each read answer
// in a session carries a new nonce: the first call gives that word plus 1, the second plus 2,
// wrapping as unsigned 32-bit.
std::array<uint8_t, 4> TcpSession::NextNonce() {
    std::array<uint8_t, 4> n{};
    PutLe32(n, 0, GetLe32(challenge_, 0) + ++nonceCounter_);
    return n;
}

// Consumes as many whole frames as the output budget allows and returns their answers, log lines
// and close request. Unconsumed bytes stay in pending_ for the next call, and held_ tells the
// caller that frames remain and can be taken by calling again with no new bytes.
TcpOutput TcpSession::Feed(std::span<const uint8_t> bytes, size_t outputBudget) {
    TcpOutput out;
    size_t counted = 0;  // chunks already added to outputBytes
    size_t outputBytes = 0;
    // Sums only the chunks added since the last check, so repeated checks in the loop do not
    // re-add earlier sizes; the budget stops new frames but never cuts a frame already answered.
    auto overBudget = [&] {
        for (; counted < out.chunks.size(); ++counted)
            outputBytes += out.chunks[counted].bytes.size();
        return outputBytes >= outputBudget;
    };
    // Image data goes straight to the element parser; only frame heads are buffered.
    if (upload_ && pending_.empty()) {
        const size_t used = upload_->Feed(bytes);
        bytes = bytes.subspan(used);
        // An over-limit upload is refused once, at the moment the lengths exceed the limit; the
        // later call when the stream ends sees uploadAnswered_ and only logs.
        if (upload_->OverLimit() && !uploadAnswered_) FinishUpload(out);
        if (upload_->Done()) {
            FinishUpload(out);
            upload_.reset();
        }
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    size_t pos = 0;
    // Cleared on every call and set again only when the budget stops the loop, so a call that
    // drains everything reports no held frames.
    held_ = false;
    // Nothing after a closing answer is processed; the rest of the buffer is dropped at the end.
    while (pos < pending_.size() && !out.close) {
        if (overBudget()) {
            held_ = true;
            break;
        }
        const auto rest = std::span<const uint8_t>(pending_).subspan(pos);
        // An upload started by a header earlier in this same buffer; if the parser is not yet
        // done, the loop waits for more input.
        if (upload_) {
            pos += upload_->Feed(rest);
            if (upload_->OverLimit() && !uploadAnswered_) FinishUpload(out);
            if (!upload_->Done()) break;
            FinishUpload(out);
            upload_.reset();
            continue;
        }
        const size_t used = Step(rest, out);
        // Zero means an incomplete frame: its bytes stay buffered until more arrive.
        if (used == 0) break;
        pos += used;
    }
    // The consumed prefix is erased once per call rather than once per frame.
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(pos));
    if (out.close) pending_.clear();
    return out;
}

// Returns the bytes consumed, or 0 while the frame is incomplete. The size is the head plus the
// big-endian 16-bit count, so a count of 16 means kTcpHeadSize + 16 bytes must be present.
size_t TcpSession::Step(std::span<const uint8_t> in, TcpOutput& out) {
    if (in.size() < kTcpHeadSize) return 0;
    const size_t frameSize = kTcpHeadSize + GetBe16(in, kTcpOffCount);
    // ExtCode needs the whole extended head, so an extended frame waits for it even when its count
    // is still being read.
    if (in[0] == kExtMark && frameSize >= kExtHeadSize) {
        if (in.size() < kExtHeadSize) return 0;
        // Only the header itself is consumed, whatever its count says; lengthOk records whether
        // the count described just the header.
        if (ExtCode(in) == kExtUpload) {
            // The upload's header counts only itself; the elements follow it.
            JsonLine line(state_.describe);
            line.Str("event", "ext").Num("code", kExtUpload).Str("codeHex", CodeText(kExtUpload));
            line.Num("length", GetBe16(in, kTcpOffCount))
                .Bool("lengthOk", frameSize == kExtHeadSize);
            line.Num("arg", in[kExtOffArg]);
            LogHex(line, in.first(kExtHeadSize));
            // Before a login the elements are only walked to find the next
            // frame: a data limit of 0 keeps none of their bytes.
            upload_ = std::make_unique<ElementParser>(loggedIn_ ? state_.maxUpload : 0);
            uploadAnswered_ = false;
            uploadArg_ = in[kExtOffArg];
            if (!loggedIn_) {
                // Refused at once; the elements are still taken in and dropped.
                line.Str("refused", "not logged in");
                uploadAnswered_ = true;
                // The second response, for the code with bit 16 flipped, is sent only under the
                // late-other fault.
                const auto r = ExtResponse(kExtUpload, kTcpRefused);
                const auto late = ExtResponse(kExtUpload ^ 0x00010000u, kTcpAccepted);
                Answer(kExtUpload, {r.begin(), r.end()}, {late.begin(), late.end()}, out, line);
            }
            out.log.push_back(line);
            return kExtHeadSize;
        }
    }
    if (in.size() < frameSize) return 0;
    const auto frame = in.first(frameSize);
    // A marked frame too short to hold an extended head still reaches HandleExtended, which
    // answers it as invalid.
    if (frame[0] == kExtMark)
        HandleExtended(frame, out);
    else
        HandleFrame(frame, out);
    return frameSize;
}

// Sends the real answer unless a configured fault strikes it. NeverAnswer sends nothing, Close
// closes with no answer, Cut sends half and closes (a 584-byte answer becomes 292), LateOther
// sends the other code's answer first and the real one kLateAnswerGapMs later, and Status
// overwrites the status byte.
void TcpSession::Answer(uint32_t faultCode, std::vector<uint8_t> real, std::vector<uint8_t> late,
                        TcpOutput& out, JsonLine& line) {
    const TcpFaults& f = state_.faults;
    // A decision made in advance by FinishUpload is used once and then cleared, so it never leaks
    // into a later answer.
    const bool strikes = decided_ ? *decided_ : FaultStrikes(state_, faultCode);
    decided_.reset();
    if (!real.empty() && strikes) {
        switch (f.mode) {
            case TcpFaultMode::None:
                break;
            case TcpFaultMode::NeverAnswer:
                line.Str("fault", "never-answer");
                return;
            case TcpFaultMode::Close:
                line.Str("fault", "close");
                out.close = true;
                return;
            case TcpFaultMode::Cut:
                // A module that dies in the middle of a long answer.
                line.Str("fault", "cut");
                real.resize(real.size() / 2);
                out.chunks.push_back({std::move(real), 0});
                out.close = true;
                return;
            case TcpFaultMode::LateOther:
                line.Str("fault", "late-other");
                out.chunks.push_back({std::move(late), 0});
                // Read before real is moved into the chunk.
                line.Num("answer", real[kTcpOffStatus]);
                out.chunks.push_back({std::move(real), kLateAnswerGapMs});
                return;
            case TcpFaultMode::Status:
                line.Str("fault", "status");
                real[kTcpOffStatus] = f.status;
                // A refused transfer carries no elements behind its response.
                if (real[0] == kExtMark && f.status != kTcpAccepted) real.resize(kExtResponseSize);
                break;
        }
    }
    if (real.empty()) return;
    line.Num("answer", real[kTcpOffStatus]);
    out.chunks.push_back({std::move(real), 0});
}

// Checks run in this order: unknown code is invalid, a wrong payload length is a length error, the
// challenge and credential commands work before login, and every other command is refused until
// login succeeds. The other code (bit 7 flipped) is only used for the late-other fault.
void TcpSession::HandleFrame(std::span<const uint8_t> frame, TcpOutput& out) {
    const uint8_t code = frame[kTcpOffCode];
    const auto payload = frame.subspan(kTcpHeadSize);
    JsonLine line(state_.describe);
    line.Str("event", "tcp").Num("code", code).Num("flag", frame[kTcpOffStatus]);
    line.Num("length", int64_t(payload.size()));
    LogHex(line, frame);
    const uint8_t other = uint8_t(code ^ 0x80);
    auto reply = [&](uint8_t status, std::span<const uint8_t> data = {}) {
        Answer(code, TcpResponse(code, status, data), TcpResponse(other, kTcpAccepted), out, line);
        out.log.push_back(line);
    };

    const auto expected = TcpPayloadLength(code, payload);
    if (!expected) {
        line.Bool("known", false);
        return reply(kTcpInvalid);
    }
    line.Num("expectedLength", int64_t(*expected)).Bool("lengthOk", *expected == payload.size());
    if (*expected != payload.size()) return reply(kTcpLengthError);

    // Arms exactly one credential attempt.
    if (code == kTcpGetChallenge) {
        challengeSent_ = true;
        return reply(kTcpAccepted, challenge_);
    }
    if (code == kTcpSendCredential) {
        const bool plain = PlainCredentialModule(state_.identity.productCode);
        // Zero-initialised and filled with at most size - 1 password bytes, so in the plain
        // variant the last byte stays zero and a longer password is cut short.
        std::array<uint8_t, kCredentialSize> want{};
        const auto& pw = state_.password;
        if (plain) {
            std::copy_n(pw.begin(), std::min(pw.size(), want.size() - 1), want.begin());
        } else {
            want = Md5({reinterpret_cast<const uint8_t*>(pw.data()), pw.size()}, challenge_);
        }
        const bool ok = challengeSent_ && std::equal(want.begin(), want.end(), payload.begin());
        line.Str("variant", plain ? "plain" : "digest")
            .Bool("challengeSent", challengeSent_)
            .Bool("ok", ok);
        // Assigned either way, so a failed attempt also logs out a session that was logged in.
        loggedIn_ = ok;
        // One attempt per challenge, so each guess costs a round trip.
        challengeSent_ = false;
        if (!ok) {
            out.loginFailed = true;
            // A failure draws a new challenge, or without a source bumps its first word, so the
            // digest for the old challenge is no longer accepted.
            if (nextChallenge_) {
                challenge_ = nextChallenge_();
            } else {
                PutLe32(challenge_, 0, GetLe32(challenge_, 0) + 1);
            }
        }
        return reply(ok ? kTcpAccepted : kTcpRefused);
    }
    if (!loggedIn_) {
        line.Str("refused", "not logged in");
        return reply(kTcpRefused);
    }
    Decode(code, payload, line);
    // The three read commands answer with data; an empty result, such as a record index past the
    // stored records, is answered as invalid.
    if (code == 0x61 || code == 0x72 || code == 0x74) {
        const auto data = ReadResponse(code, payload, line);
        if (data.empty()) return reply(kTcpInvalid);
        return reply(kTcpAccepted, data);
    }
    reply(kTcpAccepted);
}

// Logs the fields of a request, and for the write commands stores them in state_. For 0x0A and
// 0x11 the text is revealed with a pad keyed by the nonce at offset 0. The big-endian copy at 20
// is checked against that nonce, and the digest at 24 is checked over the text keyed by bytes 20
// to 23.
void TcpSession::Decode(uint8_t code, std::span<const uint8_t> p, JsonLine& line) {
    switch (code) {
        case 0x0A:
        case 0x11: {
            const auto pad = TextPad(state_.key, p.subspan(0, 4));
            const std::string text = RevealText(p.subspan(4, 16), pad);
            line.Str("text", text)
                .Num("nonce", GetLe32(p, 0))
                .Bool("nonceCopyOk", GetBe32(p, 20) == GetLe32(p, 0));
            const auto digest =
                Md5({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, p.subspan(20, 4));
            line.Bool("digestOk", std::equal(digest.begin(), digest.end(), p.begin() + 24));
            if (code == 0x11) line.Str("plainText", FieldText(p.subspan(24, 16), 16));
            break;
        }
        case 0x1F:
            line.Num("value", GetBe32(p, 0))
                .Num("byte", p[4])
                .Num("count", p[5])
                .Bool("countOk", p[5] <= 16);
            break;
        case 0x60: {
            // The name is taken as sent, up to 15 characters; only the text is revealed with the
            // pad.
            const auto pad = TextPad(state_.key, p.subspan(0, 4), kTextKeyLimit);
            state_.name = FieldText(p.subspan(4, 16), 15);
            state_.text = RevealText(p.subspan(20, 16), pad);
            line.Str("name", state_.name).Str("text", state_.text);
            break;
        }
        // The 164-byte record starts at payload offset 8. Its text is revealed, re-encoded with a
        // default Pad and written back, so ReadResponse can protect it afresh with each read's own
        // nonce. Bytes 58 and 59 are zeroed, and the vector grows with zero records up to the
        // one-byte index, so there are at most 256 records.
        case 0x71: {
            const size_t index = p[0];
            const auto pad = TextPad(state_.key, p.subspan(4, 4), kTextKeyLimit);
            std::vector<uint8_t> record(p.begin() + 8, p.begin() + 8 + kRecordSize);
            const std::string text =
                RevealText(std::span<const uint8_t>(record).subspan(kRecordTextOff, 16), pad);
            const auto clear = ProtectText(text, Pad{}, 15);
            std::copy(clear.begin(), clear.end(), record.begin() + kRecordTextOff);
            record[58] = record[59] = 0;
            if (state_.records.size() <= index)
                state_.records.resize(index + 1, std::vector<uint8_t>(kRecordSize, 0));
            state_.records[index] = std::move(record);
            line.Num("index", int64_t(index)).Str("text", text);
            break;
        }
        case 0x73: {
            // The count is capped at 16, and the table is reset to 576 zero bytes so entries left
            // by a longer earlier write disappear. Entry i moves from payload 8 + 20i to table
            // 20i, and its text from 328 + 16i to 320 + 16i; for i = 15 the text fills 560 to 575,
            // ending exactly at 576.
            const size_t n = std::min<size_t>(p[0], kTableEntries);
            const auto pad = TextPad(state_.key, p.subspan(4, 4), kTextKeyLimit);
            state_.table.assign(kTableSize, 0);
            std::string texts = "[";
            for (size_t i = 0; i < n; ++i) {
                std::copy_n(p.begin() + 8 + kTableEntrySize * i, kTableEntrySize,
                            state_.table.begin() + std::ptrdiff_t(kTableEntrySize * i));
                const std::string t = RevealText(p.subspan(328 + 16 * i, 16), pad);
                // At most 15 characters, so every 16-byte text slot keeps a zero terminator for
                // FieldText.
                std::copy_n(t.begin(), std::min<size_t>(t.size(), 15),
                            state_.table.begin() + std::ptrdiff_t(kTableTextsOff + 16 * i));
                texts += (i ? "," : "") + JsonQuote(t);
            }
            state_.tableCount = uint8_t(n);
            line.Num("count", p[0]).Raw("texts", texts + "]");
            break;
        }
        default:
            break;
    }
}

// Each read draws a new nonce, even one that ends as invalid, and protects texts with a pad keyed
// by it. 0x61 gives 36 bytes: nonce, name at 4 and text at 20. 0x72 gives 172 = 8 + 164 with the
// index at 0 and the record count capped at 255 at 2. 0x74 gives 584 = 8 + 576.
std::vector<uint8_t> TcpSession::ReadResponse(uint8_t code, std::span<const uint8_t> p,
                                              JsonLine& line) {
    const auto nonce = NextNonce();
    const auto pad = TextPad(state_.key, nonce, kTextKeyLimit);
    std::vector<uint8_t> r;
    if (code == 0x61) {
        r.assign(36, 0);
        std::copy(nonce.begin(), nonce.end(), r.begin());
        std::copy_n(state_.name.begin(), std::min<size_t>(state_.name.size(), 15), r.begin() + 4);
        const auto t = ProtectText(state_.text, pad, 15);
        std::copy(t.begin(), t.end(), r.begin() + 20);
    } else if (code == 0x72) {
        const size_t index = p[0];
        line.Num("index", int64_t(index)).Num("records", int64_t(state_.records.size()));
        if (index >= state_.records.size()) return {};
        r.assign(172, 0);
        r[0] = uint8_t(index);
        r[2] = uint8_t(std::min<size_t>(state_.records.size(), 255));
        std::copy(nonce.begin(), nonce.end(), r.begin() + 4);
        const auto& record = state_.records[index];
        std::copy(record.begin(), record.end(), r.begin() + 8);
        const std::string text =
            FieldText(std::span<const uint8_t>(record).subspan(kRecordTextOff, 16), 15);
        const auto t = ProtectText(text, pad, 15);
        std::copy(t.begin(), t.end(), r.begin() + 8 + kRecordTextOff);
        r[8 + 58] = r[8 + 59] = 0;
    } else if (code == 0x74) {
        r.assign(584, 0);
        const size_t n = std::min<size_t>(state_.tableCount, kTableEntries);
        r[0] = uint8_t(n);
        std::copy(nonce.begin(), nonce.end(), r.begin() + 4);
        for (size_t i = 0; i < n; ++i) {
            std::copy_n(state_.table.begin() + std::ptrdiff_t(kTableEntrySize * i), kTableEntrySize,
                        r.begin() + std::ptrdiff_t(8 + kTableEntrySize * i));
            const std::string text = FieldText(
                std::span<const uint8_t>(state_.table).subspan(kTableTextsOff + 16 * i, 16), 15);
            const auto t = ProtectText(text, pad, 15);
            std::copy(t.begin(), t.end(), r.begin() + std::ptrdiff_t(328 + 16 * i));
        }
        line.Num("count", int64_t(n));
    }
    return r;
}

// Follows the same order as HandleFrame, except that no extended command works before login. The
// logged expectedLength subtracts the short head, so it compares with the frame's count field.
void TcpSession::HandleExtended(std::span<const uint8_t> frame, TcpOutput& out) {
    JsonLine line(state_.describe);
    line.Str("event", "ext").Num("length", GetBe16(frame, kTcpOffCount));
    LogHex(line, frame);
    if (frame.size() < kExtHeadSize) {
        line.Bool("lengthOk", false);
        const auto r = ExtResponse(0, kTcpInvalid);
        Answer(0x57, {r.begin(), r.end()}, {}, out, line);
        out.log.push_back(line);
        return;
    }
    const uint32_t code = ExtCode(frame);
    line.Num("code", code).Str("codeHex", CodeText(code)).Num("arg", frame[kExtOffArg]);
    auto reply = [&](uint8_t status, std::span<const uint8_t> tail = {}) {
        const auto head = ExtResponse(code, status);
        std::vector<uint8_t> real(head.begin(), head.end());
        real.insert(real.end(), tail.begin(), tail.end());
        const auto late = ExtResponse(code ^ 0x00010000u, kTcpAccepted);
        Answer(code, std::move(real), {late.begin(), late.end()}, out, line);
        out.log.push_back(line);
    };
    const auto expected = ExtRequestLength(code);
    if (!expected) {
        line.Bool("known", false);
        return reply(kTcpInvalid);
    }
    line.Num("expectedLength", int64_t(*expected - kTcpHeadSize))
        .Bool("lengthOk", *expected == frame.size());
    if (*expected != frame.size()) return reply(kTcpLengthError);
    if (!loggedIn_) {
        line.Str("refused", "not logged in");
        return reply(kTcpRefused);
    }
    // The layout is response head, data element head, image, padding, then an end element head and
    // 4 more bytes. Only the data element's type and length are written, and the remaining bytes
    // stay zero.
    if (code == kExtDownload) {
        // The stored image as one data element, then the end element.
        // Built in place behind the response, so that a large image is
        // copied once on its way out rather than once per layer.
        const auto& img = state_.image;
        const auto head = ExtResponse(code, kTcpAccepted);
        std::vector<uint8_t> real(head.size() + kElementHeadSize + img.size() +
                                      ElementPadding(uint32_t(img.size())) + kElementHeadSize + 4,
                                  0);
        std::copy(head.begin(), head.end(), real.begin());
        const std::span<uint8_t> tail = std::span(real).subspan(head.size());
        PutU8(tail, kElemOffType, kElementData);
        PutBe32(tail, kElemOffLength, uint32_t(img.size()));
        std::copy(img.begin(), img.end(), tail.begin() + kElementHeadSize);
        line.Num("imageBytes", int64_t(img.size()));
        const auto late = ExtResponse(code ^ 0x00010000u, kTcpAccepted);
        Answer(code, std::move(real), {late.begin(), late.end()}, out, line);
        out.log.push_back(line);
        return;
    }
    reply(kTcpAccepted);
}

// Runs when the upload goes over the limit and again when its stream ends; uploadAnswered_ keeps
// the host to one answer, and the later call only logs.
void TcpSession::FinishUpload(TcpOutput& out) {
    JsonLine line(state_.describe);
    line.Str("event", "upload")
        .Num("arg", uploadArg_)
        .Num("elements", int64_t(upload_->Elements()));
    line.Num("declaredBytes", int64_t(upload_->DeclaredBytes())).Bool("complete", upload_->Done());
    auto reply = [&](uint8_t status) {
        const auto r = ExtResponse(kExtUpload, status);
        const auto late = ExtResponse(kExtUpload ^ 0x00010000u, kTcpAccepted);
        Answer(kExtUpload, {r.begin(), r.end()}, {late.begin(), late.end()}, out, line);
    };
    if (uploadAnswered_) {
        line.Bool("answeredBefore", true);
        out.log.push_back(line);
        return;
    }
    if (upload_->OverLimit()) {
        // Refused as soon as the lengths say it is too large; the rest of the
        // stream is still taken in so that the next frame is found.
        uploadAnswered_ = true;
        line.Str("reason", "larger than " + std::to_string(state_.maxUpload) + " bytes");
        reply(kStatusLengthError);
        out.log.push_back(line);
        return;
    }
    std::vector<uint8_t> image = upload_->TakeData();
    ImageCheck check = CheckWebImage(image);
    line.Num("bytes", int64_t(image.size())).Num("files", int64_t(check.files.size()));
    uint8_t status = check.status;
    if (status != kStatusAccepted) line.Str("reason", check.reason);
    // A module keeps an image only when it tells the host so: a fault that
    // swallows the answer or reports a failure leaves the old image in place.
    // The answer below must meet the fault decided here.
    const TcpFaults& f = state_.faults;
    // Decided here and left in decided_ for Answer, so the stored image and the answer sent agree.
    // The host sees acceptance with no fault, under late-other (the real answer still arrives) or
    // under a status fault that reports accepted; under close, cut, never-answer or a failing
    // status the old image stays.
    decided_ = FaultStrikes(state_, kExtUpload);
    const bool answeredAccepted = !*decided_ || f.mode == TcpFaultMode::LateOther ||
                                  (f.mode == TcpFaultMode::Status && f.status == kTcpAccepted);
    if (status == kStatusAccepted && !answeredAccepted) {
        line.Bool("keptOldImage", true);
        line.Num("status", status);
        reply(status);
        out.log.push_back(line);
        return;
    }
    if (status == kStatusAccepted && !state_.storeDir.empty()) {
        std::string error;
        // A failure to store turns the answer into a refusal, and the old image stays in state_.
        if (!StoreImage(state_.storeDir, image, check.files, error)) {
            status = kTcpRefused;
            line.Str("reason", "store: " + error);
        }
    }
    if (status == kStatusAccepted) {
        state_.fs.imageLength = uint32_t(image.size());
        state_.fs.entryCount = uint32_t(check.files.size());
        state_.fs.buildTime = check.buildTime;
        state_.fs.tableChecksum = check.tableSum;
        state_.fs.dataChecksum = check.dataSum;
        state_.image = std::move(image);
        ++state_.imageVersion;
    }
    line.Num("status", status);
    reply(status);
    // A module answers once the image is in its flash; the wait is its own,
    // so other modules' uploads go on meanwhile.
    if (status == kStatusAccepted && state_.storeMs != 0 && !out.chunks.empty())
        out.chunks.back().delayMs += state_.storeMs;
    out.log.push_back(line);
}

}  // namespace ff::sim
