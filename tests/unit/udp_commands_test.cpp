// The UDP command table, the exchange with repeats and the handlers, against
// a scripted module.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>

#include "platform/net.h"

#include "devlib/device_table.h"
#include "devlib/result.h"
#include "devlib/udp_commands.h"
#include "devlib_state.h"
#include "result_print.h"
#include "tests/unit/udp_fakes.h"

using namespace ff::devlib;
using namespace ff::testing_udp;

namespace {

// The module's address as the record and the fake transport both carry it. Every scripted reply is
// queued from this same address, so it appears to come from where the request went.
constexpr uint32_t kModuleIp = 0xFE7FA8C0;

// Builds an addressed module record. Its ipAddress and sourceAddress are equal, so requests go to
// kModuleIp. EveryCommand expects bytes 8 to 19 of each request to carry this record's product
// code, model id and MAC.
DeviceRecord Target() {
    DeviceRecord r{};
    r.productCode = 0x44332211;
    r.modelId = 29089;
    r.flags = KST_DEVICE_FLAG_ADDRESSED;
    const uint8_t mac[6] = {0x00, 0x90, 0xE8, 0x12, 0x34, 0x56};
    std::memcpy(r.macAddress, mac, 6);
    r.ipAddress = r.sourceAddress = kModuleIp;
    return r;
}

// Every code with its reserved reply size and request parameter count, as
// the modules define them (the identify request is the 8-byte search request).
struct Row {
    uint16_t code;
    uint16_t replySize;
    // Parameter bytes after the 20-byte request header. A negative count marks the 8-byte identify
    // request, whose length does not use the value.
    int params;
};
// Lists the codes in the order of UdpCommandTable(), because the table test compares entry by
// entry. Each row also drives one EveryCommand case.
constexpr Row kRows[] = {
    {1, 24, -12},  {2, 20, 2},   {16, 60, 0},  {17, 68, 0},   {18, 22, 0},   {19, 22, 0},
    {20, 4120, 2}, {21, 76, 0},  {22, 36, 0},  {23, 22, 0},   {24, 22, 0},   {25, 22, 0},
    {26, 36, 0},   {27, 60, 0},  {28, 28, 0},  {29, 4120, 4}, {31, 37, 6},   {33, 24, 2},
    {34, 24, 2},   {35, 24, 2},  {36, 21, 2},  {37, 64, 2},   {38, 4120, 2}, {39, 28, 2},
    {40, 184, 0},  {41, 384, 0}, {42, 32, 1},  {43, 28, 2},   {46, 26, 0},   {49, 152, 2},
    {50, 40, 2},   {52, 40, 2},  {53, 40, 1},  {54, 280, 1},  {55, 280, 1},  {65, 40, 1},
    {66, 152, 2},  {68, 88, 1},  {69, 88, 1},  {70, 40, 1},   {71, 152, 1},  {72, 196, 1},
    {73, 858, 1},  {81, 216, 1}, {82, 28, 0},  {83, 88, 1},   {98, 25, 3},   {99, 25, 3},
    {100, 28, 0},  {101, 21, 0}, {102, 24, 0}, {113, 216, 4}, {114, 280, 4}, {115, 664, 4},
};

// Fakes a module reply. The first byte is the request code with the high bit set, bytes 1 to 7
// stay zero, and each later byte holds its own offset cut to eight bits, so a copied byte shows
// where it came from: byte 20 holds 20, and byte 276 holds 20 again, as 276 mod 256 is 20.
std::vector<uint8_t> ReplyTo(const std::vector<uint8_t>& request, size_t size) {
    std::vector<uint8_t> b(size);
    b[0] = uint8_t(request[0] | 0x80);
    for (size_t i = 8; i < size; ++i) b[i] = uint8_t(i);
    // For code 29, zeros at bytes 22 and 23 mark the last page, so the paged list stops after this
    // reply.
    if (request[0] == 29 && size > 23) b[22] = b[23] = 0;  // last page
    return b;
}

// Wires a fake clock, a transport driven by that clock and the target record. Run sends to the
// record's sourceAddress at kModulePort; by default it waits 100 ms per request and sends up to 5
// requests.
struct Bench {
    FakeClock clock;
    FakeTransport transport{clock};
    DeviceRecord record = Target();
    Result Run(uint16_t code, const void* in, void* out, RequestTiming timing = {100, 5}) {
        UdpCall call{transport, clock, record.sourceAddress, kModulePort, record, in, out, timing};
        return RunUdpCommand(code, call);
    }
    // The module answers every request with a reply of size bytes.
    void AnswerWith(size_t size) {
        // The reply is queued during the send and is ready at once, so the first wait finds it
        // without moving the clock.
        transport.onSend = [this, size](const Sent& s) {
            transport.Queue(ReplyTo(s.bytes, size), kModuleIp);
        };
    }
};

TEST(UdpCommandTable, HoldsEveryCodeWithItsReplySizeInOrder) {
    const auto table = UdpCommandTable();
    // A missing or extra code fails here, before the loop could index past either array.
    ASSERT_EQ(table.size(), std::size(kRows));
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].code, kRows[i].code) << i;
        EXPECT_EQ(table[i].replySize, kRows[i].replySize) << kRows[i].code;
    }
}

class EveryCommand : public testing::TestWithParam<Row> {};
TEST_P(EveryCommand, SendsItsRequestToTheModuleAndTakesTheReply) {
    const Row row = GetParam();
    Bench b;
    // A datagram never exceeds 2048 bytes; list replies are sized to their entries.
    b.AnswerWith(row.replySize > 2048 ? 24 + 16 * 4 : row.replySize);
    // The buffers are static so the 32 KiB arrays stay off the stack, and 16-aligned so the casts
    // to uint16_t and ListOut are aligned. in and out are cleared for each case; entries is not.
    alignas(16) static std::array<uint8_t, 1 << 15> in, out, entries;
    in.fill(0);
    out.fill(0);
    const void* input = in.data();
    void* output = out.data();
    // The list commands read a wanted count from the input and fill a ListOut whose entries point
    // into the entries buffer.
    if (row.code == 20 || row.code == 29 || row.code == 38) {
        *reinterpret_cast<uint16_t*>(in.data()) = 4;
        *reinterpret_cast<ListOut*>(out.data()) =
            ListOut{0, reinterpret_cast<ff::devlib::wire::ListEntry*>(entries.data())};
    }
    if (row.code == 1) input = output;  // an empty record, completed from the reply
    ASSERT_EQ(b.Run(row.code, input, output), Result::Ok);
    ASSERT_EQ(b.transport.sent.size(), 1u);
    const Sent& s = b.transport.sent[0];
    EXPECT_EQ(s.address, kModuleIp);
    EXPECT_EQ(s.port, kModulePort);
    // For example, code 29 has 4 parameters, which gives 24 bytes; code 1 always gives 8.
    const size_t length = row.params < 0 ? 8 : 20 + size_t(row.params);
    ASSERT_EQ(s.bytes.size(), length);
    EXPECT_EQ(s.bytes[0], row.code);
    EXPECT_EQ(s.bytes[1], 0);
    // Bytes 2 and 3 carry the total request length, high byte first.
    EXPECT_EQ((s.bytes[2] << 8) | s.bytes[3], int(length));
    if (row.params >= 0) {
        EXPECT_EQ(std::memcmp(&s.bytes[8], "\x11\x22\x33\x44\xA1\x71\x00\x90\xE8\x12\x34\x56", 12),
                  0);
    }
}
// Names each instance after its code, such as Code42.
INSTANTIATE_TEST_SUITE_P(Codes, EveryCommand, testing::ValuesIn(kRows),
                         [](const auto& i) { return "Code" + std::to_string(i.param.code); });

// Command 42 puts its single parameter byte right after the 20-byte header. It splits reply bytes
// 20 to 27 into two lead bytes, a little-endian short from bytes 22 and 23, and four tail bytes. A
// null parameter gives Invalid.
TEST(UdpCommand, Command42SendsItsParameterByteAndSplitsTheReply) {
    Bench b;
    b.AnswerWith(32);
    const ff::devlib::wire::ByteParam param{0x7F};
    ff::devlib::wire::BytesAndShort out;
    ASSERT_EQ(b.Run(42, &param, &out), Result::Ok);
    ASSERT_EQ(b.transport.sent.size(), 1u);
    EXPECT_EQ(b.transport.sent[0].bytes.at(20), 0x7F);
    EXPECT_EQ(out.leadBytes, (std::array<uint8_t, 2>{20, 21}));
    EXPECT_EQ(out.shortValue, 22 | 23 << 8);
    EXPECT_EQ(out.tailBytes, (std::array<uint8_t, 4>{24, 25, 26, 27}));
    EXPECT_EQ(b.Run(42, nullptr, &out), Result::Invalid);
}

// Code 3 is not in the table, so the call sends nothing and succeeds. UdpDispatch with code 200
// and null pointers also returns Ok.
TEST(UdpCommand, UnknownCodeSendsNothingAndSucceeds) {
    Bench b;
    EXPECT_EQ(b.Run(3, nullptr, nullptr), Result::Ok);
    EXPECT_TRUE(b.transport.sent.empty());
    EXPECT_EQ(UdpDispatch(200, Target(), nullptr, nullptr, {1, 1}), Result::Ok);
}

struct AttemptCase {
    const char* name;
    int32_t retries;
    uint8_t replyStatus;  // 0xFF: no reply at all
    size_t requests;
    Result result;
};
// One request goes out even with retries 0. A reply carrying status 1 counts as no reply, so three
// requests still end in Timeout.
const AttemptCase kAttempts[] = {
    {"SilentFive", 5, 0xFF, 5, Result::Timeout},
    {"SilentRetriesZeroStillOnce", 0, 0xFF, 1, Result::Timeout},
    {"StatusOneIsNoReply", 3, 1, 3, Result::Timeout},
    {"AnsweredFirstTime", 5, 0, 1, Result::Ok},
};
class Exchange : public testing::TestWithParam<AttemptCase> {};
TEST_P(Exchange, RepeatsOnTimeoutUpToRetries) {
    const auto& c = GetParam();
    Bench b;
    // Only cases with a real status byte get an answer; 0xFF leaves the module silent.
    if (c.replyStatus != 0xFF)
        b.transport.onSend = [&](const Sent& s) {
            auto r = ReplyTo(s.bytes, 68);
            r[1] = c.replyStatus;
            b.transport.Queue(r, kModuleIp);
        };
    std::array<uint8_t, 48> info{};
    // The fake clock starts just before the 32-bit wrap, and the unsigned difference now - start
    // still gives the elapsed time.
    const uint32_t start = b.clock.now;
    EXPECT_EQ(b.Run(17, nullptr, info.data(), {1000, c.retries}), c.result);
    EXPECT_EQ(b.transport.sent.size(), c.requests);
    if (c.result == Result::Timeout) {
        // Each request waits out its full 1000 ms, with 1 ms of slack allowed per request.
        EXPECT_GE(b.clock.now - start, 1000u * c.requests);
        EXPECT_LE(b.clock.now - start, 1001u * c.requests);
    }
}
INSTANTIATE_TEST_SUITE_P(Cases, Exchange, testing::ValuesIn(kAttempts),
                         [](const auto& i) { return std::string(i.param.name); });

// The 48 output bytes mirror reply bytes 20 to 67. A 40-byte reply fills only the first 20, and
// the rest are zeroed even though the buffer was prefilled with 0xAA.
TEST(UdpCommand, FsInfoCopiesReplyBytes20To67AndZeroForWhatDidNotArrive) {
    Bench b;
    b.AnswerWith(68);
    std::array<uint8_t, 48> info{};
    ASSERT_EQ(b.Run(17, nullptr, info.data()), Result::Ok);
    EXPECT_EQ(info[0], 20);
    EXPECT_EQ(info[47], 67);
    Bench shortReply;
    shortReply.AnswerWith(40);
    info.fill(0xAA);
    ASSERT_EQ(shortReply.Run(17, nullptr, info.data()), Result::Ok);
    EXPECT_EQ(info[19], 39);
    EXPECT_EQ(info[20], 0);
    EXPECT_EQ(info[47], 0);
}

// Byte 21 of the 280-byte reply claims 40 ports, but only 16 entries of 16 bytes are kept,
// starting at offset 24.
TEST(UdpCommand, PortFamilyCapsAllPortsAtSixteen) {
    Bench b;
    b.transport.onSend = [&](const Sent& s) {
        auto r = ReplyTo(s.bytes, 280);
        r[21] = 40;
        b.transport.Queue(r, kModuleIp);
    };
    ff::devlib::wire::PortQuery q{0, 0};
    ff::devlib::wire::PortList<std::array<uint32_t, 4>, 16> out;
    ASSERT_EQ(b.Run(54, &q, &out), Result::Ok);
    EXPECT_EQ(out.count, 16);
    EXPECT_EQ(out.entries[15][3], 0x17161514u);  // reply bytes 276..279 (offset 24 + 16 * 15 + 12)
}

// 664 bytes is the 24-byte header plus 32 entries of 20 bytes. Byte 21 claims 200 entries, and the
// count stops at 32.
TEST(UdpCommand, Command115ReturnsCountCappedAt32) {
    Bench b;
    b.transport.onSend = [&](const Sent& s) {
        auto r = ReplyTo(s.bytes, 664);
        r[21] = 200;
        b.transport.Queue(r, kModuleIp);
    };
    ff::devlib::wire::PortList<std::array<uint8_t, 20>, 32> out;
    ASSERT_EQ(b.Run(115, nullptr, &out), Result::Ok);
    EXPECT_EQ(out.count, 32);
    // Byte 19 of entry 31 is reply offset 663, which ReplyTo filled with 663 mod 256 = 151.
    EXPECT_EQ(out.entries[31][19], uint8_t(24 + 20 * 31 + 19));
}

// Each request carries the still-wanted count at bytes 20 and 21, high byte first, and the page at
// bytes 22 and 23, low byte first. Each reply gives the number of entries on its page at byte 20
// and the continuation at byte 22.
TEST(UdpCommand, PagedListFollowsContinuationAndStopsAtZero) {
    Bench b;
    std::vector<std::pair<uint16_t, uint16_t>> asked;  // (still wanted, page)
    b.transport.onSend = [&](const Sent& s) {
        asked.emplace_back(uint16_t((s.bytes[20] << 8) | s.bytes[21]),
                           uint16_t(s.bytes[22] | (s.bytes[23] << 8)));
        auto r = ReplyTo(s.bytes, 24 + 16 * 4);
        const bool first = asked.size() == 1;
        r[20] = first ? 3 : 2;  // entries on this page
        r[21] = 0;
        r[22] = first ? 5 : 0;  // continuation
        r[23] = 0;
        b.transport.Queue(r, kModuleIp);
    };
    const uint16_t wanted = 10;
    std::vector<ff::devlib::wire::ListEntry> entries(wanted);
    ListOut out{0, entries.data()};
    ASSERT_EQ(b.Run(29, &wanted, &out), Result::Ok);
    EXPECT_EQ(out.count, 5);
    // The second request asks for 10 - 3 = 7 more entries, and for page 6 after the module
    // returned continuation 5.
    EXPECT_EQ(asked, (std::vector<std::pair<uint16_t, uint16_t>>{{10, 0}, {7, 6}}));
    EXPECT_EQ(entries[3][0], 24);  // first entry of the second page
    // Only the 3 + 2 received entries are written, so slot 5 keeps its zero.
    EXPECT_EQ(entries[5][0], 0);
}

// Each page brings 4 entries and claims more follow. After two pages 8 entries are available, so
// the loop stops and the count is cut to the 6 wanted.
TEST(UdpCommand, PagedListStopsWhenEnoughRead) {
    Bench b;
    b.transport.onSend = [&](const Sent& s) {
        auto r = ReplyTo(s.bytes, 24 + 16 * 4);
        r[20] = 4;
        r[21] = 0;
        r[22] = 1;  // never the last page
        r[23] = 0;
        b.transport.Queue(r, kModuleIp);
    };
    const uint16_t wanted = 6;
    std::vector<ff::devlib::wire::ListEntry> entries(wanted);
    ListOut out{0, entries.data()};
    ASSERT_EQ(b.Run(29, &wanted, &out), Result::Ok);
    EXPECT_EQ(out.count, 6);
    EXPECT_EQ(b.transport.sent.size(), 2u);
}

// The module answering the identify request reports product 9 and model 29090 rather than the
// target's identity, which yields OtherModule.
TEST(UdpCommand, IdentifyReportsAnotherModule) {
    Bench b;
    b.transport.onSend = [&](const Sent&) {
        b.transport.Queue(SearchReply(9, 29090, 1, kModuleIp), kModuleIp);
    };
    DeviceRecord r = Target();
    EXPECT_EQ(b.Run(1, &r, &r), Result::OtherModule);
    EXPECT_EQ(b.transport.sent[0].bytes.size(), 8u);
}

// A module on a loopback address of its own sees exactly what the host sends.
using GetFsInfo = ff::testing_devlib::FreshLibraryState;

TEST_F(GetFsInfo, BadArgumentsSendNothingAndAGoodCallOneRequest) {
    const uint32_t moduleAddress = ff::net::ParseIpv4("127.77.1.1");
    ff::net::Socket module = ff::net::OpenUdp(moduleAddress, kModulePort, ff::net::Broadcast::Off);
    // The test is skipped, not failed, when that address and port are already in use.
    if (!module.valid()) GTEST_SKIP() << "127.77.1.1:4800 is taken on this host";
    DeviceRecord r = Target();
    r.sourceAddress = moduleAddress;
    int32_t slot = -1;
    ASSERT_EQ(kst_Attach(&r, &slot), KST_OK);
    // Sets the slot's timing to 2000 ms per wait and 1 request.
    ASSERT_EQ(kst_SetDeviceTiming(slot, 2000, 1), KST_OK);
    uint8_t info[KST_FSINFO_SIZE] = {};
    // These calls are rejected without sending: 512 and -1 are out of range, slot 1 was never
    // attached, and the buffer is null.
    EXPECT_EQ(kst_GetFsInfo(512, info), KST_INVALID_PARAMETER);
    EXPECT_EQ(kst_GetFsInfo(-1, info), KST_INVALID_PARAMETER);
    EXPECT_EQ(kst_GetFsInfo(1, info), KST_INVALID_PARAMETER);  // free slot
    EXPECT_EQ(kst_GetFsInfo(slot, nullptr), KST_INVALID_PARAMETER);

    std::vector<std::vector<uint8_t>> received;
    // The thread records each request, answers it with a 68-byte reply, and ends when nothing more
    // arrives within 200 ms. Any request from the bad calls above would already sit in the socket
    // and be counted.
    std::thread answer([&] {
        std::array<int, 1> fds{module.get()};
        while (ff::net::WaitReadable(fds, 3000) == 0) {
            std::vector<uint8_t> req(2048);
            ff::net::Datagram d;
            if (ff::net::ReceiveFrom(module.get(), req, 2048, d) != ff::net::RecvStatus::Ok) return;
            req.resize(d.length);
            received.push_back(req);
            ff::net::SendTo(module.get(), d.from, d.fromPort, ReplyTo(req, 68));
            if (ff::net::WaitReadable(fds, 200) != 0) return;  // nothing more follows
        }
    });
    EXPECT_EQ(kst_GetFsInfo(slot, info), KST_OK);
    answer.join();
    ASSERT_EQ(received.size(), 1u);  // the bad calls sent nothing
    // A 20-byte request is the header with no parameters, here for code 17.
    EXPECT_EQ(received[0].size(), 20u);
    EXPECT_EQ(received[0][0], 17);
    EXPECT_EQ(info[0], 20);
    EXPECT_EQ(info[47], 67);
}

}  // namespace
