/*
 * Builds and checks the frames of the TCP command protocol: a head with code, status mark and
 * big-endian payload count, then the payload. Requests start from NewTcpFrame and are filled by
 * the field writers. Responses are checked by CheckTcpResponse, which maps the status byte through
 * a table. A login credential is either the password itself or an MD5 of it with the challenge,
 * chosen by product code. Protected texts are XORed with an MD5 pad of a key and a nonce, and
 * every text writer and reader stops at the first NUL.
 */
#include "devlib/tcp_wire.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

namespace ff::devlib {

using namespace ff::bytes;

namespace {

struct StatusRow {
    uint8_t status;
    Result result;
};
// Everything not listed is a refusal.
constexpr std::array kStatusTable = {
    StatusRow{0x01, Result::Ok},          StatusRow{0x00, Result::Refused},
    StatusRow{0xFB, Result::Invalid},     StatusRow{0xFC, Result::FormatError},
    StatusRow{0xFD, Result::Timeout},     StatusRow{0xFE, Result::LengthError},
    StatusRow{0xFF, Result::FormatError},
};

std::span<const uint8_t> AsBytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

// The payload starts zeroed, which is why bytes no field names stay 0; the count is stored in 16
// bits.
Bytes NewTcpFrame(uint8_t code, size_t payloadLength) {
    Bytes f(kTcpHeadSize + payloadLength, 0);
    PutU8(f, kOffCode, code);
    PutU8(f, kOffStatus, kRequestMark);
    PutBe16(f, kOffCount, uint16_t(payloadLength));
    return f;
}

// Linear search, first match wins; 0xFC and 0xFF both give FormatError, and an unlisted status
// such as 0x02 gives Refused.
Result MapStatus(uint8_t status) {
    for (const auto& row : kStatusTable)
        if (row.status == status) return row.result;
    return Result::Refused;
}

// The flag is set only when the frame carries another code, so the caller can tell a reply to a
// different request. Empty, short or miscounted frames give Refused with the flag clear. The count
// must match exactly: with a 4-byte head, a count of 8 needs 12 bytes received, and 13 are
// refused.
ResponseCheck CheckTcpResponse(uint8_t code, std::span<const uint8_t> received) {
    if (received.empty()) return {false, Result::Refused};
    if (GetU8(received, kOffCode) != code) return {true, Result::Refused};
    if (received.size() < kTcpHeadSize) return {false, Result::Refused};
    if (GetBe16(received, kOffCount) != received.size() - kTcpHeadSize)
        return {false, Result::Refused};
    return {false, MapStatus(GetU8(received, kOffStatus))};
}

// ---- login ----

Bytes EncodeGetChallenge() { return NewTcpFrame(kGetChallenge, 0); }

Bytes EncodeSendCredential(std::span<const uint8_t, kCredentialSize> credential) {
    Bytes f = NewTcpFrame(kSendCredential, kCredentialSize);
    PutBytes(f, kOffPayload, credential);
    return f;
}

// Bytes beyond the head and the challenge are ignored.
std::optional<Nonce> DecodeChallenge(std::span<const uint8_t> response) {
    if (response.size() < kTcpHeadSize + kChallengeSize) return std::nullopt;
    return NonceAt(response, kOffPayload);
}

// Only the upper 24 bits decide: 0x800040A7 gives Plain, while 0x80004100 gives Digest.
CredentialForm CredentialFormFor(uint32_t productCode) {
    return (productCode & 0xFFFFFF00u) == 0x80004000u ? CredentialForm::Plain
                                                      : CredentialForm::Digest;
}

// In both forms the password is first cut at its first NUL; the plain form copies at most
// kMaxPasswordLength characters.
Credential MakeCredential(uint32_t productCode, std::string_view password, const Nonce& challenge) {
    Credential c;
    c.form = CredentialFormFor(productCode);
    password = UpToNul(password);
    if (c.form == CredentialForm::Plain) {
        std::copy_n(password.begin(), std::min(password.size(), kMaxPasswordLength),
                    c.bytes.begin());
    } else {
        c.bytes = Md5(AsBytes(password), challenge);
    }
    return c;
}

// ---- protected texts ----

Md5Digest TextPad(std::string_view key, const Nonce& nonce) {
    // The same key and nonce always give the same pad, so decoding needs the nonce used to encode.
    return Md5(AsBytes(UpToNul(key)), nonce);
}

// The ticks fill the first four bytes little-endian; any other bytes stay zero.
Nonce NonceFromTicks(uint32_t ticks) {
    Nonce n{};
    PutLe32(n, 0, ticks);
    return n;
}

// ---- fields ----

std::string_view UpToNul(std::string_view s) {
    // find gives npos when there is no NUL, and min then keeps the whole string; "ab\0c" becomes
    // "ab".
    return s.substr(0, std::min(s.find('\0'), s.size()));
}

void PutText(std::span<uint8_t> b, size_t off, std::string_view text, size_t limit) {
    // No terminator is written; the bytes after the text keep what the frame held, which is zero
    // for a new frame. The caller must ensure off plus limit lies inside b.
    text = UpToNul(text).substr(0, limit);
    std::copy(text.begin(), text.end(), b.begin() + ptrdiff_t(off));
}

void PutBytes(std::span<uint8_t> b, size_t off, std::span<const uint8_t> src) {
    std::copy(src.begin(), src.end(), b.begin() + ptrdiff_t(off));
}

// Exactly kProtectedTextSize bytes are written: the text, cut to that size, then zeros, each XORed
// with the pad.
void PutProtected(std::span<uint8_t> b, size_t off, std::string_view text, const Md5Digest& pad) {
    text = UpToNul(text);
    for (size_t i = 0; i < kProtectedTextSize; ++i) {
        uint8_t c = i < text.size() ? uint8_t(text[i]) : 0;
        b[off + i] = uint8_t(c ^ pad[i]);
    }
}

// Reads at most kShortKeyLength bytes and stops at the first byte that decodes to NUL.
std::string GetProtected(std::span<const uint8_t> b, size_t off, const Md5Digest& pad) {
    std::string out;
    for (size_t i = 0; i < kShortKeyLength; ++i) {
        char c = char(b[off + i] ^ pad[i]);
        if (c == '\0') break;
        out.push_back(c);
    }
    return out;
}

std::string GetText15(std::span<const uint8_t> b, size_t off) {
    std::string out;
    for (size_t i = 0; i < kShortKeyLength && b[off + i] != 0; ++i) out.push_back(char(b[off + i]));
    return out;
}

// The bytes are taken in order; no byte order is applied.
Nonce NonceAt(std::span<const uint8_t> b, size_t off) {
    return {b[off], b[off + 1], b[off + 2], b[off + 3]};
}

std::string_view ShortKey(std::string_view key) { return UpToNul(key).substr(0, kShortKeyLength); }

bool FitsText(std::string_view text, size_t limit) { return UpToNul(text).size() <= limit; }

}  // namespace ff::devlib
