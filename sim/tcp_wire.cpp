/*
 * Looks up how long a request must be, both for the one-byte TCP commands and for the 32-bit
 * extended codes, and builds the response frames for both kinds. Each lookup scans a small
 * constexpr table. The code lists returned by TcpCodes and ExtCodes are built from the same tables
 * at compile time, so a new row shows up in both places. An extended response is a fixed 12-byte
 * frame that starts with the 'W' mark and splits its code into two big-endian halves, which
 * ExtCode reads back the same way.
 */
#include "sim/tcp_wire.h"

#include <algorithm>

#include "platform/bytes.h"

namespace ff::sim {

using namespace ff::bytes;

namespace {

struct TcpRow {
    uint8_t code;
    uint16_t payload;  // kBitList: computed from the count byte
};
// Sentinel in the payload column for rows whose length is worked out from the request's count
// byte.
constexpr uint16_t kBitList = 0xFFFF;

constexpr std::array kTcpRows = {
    TcpRow{0x00, 0},        TcpRow{0x01, 16},  TcpRow{0x02, 2},   TcpRow{0x09, 1},
    TcpRow{0x0A, 40},       TcpRow{0x0E, 0},   TcpRow{0x0F, 1},   TcpRow{0x10, 40},
    TcpRow{0x11, 40},       TcpRow{0x12, 1},   TcpRow{0x13, 1},   TcpRow{0x17, 0},
    TcpRow{0x18, 17},       TcpRow{0x19, 1},   TcpRow{0x1A, 16},  TcpRow{0x1B, 40},
    TcpRow{0x1C, 8},        TcpRow{0x1D, 1},   TcpRow{0x1F, 22},  TcpRow{0x21, 6},
    TcpRow{0x22, 6},        TcpRow{0x23, 6},   TcpRow{0x24, 3},   TcpRow{0x25, 48},
    TcpRow{0x27, 12},       TcpRow{0x28, 164}, TcpRow{0x29, 364}, TcpRow{0x2A, 2},
    TcpRow{0x2E, 4},        TcpRow{0x31, 4},   TcpRow{0x32, 2},   TcpRow{0x34, 2},
    TcpRow{0x37, 20},       TcpRow{0x41, 4},   TcpRow{0x42, 8},   TcpRow{0x44, 8},
    TcpRow{0x45, 8},        TcpRow{0x46, 2},   TcpRow{0x47, 9},   TcpRow{0x48, 172},
    TcpRow{0x49, 54},       TcpRow{0x51, 16},  TcpRow{0x52, 8},   TcpRow{0x53, 8},
    TcpRow{0x54, 0},        TcpRow{0x60, 36},  TcpRow{0x61, 0},   TcpRow{0x62, kBitList},
    TcpRow{0x63, kBitList}, TcpRow{0x64, 8},   TcpRow{0x65, 1},   TcpRow{0x66, 4},
    TcpRow{0x71, 172},      TcpRow{0x72, 4},   TcpRow{0x73, 584}, TcpRow{0x74, 0},
};
// Pins the row count, so a row added or dropped by mistake breaks the build.
static_assert(kTcpRows.size() == 56);

// Codes are kept in the same order as kTcpRows, which is why TcpCodes lists them in table order.
constexpr auto kCodes = [] {
    std::array<uint8_t, kTcpRows.size()> c{};
    for (size_t i = 0; i < kTcpRows.size(); ++i) c[i] = kTcpRows[i].code;
    return c;
}();

struct ExtRow {
    uint32_t code;
    uint16_t requestLength;
};
constexpr std::array kExtRows = {
    ExtRow{0x80010001, 16},  ExtRow{0x80020001, 16}, ExtRow{0xFF000001, 16},
    ExtRow{0x01000001, 16},  ExtRow{0x01010001, 16}, ExtRow{0x02000001, 16},
    ExtRow{0x01000002, 16},  ExtRow{0x02000002, 16}, ExtRow{0x02010002, 84},
    ExtRow{0x02020002, 268}, ExtRow{0x01140101, 20}, ExtRow{0x02010101, 20},
    ExtRow{0x02030101, 20},  ExtRow{0x01020101, 20}, ExtRow{0x010A0101, 24},
    ExtRow{0x010D0101, 200}, ExtRow{0x010E0101, 60}, ExtRow{0x02060101, 24},
    ExtRow{0x02020101, 36},  ExtRow{0x02040101, 20}, ExtRow{0x02000101, 24},
    ExtRow{0x01000201, 88},
};
static_assert(kExtRows.size() == 22);

constexpr auto kExtCodes = [] {
    std::array<uint32_t, kExtRows.size()> c{};
    for (size_t i = 0; i < kExtRows.size(); ++i) c[i] = kExtRows[i].code;
    return c;
}();

}  // namespace

std::optional<size_t> TcpPayloadLength(uint8_t code, std::span<const uint8_t> payload) {
    for (const TcpRow& r : kTcpRows) {
        if (r.code != code) continue;
        if (r.payload != kBitList) return r.payload;
        // Bit list: flag, start, count c, then (c + 7) / 8 bitmap bytes.
        if (payload.size() < 3) return 3;
        // A count byte of 10 gives (10 + 7) / 8 = 2 bitmap bytes, so 5 in all; a count of 0 gives
        // 3.
        return size_t(payload[2] + 7) / 8 + 3;
    }
    return std::nullopt;
}

std::span<const uint8_t> TcpCodes() { return kCodes; }

std::optional<size_t> ExtRequestLength(uint32_t code) {
    for (const ExtRow& r : kExtRows)
        if (r.code == code) return r.requestLength;
    return std::nullopt;
}

std::span<const uint32_t> ExtCodes() { return kExtCodes; }

// For example, 80 01 at offsets 10 and 11 and 00 01 at offsets 8 and 9 give 0x80010001, which is
// kExtUpload.
uint32_t ExtCode(std::span<const uint8_t> head) {
    return (uint32_t(GetBe16(head, kExtOffCodeHigh)) << 16) | GetBe16(head, kExtOffCodeLow);
}

std::vector<uint8_t> TcpResponse(uint8_t code, uint8_t status, std::span<const uint8_t> payload) {
    std::vector<uint8_t> r(kTcpHeadSize + payload.size());
    PutU8(r, kTcpOffCode, code);
    PutU8(r, kTcpOffStatus, status);
    // The count covers the payload only, so a 16-byte payload gives a 20-byte frame with count 16.
    PutBe16(r, kTcpOffCount, uint16_t(payload.size()));
    std::copy(payload.begin(), payload.end(), r.begin() + kTcpOffPayload);
    return r;
}

std::array<uint8_t, kExtResponseSize> ExtResponse(uint32_t code, uint8_t status) {
    std::array<uint8_t, kExtResponseSize> r{};
    PutU8(r, 0, kExtMark);
    PutU8(r, kTcpOffStatus, status);
    // The count is the 8 bytes after the head, so the frame length and the count field agree.
    PutBe16(r, kTcpOffCount, uint16_t(kExtResponseSize - kTcpHeadSize));
    PutU8(r, kExtOffFlag, 1);
    PutBe16(r, kExtOffCodeLow, uint16_t(code));
    PutBe16(r, kExtOffCodeHigh, uint16_t(code >> 16));
    return r;
}

}  // namespace ff::sim
