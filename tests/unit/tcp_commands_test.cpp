/*
 * Checks that each row of the TCP command table sends a request of the expected size under its own
 * code. A record is attached to a slot whose TCP socket is one end of a socketpair, and the test
 * plays the module on the other end. For each row it first queues an accepted answer sized by
 * ReadPayload, then dispatches the command with that row's argument kind, reads back the frame
 * that was sent and compares its code and length. Afterwards it checks that no stray bytes were
 * sent and how lookup by code behaves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "devlib/device_table.h"
#include "devlib/result.h"
#include "devlib/tcp_commands.h"
#include "devlib/tcp_session.h"
#include "devlib_state.h"
#include "result_print.h"
#include "tcp_peer.h"

using namespace ff::devlib;
using namespace tcptest;

namespace {

// Each table row wired to its argument kind and request size: catches a row
// that points at the wrong layout (a 2-byte payload where 4 are due, ...).
struct RowCase {
    uint16_t code;
    TcpArgs args;
    // The whole request as ReadFrame returns it: the 4-byte head plus the count the head
    // announces, so a ByteArgs request of 5 carries one payload byte.
    size_t frameSize;
};

std::vector<RowCase> Rows() {
    // The ProtectedRecordGet row points at this one-element array, so it is static and outlives
    // the vector that Rows returns.
    static ProtectedRecord recordStorage[1];
    return {
        {0x00, ChallengeArgs{}, 4},
        {0x01, CredentialArgs{}, 20},
        {0x02, ValueArgs{}, 6},
        {0x09, ByteArgs{}, 5},
        {0x0A, ProtectedTextArgs{"t", "k"}, 44},
        {0x0E, NoArgs{}, 4},
        {0x0F, ByteArgs{}, 5},
        {0x10, TextArgs{"t"}, 44},
        {0x11, ProtectedTextArgs{"t", "k"}, 44},
        {0x12, ByteArgs{}, 5},
        {0x13, ByteArgs{}, 5},
        {0x17, NoArgs{}, 4},
        {0x18, Block21Args{}, 21},
        {0x19, ByteArgs{}, 5},
        {0x1A, Block16Args{}, 20},
        {0x1B, TextArgs{"t"}, 44},
        {0x1C, TwoU32Args{}, 12},
        {0x1D, ByteArgs{}, 5},
        {0x1F, BigEndianValueArgs{}, 26},
        {0x21, U16U32Args{}, 10},
        {0x22, U16U32Args{}, 10},
        {0x23, U16U32Args{}, 10},
        {0x24, U16ByteArgs{}, 7},
        {0x25, U16TextNumbersArgs{}, 52},
        {0x27, U16Block8Args{}, 16},
        {0x28, FourTextsArgs{}, 168},
        {0x29, Block364Args{}, 368},
        {0x2A, TwoBytesArgs{}, 6},
        {0x2E, TwoBytesU16Args{}, 8},
        {0x31, ByteThreeBytesArgs{}, 8},
        {0x32, TwoBytesArgs{}, 6},
        {0x34, TwoBytesArgs{}, 6},
        {0x37, ByteShortTextArgs{}, 24},
        {0x41, TwoBytesArgs{}, 8},
        {0x42, ByteThreeBytesU32Args{}, 12},
        {0x44, ByteU32Args{}, 12},
        {0x45, ByteU16Args{}, 12},
        {0x46, TwoBytesArgs{}, 6},
        {0x47, ByteTwoU16ByteArgs{}, 13},
        {0x48, FourTextsNumbersArgs{}, 176},
        {0x49, ByteValuesArgs{}, 58},
        {0x51, TwoBytesThreeU32Args{}, 20},
        {0x52, PortThreeU16Args{}, 12},
        {0x53, ByteThreeBytesArgs{}, 12},
        {0x54, NoArgs{}, 4},
        {0x60, NameProtectedTextArgs{"n", "t", "k"}, 40},
        {0x61, NameProtectedTextGet{"k", {}, {}}, 4},
        {0x62, BitListArgs{0, {1}}, 8},
        {0x63, BitListArgs{0, {1}}, 8},
        {0x64, TwoU32Args{}, 12},
        {0x65, ByteArgs{}, 5},
        {0x66, U32Args{}, 8},
        {0x71, ProtectedRecordSet{}, 176},
        {0x72, ProtectedRecordGet{1, "k", recordStorage}, 8},
        {0x73, ProtectedTableSet{}, 588},
        {0x74, ProtectedTableGet{}, 4},
    };
}

// An accepted answer with `payload` zero bytes behind the head; the reads
// get as much as they decode.
std::vector<uint8_t> Answer(uint8_t code, size_t payload) {
    std::vector<uint8_t> a(4 + payload, 0);
    // The head holds the code, a 1 in byte 1, and the payload length big-endian in bytes 2 and 3:
    // 584 (0x0248) gives a[2]=0x02, a[3]=0x48.
    a[0] = code;
    a[1] = 1;
    a[2] = uint8_t(payload >> 8);
    a[3] = uint8_t(payload);
    return a;
}

// Payload bytes the reply to each code must carry for its read to decode; any other code is
// answered with a bare 4-byte head.
size_t ReadPayload(uint16_t code) {
    switch (code) {
        case 0x00:
            return 4;
        case 0x61:
            return 36;
        case 0x72:
            return 172;
        case 0x74:
            return 584;
        default:
            return 0;
    }
}

using TcpCommandTable = ff::testing_devlib::FreshLibraryState;

TEST_F(TcpCommandTable, EveryRowSendsItsLayoutUnderItsCode) {
    DeviceRecord r{};
    r.flags = KST_DEVICE_FLAG_ADDRESSED;
    int32_t slot = -1;
    ASSERT_EQ(kst_Attach(&r, &slot), KST_OK);
    auto [client, module] = SocketPair();
    // The slot sends through the client end, and the test reads and writes the module end.
    AttachedSlot(slot)->tcpSocket = std::move(client);

    auto rows = Rows();
    const auto table = ff::devlib::TcpCommandTable();
    // One row more than kTcpCommandCount, because the table ends with a closing row whose handler
    // is null; the loop stops before that row.
    ASSERT_EQ(table.size(), kTcpCommandCount + 1);
    EXPECT_EQ(table.back().handler, nullptr);  // the closing row
    for (size_t i = 0; i + 1 < table.size(); ++i) {
        const uint16_t code = table[i].code;
        auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const RowCase& c) { return c.code == code; });
        // A table code with no RowCase ends the test here rather than dereferencing end().
        ASSERT_NE(row, rows.end()) << "no case for code " << code;
        // The answer is queued before dispatch because this thread is inside TcpDispatch until the
        // reply is read, and could not answer during it.
        WriteBytes(module.get(), Answer(uint8_t(code), ReadPayload(code)));
        EXPECT_EQ(TcpDispatch(code, slot, row->args, {2000, 0}), Result::Ok) << code;
        const auto sent = ReadFrame(module.get(), 1000);
        ASSERT_FALSE(sent.empty()) << code;
        EXPECT_EQ(sent[0], code);
        EXPECT_EQ(sent.size(), row->frameSize) << "code " << code;
    }
    // Nothing further arrives within 50 ms, so no command sent more than its one frame.
    EXPECT_TRUE(ReadUpTo(module.get(), 1, 50).empty());
    // Code 0 finds the challenge row, never the closing one.
    EXPECT_EQ(FindTcpCommand(0)->handler, table.front().handler);
    // A code that has no row gives null.
    EXPECT_EQ(FindTcpCommand(0x99), nullptr);
}

}  // namespace
