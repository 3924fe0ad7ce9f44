// Peers that never let a wait end on their own: each exchange and each search
// must still end, within what its timing allows, and a stop request must end
// it at once. Everything runs on fake time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "devlib/ext_channel.h"
#include "devlib/ext_wire.h"
#include "devlib/result.h"
#include "devlib/search.h"
#include "devlib/tcp_exchange.h"
#include "result_print.h"
#include "tcp_fakes.h"
#include "tcp_test_util.h"
#include "udp_fakes.h"

using namespace ff::devlib;
using ff::testing_tcp::FakeStream;
using ff::testing_udp::FakeClock;
using ff::testing_udp::FakeTransport;
using ff::testing_udp::SearchReply;
using ff::testing_udp::Sent;
namespace fs = std::filesystem;

namespace {

// The console's upload timing: waits of 20 s, five of them may pass.
constexpr RequestTiming kUploadTiming{20000, 5};
constexpr RequestTiming kCommandTiming{1000, 5};

// A bare TCP command (code 0x09) and the answer of an upload, as hostile
// peers see them.
const std::vector<uint8_t> kTcpRequest = tcptest::Hex("09 01 00 01 07");
const std::vector<uint8_t> kOtherCodeFrame = tcptest::Hex("17 01 00 00");
// An extended answer whose code halves are swapped: another command's.
const std::vector<uint8_t> kWrongHalvesAnswer = tcptest::Hex("57 01 00 08 00 00 00 00 80 01 00 01");
const std::vector<uint8_t> kUploadAnswer = tcptest::Hex("57 01 00 08 00 00 00 00 00 01 80 01");

enum class Exchange { TcpCommand, ExtUpload };

struct Peer {
    FakeClock clock;
    FakeStream stream{clock};
    const uint32_t start = clock.now;
    uint32_t Elapsed() const { return clock.now - start; }

    // `bytes` every periodMs from firstMs on, for `count` times.
    void Repeat(const std::vector<uint8_t>& bytes, uint32_t firstMs, uint32_t periodMs, int count) {
        for (int i = 0; i < count; ++i) stream.Answer(bytes, firstMs + uint32_t(i) * periodMs);
    }

    Result Run(Exchange kind, const RequestTiming& timing) {
        if (kind == Exchange::TcpCommand) {
            std::vector<uint8_t> response(kTcpHeadSize);
            return TcpExchange(0x09, stream, kTcpRequest, response, timing);
        }
        std::array<uint8_t, kExtResponseSize> response{};
        const std::vector<uint8_t> elements(64 * 1024, 0x5A);
        return ExtExchange(kUploadImage, stream, elements, response, timing);
    }
};

struct HostileCase {
    const char* name;
    Exchange kind;
    RequestTiming timing;
    std::function<void(Peer&)> script;  // what the peer does; sending the request takes no time
    Result result;
    uint32_t endsWithinMs;  // the exchange is over by then (fake time)
};

const HostileCase kHostile[] = {
    // 64 KB/s of bytes that never form a frame: 640 bytes every 10 ms.
    {"JunkStream", Exchange::TcpCommand, kCommandTiming,
     [](Peer& p) { p.Repeat(std::vector<uint8_t>(640, 0xA5), 10, 10, 20000); }, Result::Refused,
     1100},
    {"OtherCodeEvery200ms", Exchange::TcpCommand, kCommandTiming,
     [](Peer& p) { p.Repeat(kOtherCodeFrame, 200, 200, 1000); }, Result::Timeout, 6000},
    {"WrongCodeHalvesEveryHalfSecond", Exchange::ExtUpload, kUploadTiming,
     [](Peer& p) { p.Repeat(kWrongHalvesAnswer, 500, 500, 1000); }, Result::Timeout, 120000},
    {"NeverReads", Exchange::ExtUpload, kUploadTiming, [](Peer& p) { p.stream.stallSends = true; },
     Result::Timeout, 120000},
    // Not hostile: the budget leaves an honest slow module its answer.
    {"HonestAfterStrays", Exchange::ExtUpload, kUploadTiming,
     [](Peer& p) {
         p.Repeat(kWrongHalvesAnswer, 500, 500, 10);
         p.stream.Answer(kUploadAnswer, 100000);
     },
     Result::Ok, 100000},
};

class HostilePeer : public testing::TestWithParam<HostileCase> {};

TEST_P(HostilePeer, ExchangeEndsWithinItsBudget) {
    const HostileCase& c = GetParam();
    Peer p;
    c.script(p);
    EXPECT_EQ(p.Run(c.kind, c.timing), c.result);
    EXPECT_LE(p.Elapsed(), c.endsWithinMs);
    // The stray bound ends a junk stream long before the waits would.
    if (c.result == Result::Refused) {
        EXPECT_GE(p.Elapsed(), 1000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, HostilePeer, testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer that drips one byte into the socket at a time is cut off by the
// rate every exchange may count on, not after the whole drip.
class DripStream final : public ff::devlib::StreamTransport {
public:
    explicit DripStream(FakeClock& clock) : clock_(clock) {}
    long SendSome(std::span<const uint8_t> bytes) override {
        if (bytes.empty() || !room_) return 0;
        room_ = false;
        return 1;
    }
    Readiness WaitWritable(uint32_t timeoutMs) override {
        const uint32_t step = std::min<uint32_t>(timeoutMs, 900);
        clock_.now += step;
        room_ = step == 900;
        return room_ ? Readiness::Ready : Readiness::TimeOver;
    }
    Readiness WaitReadable(uint32_t timeoutMs) override {
        clock_.now += timeoutMs;
        return Readiness::TimeOver;
    }
    long Receive(std::span<uint8_t>) override { return -1; }
    ff::Clock& clock() override { return clock_; }

private:
    FakeClock& clock_;
    bool room_ = false;
};

TEST(HostilePeerDrip, OneByteAtATimeEndsByTheSlowestRate) {
    FakeClock clock;
    const uint32_t start = clock.now;
    DripStream stream(clock);
    ExchangeBudget budget(clock, kCommandTiming);
    const std::vector<uint8_t> request(4096, 0x11);
    EXPECT_EQ(SendWithin(stream, request, budget), Result::Timeout);
    // 6 s of budget, and a few bytes' worth at the slowest rate on top.
    EXPECT_LE(clock.now - start, 6000u + 100u);
}

// ---- stop requests ----

struct StopCase {
    const char* name;
    Exchange kind;
    std::function<void(Peer&)> script;
};

const StopCase kStops[] = {
    {"SilentModule", Exchange::TcpCommand, [](Peer&) {}},
    {"JunkStream", Exchange::TcpCommand,
     [](Peer& p) { p.Repeat(std::vector<uint8_t>(64, 0xA5), 0, 10, 20000); }},
    {"NeverReads", Exchange::ExtUpload, [](Peer& p) { p.stream.stallSends = true; }},
};

class StoppedExchange : public testing::TestWithParam<StopCase> {};

TEST_P(StoppedExchange, EndsAsUserBreakWhenTheStopComes) {
    Peer p;
    GetParam().script(p);
    p.stream.stopAt = p.clock.now + 300;
    EXPECT_EQ(p.Run(GetParam().kind, kUploadTiming), Result::UserBreak);
    EXPECT_EQ(p.Elapsed(), 300u);
}

INSTANTIATE_TEST_SUITE_P(Stops, StoppedExchange, testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the search ----

constexpr uint32_t kModuleIp = 0xFE7FA8C0;  // 192.168.127.254, network order

struct SearchNet {
    FakeClock clock;
    FakeTransport transport{clock};
    const uint32_t start = clock.now;
    std::vector<DeviceRecord> found;
    Result Search(uint32_t ip, RequestTiming timing) {
        return RunSearch(transport, clock, {ip, kModulePort, timing},
                         [this](const DeviceRecord* r) {
                             if (r) found.push_back(*r);
                             return 1;
                         });
    }
};

TEST(HostileSearch, AModuleRepeatingItsReplyDoesNotKeepTheSearchGoing) {
    SearchNet n;
    // Answers each request, then repeats the reply every 200 ms for a minute.
    n.transport.onSend = [&](const Sent&) {
        for (uint32_t t = 10; t < 60000; t += 200)
            n.transport.Queue(SearchReply(7, 29089, 1, kModuleIp), kModuleIp, 0x0100007F, t);
    };
    EXPECT_EQ(n.Search(0xFFFFFFFF, {4000, 4}), Result::Ok);
    EXPECT_EQ(n.found.size(), 1u);
    // The round with the news, then the rounds without any: 4 rounds of 4 s.
    EXPECT_LE(n.clock.now - n.start, 4u * 4001u);
    EXPECT_EQ(n.transport.sent.size(), 4u);
}

TEST(HostileSearch, AStopEndsTheSearchWait) {
    SearchNet n;
    n.transport.stopAt = n.clock.now + 300;
    EXPECT_EQ(n.Search(0xFFFFFFFF, {4000, 4}), Result::UserBreak);
    EXPECT_EQ(n.clock.now - n.start, 300u);
}

}  // namespace
