// The search loop and the reply wait, driven by a scripted network and a
// clock that moves only while the code waits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <set>
#include <thread>

#include "devlib/device_table.h"
#include "devlib/result.h"
#include "devlib/search.h"
#include "devlib_state.h"
#include "platform/net.h"
#include "result_print.h"
#include "tests/unit/udp_fakes.h"

using namespace ff;
using namespace ff::devlib;
using namespace ff::testing_udp;

namespace {

constexpr uint32_t kModuleIp = 0xFE7FA8C0;  // 192.168.127.254, network order
constexpr uint32_t kLocal = 0x01004D0A;     // 10.77.0.1

// Collects what RunSearch reports: each new module as a record, and each round that brought
// nothing new as a call with a null pointer. The two answer fields are what the sink returns in
// each case; returning 0 makes the search end with UserBreak.
struct Log {
    std::vector<DeviceRecord> records;
    int nulls = 0;
    int32_t answerOnNull = 1;
    int32_t answerOnRecord = 1;
    SearchSink Sink() {
        return [this](const DeviceRecord* r) {
            // The comma expression counts the null call and then returns answerOnNull.
            if (!r) return ++nulls, answerOnNull;
            records.push_back(*r);
            return answerOnRecord;
        };
    }
};

// Bundles a fake clock, a transport and a log. Search sends to ip at kModulePort with the given
// wait time and retries.
struct Net {
    FakeClock clock;
    FakeTransport transport{clock};
    Log log;
    Result Search(uint32_t ip, int32_t timeoutMs, int32_t retries) {
        return RunSearch(transport, clock, {ip, kModulePort, {timeoutMs, retries}}, log.Sink());
    }
};

// An addressed search returns on the first valid reply. The clock moves only by the reply's 30 ms
// delay and no null call is made. The record takes the addressed flag, the sender's address and
// the arrival's local address.
TEST(Search, AddressedSearchEndsAtFirstAnswer) {
    Net n;
    n.transport.onSend = [&](const Sent&) {
        n.transport.Queue(SearchReply(7, 29089, 1, kModuleIp), kModuleIp, kLocal, 30);
    };
    const uint32_t start = n.clock.now;
    EXPECT_EQ(n.Search(kModuleIp, 4000, 4), Result::Ok);
    ASSERT_EQ(n.log.records.size(), 1u);
    EXPECT_EQ(n.log.nulls, 0);
    EXPECT_EQ(n.log.records[0].flags, KST_DEVICE_FLAG_ADDRESSED);
    EXPECT_EQ(n.log.records[0].sourceAddress, kModuleIp);
    EXPECT_EQ(n.log.records[0].localAddress, kLocal);
    EXPECT_EQ(n.clock.now - start, 30u);  // one round trip, no waiting out the round
    ASSERT_EQ(n.transport.sent.size(), 1u);
    EXPECT_EQ(n.transport.sent[0].address, kModuleIp);
    EXPECT_EQ(n.transport.sent[0].port, kModulePort);
    EXPECT_EQ(n.transport.sent[0].bytes.size(), 8u);
}

// A target of 0 or of all ones is sent to the all-ones broadcast address, and modules found that
// way carry no flags.
TEST(Search, ZeroAndAllOnesBothBroadcast) {
    for (uint32_t ip : {0u, 0xFFFFFFFFu}) {
        Net n;
        n.transport.onSend = [&](const Sent&) {
            n.transport.Queue(SearchReply(7, 29089, 1, kModuleIp), kModuleIp);
        };
        EXPECT_EQ(n.Search(ip, 100, 2), Result::Ok);
        EXPECT_EQ(n.transport.sent[0].address, 0xFFFFFFFFu);
        ASSERT_EQ(n.log.records.size(), 1u);
        EXPECT_EQ(n.log.records[0].flags, 0);
    }
}

struct RoundsCase {
    const char* name;
    int32_t retries;
    int rounds;
};
// Retries 0 and 1 both give one round; retries 4 gives four.
const RoundsCase kRoundsCases[] = {
    {"RetriesZero", 0, 1}, {"RetriesOne", 1, 1}, {"RetriesFour", 4, 4}};
class SilentNetwork : public testing::TestWithParam<RoundsCase> {};
// A broadcast with no answers still succeeds. Each round sends one request, waits the full 4000 ms
// and ends with one null call.
TEST_P(SilentNetwork, BroadcastRunsRoundsOfFullWaitsAndSucceeds) {
    Net n;
    const uint32_t start = n.clock.now;
    EXPECT_EQ(n.Search(0, 4000, GetParam().retries), Result::Ok);
    EXPECT_EQ(n.log.nulls, GetParam().rounds);
    EXPECT_TRUE(n.log.records.empty());
    EXPECT_EQ(int(n.transport.sent.size()), GetParam().rounds);
    const uint32_t spent = n.clock.now - start;
    EXPECT_GE(spent, 4000u * uint32_t(GetParam().rounds));
    EXPECT_LE(spent, 4001u * uint32_t(GetParam().rounds));
    // Each round is one sleep in poll(), not a sleep every 10 ms.
    EXPECT_LE(n.transport.waits, 2 * GetParam().rounds);
}
INSTANTIATE_TEST_SUITE_P(Cases, SilentNetwork, testing::ValuesIn(kRoundsCases),
                         [](const auto& i) { return std::string(i.param.name); });

// An addressed search with no answer runs all 3 rounds, makes a null call after each, and ends in
// Timeout.
TEST(Search, AddressedSearchWithoutAnswerTimesOut) {
    Net n;
    EXPECT_EQ(n.Search(kModuleIp, 50, 3), Result::Timeout);
    EXPECT_EQ(n.log.nulls, 3);
}

TEST(Search, RepeatedAnswerReportedOnceAndListedInLaterRequests) {
    Net n;
    n.transport.onSend = [&](const Sent&) {
        n.transport.Queue(SearchReply(7, 29089, 1, kModuleIp), kModuleIp);
    };
    EXPECT_EQ(n.Search(0, 100, 3), Result::Ok);
    EXPECT_EQ(n.log.records.size(), 1u);
    // Round 1 finds it (counter 1), rounds 2 and 3 bring nothing new.
    EXPECT_EQ(n.log.nulls, 3);
    ASSERT_EQ(n.transport.sent.size(), 3u);
    // After a find, requests grow from 8 to 20 bytes: the header plus the 12-byte identity of the
    // module already found. Byte 3 carries that length.
    EXPECT_EQ(n.transport.sent[1].bytes.size(), 20u);
    EXPECT_EQ(n.transport.sent[1].bytes[3], 20);
}

TEST(Search, NewsResetsTheRoundCounter) {
    Net n;
    // Module A answers from round 1, module B only from round 3.
    n.transport.onSend = [&](const Sent&) {
        n.transport.Queue(SearchReply(7, 29089, 1, kModuleIp), kModuleIp);
        // From the third request on, module B at the next address answers as well.
        if (n.transport.sent.size() >= 3)
            n.transport.Queue(SearchReply(7, 29089, 2, kModuleIp + 1), kModuleIp + 1);
    };
    EXPECT_EQ(n.Search(0, 100, 3), Result::Ok);
    EXPECT_EQ(n.log.records.size(), 2u);
    // Rounds: A (1), none (2), B (back to 1), none (2), none (3).
    EXPECT_EQ(n.log.nulls, 5);
}

// The sink returns 0 on the first quiet round, which ends the search at once with UserBreak after
// a single request. UserBreak maps to the public KST_USER_BREAK.
TEST(Search, CallbackZeroOnNullCallBreaksAfterOneRound) {
    Net n;
    n.log.answerOnNull = 0;
    EXPECT_EQ(n.Search(0, 100, 4), Result::UserBreak);
    EXPECT_EQ(ToPublic(Result::UserBreak), KST_USER_BREAK);
    EXPECT_EQ(n.log.nulls, 1);
    EXPECT_EQ(n.transport.sent.size(), 1u);
}

// Returning 0 for a new module ends the search with UserBreak before any round closes, after that
// record has been reported once.
TEST(Search, CallbackZeroOnNewModuleDiscardsIt) {
    Net n;
    n.log.answerOnRecord = 0;
    n.transport.onSend = [&](const Sent&) {
        n.transport.Queue(SearchReply(7, 29089, 1, kModuleIp), kModuleIp);
    };
    EXPECT_EQ(n.Search(0, 100, 4), Result::UserBreak);
    EXPECT_EQ(n.log.records.size(), 1u);
    EXPECT_EQ(n.log.nulls, 0);
}

// 600 replies with distinct product codes and addresses are all ready at once. Reporting stops at
// kMaxFoundModules records with no null call, and the clock does not move.
TEST(Search, The512thModuleEndsTheSearch) {
    Net n;
    n.transport.onSend = [&](const Sent&) {
        for (uint32_t i = 0; i < 600; ++i)
            n.transport.Queue(SearchReply(i, 29089, uint8_t(i), kModuleIp + (i << 24)), kModuleIp);
    };
    const uint32_t start = n.clock.now;
    EXPECT_EQ(n.Search(0, 4000, 4), Result::Ok);
    EXPECT_EQ(n.log.records.size(), kMaxFoundModules);
    EXPECT_EQ(n.log.nulls, 0);
    EXPECT_EQ(n.clock.now, start);  // a burst is taken without waiting
}

TEST(Search, LaterRequestsListAtMost256) {
    Net n;
    n.transport.onSend = [&](const Sent& s) {
        // Only the first, 8-byte request is answered. The second round therefore adds nothing and
        // only carries the list of found modules.
        if (s.bytes.size() > 8) return;
        for (uint32_t i = 0; i < 300; ++i)
            n.transport.Queue(SearchReply(i, 29089, 0, kModuleIp), kModuleIp);
    };
    EXPECT_EQ(n.Search(0, 100, 2), Result::Ok);
    EXPECT_EQ(n.log.records.size(), 300u);
    ASSERT_EQ(n.transport.sent.size(), 2u);
    // 3080 bytes is the 8-byte header plus 256 identities of 12 bytes, although 300 modules were
    // found.
    EXPECT_EQ(n.transport.sent[1].bytes.size(), 3080u);
    EXPECT_EQ(n.transport.sent[1].bytes[8 + 12 * 255], 255);  // the 256th found, in order
}

// When the arrival reports sender 0, the record takes its sourceAddress from the address carried
// in the reply itself.
TEST(Search, ZeroSourceAddressFallsBackToReportedAddress) {
    Net n;
    n.transport.onSend = [&](const Sent&) {
        n.transport.Queue(SearchReply(7, 29089, 1, kModuleIp), 0, kLocal);
    };
    EXPECT_EQ(n.Search(kModuleIp, 100, 1), Result::Ok);
    ASSERT_EQ(n.log.records.size(), 1u);
    EXPECT_EQ(n.log.records[0].sourceAddress, kModuleIp);
}

struct IgnoredCase {
    const char* name;
    std::vector<uint8_t> datagram;
};
// Returns a valid search reply with one byte overwritten.
std::vector<uint8_t> Patched(size_t at, uint8_t v) {
    auto b = SearchReply(7, 29089, 1, kModuleIp);
    b[at] = v;
    return b;
}
// Returns a valid search reply cut to n bytes.
std::vector<uint8_t> Truncated(size_t n) {
    auto b = SearchReply(7, 29089, 1, kModuleIp);
    b.resize(n);
    return b;
}
// Each datagram breaks one rule: status 1, a nonzero value at byte 4, a reply code other than
// 0x81, 23 bytes instead of 24, or a size above the fake's datagram limit.
const IgnoredCase kIgnored[] = {
    {"StatusOne", Patched(1, 1)},
    {"WrongTag", Patched(4, 9)},
    {"OtherCommand", Patched(0, 0x91)},
    {"Short", Truncated(23)},
    {"Oversized", std::vector<uint8_t>(3000, 0x81)},
};
class IgnoredReply : public testing::TestWithParam<IgnoredCase> {};
// Since the only reply is ignored, an addressed search times out after its rounds.
TEST_P(IgnoredReply, AddressedSearchEndsAsUnanswered) {
    Net n;
    n.transport.onSend = [&](const Sent&) { n.transport.Queue(GetParam().datagram, kModuleIp); };
    EXPECT_EQ(n.Search(kModuleIp, 100, 2), Result::Timeout);
    EXPECT_TRUE(n.log.records.empty());
}
// A broadcast that hears only ignored replies still ends Ok, with no records.
TEST_P(IgnoredReply, BroadcastSearchEndsEmptyHanded) {
    Net n;
    n.transport.onSend = [&](const Sent&) { n.transport.Queue(GetParam().datagram, kModuleIp); };
    EXPECT_EQ(n.Search(0, 100, 2), Result::Ok);
    EXPECT_TRUE(n.log.records.empty());
}
INSTANTIATE_TEST_SUITE_P(Cases, IgnoredReply, testing::ValuesIn(kIgnored),
                         [](const auto& i) { return std::string(i.param.name); });

// A failing send ends the search with SocketFail.
TEST(Search, SendFailureIsSocketFailure) {
    Net n;
    n.transport.sendResult = Result::SocketFail;
    EXPECT_EQ(n.Search(0, 100, 2), Result::SocketFail);
}

// ---- the wait itself ----

TEST(WaitForReply, TimesOutAcrossTheCounterWrap) {
    // The 100 ms wait starts 16 ms before the 32-bit counter wraps. Measured by unsigned
    // difference, it still lasts 100 to 101 ms.
    FakeClock clock;
    clock.now = 0xFFFFFFF0u;
    FakeTransport t(clock);
    std::array<uint8_t, 24> buf{};
    Arrival a;
    EXPECT_EQ(WaitForReply({100, 1}, t, clock, 1, 0, buf, a), Result::Timeout);
    EXPECT_GE(clock.now - 0xFFFFFFF0u, 100u);
    EXPECT_LE(clock.now - 0xFFFFFFF0u, 101u);
}

// The first datagram starts with 0xEE rather than the reply code, so it is dropped. After the
// 30-byte reply, bytes 30 to 67 must be zero, so nothing of the dropped datagram shows.
TEST(WaitForReply, ShortReplyDoesNotShowAnEarlierDatagramsBytes) {
    FakeClock clock;
    FakeTransport t(clock);
    t.Queue(std::vector<uint8_t>(68, 0xEE), kModuleIp);  // not a reply: dropped
    std::vector<uint8_t> shortReply(30, 0x11);
    shortReply[0] = 0x91;
    shortReply[1] = 0;
    // Bytes 4 to 7 are zeroed so the reply matches the 0 passed to WaitForReply; byte 0 is 17 with
    // the high bit set.
    std::fill(shortReply.begin() + 4, shortReply.begin() + 8, 0);
    t.Queue(shortReply, kModuleIp);
    std::array<uint8_t, 68> buf{};
    Arrival a;
    ASSERT_EQ(WaitForReply({100, 1}, t, clock, 17, 0, buf, a), Result::Ok);
    EXPECT_EQ(a.length, 30u);
    EXPECT_EQ(buf[29], 0x11);
    for (size_t i = 30; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0) << i;
}

// Fifty one-byte datagrams arrive 10 ms apart and each is dropped. The wait still ends at the 100
// ms deadline plus slack, so it runs from the start and is not restarted by each drop.
TEST(WaitForReply, DroppedDatagramsDoNotStretchTheWait) {
    FakeClock clock;
    FakeTransport t(clock);
    for (uint32_t i = 0; i < 50; ++i) t.Queue({0x00}, kModuleIp, 0, i * 10);  // junk every 10 ms
    std::array<uint8_t, 24> buf{};
    Arrival a;
    const uint32_t start = clock.now;
    EXPECT_EQ(WaitForReply({100, 1}, t, clock, 1, 0, buf, a), Result::Timeout);
    EXPECT_LE(clock.now - start, 111u);
}

// ---- real sockets, loopback only ----

TEST(SearchOnLoopback, AddressedSearchThroughRealSockets) {
    // A real UDP socket on the loopback address plays the module, on a port the system picks.
    net::Socket peer = net::OpenUdp(net::LoopbackAddress(), 0, net::Broadcast::Off);
    ASSERT_TRUE(peer.valid());
    const uint16_t port = net::LocalPort(peer.get());
    std::thread module([&] {
        std::array<int, 1> fds{peer.get()};
        // The thread gives up after 5 s without a request, so a failing search cannot hang the
        // join.
        if (net::WaitReadable(fds, 5000) != 0) return;
        std::array<uint8_t, 64> req{};
        net::Datagram d;
        if (net::ReceiveFrom(peer.get(), req, 2048, d) != net::RecvStatus::Ok) return;
        net::SendTo(peer.get(), d.from, d.fromPort, std::vector<uint8_t>(3000, 0x81));  // dropped
        net::SendTo(peer.get(), d.from, d.fromPort, SearchReply(7, 29089, 1, kModuleIp));
    });
    // The search runs over a socket set opened on the loopback address, through SocketSetTransport
    // and the steady clock, with one round of 2000 ms.
    SocketSet set;
    const uint32_t loopback[] = {net::LoopbackAddress()};
    ASSERT_EQ(OpenSocketSetOn(set, loopback), Result::Ok);
    SocketSetTransport transport(set);
    Log log;
    const Result r =
        RunSearch(transport, SteadyClock(), {net::LoopbackAddress(), port, {2000, 1}}, log.Sink());
    module.join();
    EXPECT_EQ(r, Result::Ok);
    ASSERT_EQ(log.records.size(), 1u);
    // ipAddress comes from the reply's payload, while sourceAddress and localAddress come from the
    // real arrival on loopback.
    EXPECT_EQ(log.records[0].ipAddress, kModuleIp);
    EXPECT_EQ(log.records[0].sourceAddress, net::LoopbackAddress());
    EXPECT_EQ(log.records[0].localAddress, net::LoopbackAddress());
}

// With no socket in the set, a send fails with SocketFail, and opening a set on an empty address
// list fails the same way.
TEST(SocketSet, EmptySetSendsNothingAndFails) {
    SocketSet set;
    EXPECT_EQ(SendToAll(set, net::LoopbackAddress(), 9, std::vector<uint8_t>(8)),
              Result::SocketFail);
    EXPECT_EQ(OpenSocketSetOn(set, {}), Result::SocketFail);
}

// Datagrams are taken whole up to 2048 bytes and cut to the caller's buffer;
// a longer one is consumed and reported with length 0.
TEST(SocketSet, DatagramSizesAroundTheLimit) {
    struct Case {
        size_t size;
        net::RecvStatus status;
        size_t copied;
    };
    // A 2048-byte datagram is still taken whole, but only 24 bytes are copied into the buffer.
    // From 2049 bytes on, the status is TooLarge and nothing is copied, while fullLength still
    // reports the real size.
    const Case cases[] = {
        {8, net::RecvStatus::Ok, 8},          {24, net::RecvStatus::Ok, 24},
        {2048, net::RecvStatus::Ok, 24},      {2049, net::RecvStatus::TooLarge, 0},
        {3000, net::RecvStatus::TooLarge, 0},
    };
    net::Socket sock = net::OpenUdp(net::LoopbackAddress(), 0, net::Broadcast::Off);
    ASSERT_TRUE(sock.valid());
    const uint16_t port = net::LocalPort(sock.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> sent(c.size);
        // The i*7+1 pattern makes a shifted or partial copy show up in the comparison.
        for (size_t i = 0; i < sent.size(); ++i) sent[i] = uint8_t(i * 7 + 1);
        ASSERT_TRUE(net::SendTo(sock.get(), net::LoopbackAddress(), port, sent));
        std::array<int, 1> fds{sock.get()};
        ASSERT_EQ(net::WaitReadable(fds, 2000), 0);
        std::array<uint8_t, 24> buffer{};
        net::Datagram d;
        EXPECT_EQ(net::ReceiveFrom(sock.get(), buffer, 2048, d), c.status);
        EXPECT_EQ(d.length, c.copied);
        EXPECT_EQ(d.fullLength, c.size);
        EXPECT_EQ(d.fromPort, port);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + ptrdiff_t(c.copied), sent.begin()));
        // A single receive consumes each datagram, oversized or not, so the next receive finds the
        // socket empty.
        EXPECT_EQ(net::ReceiveFrom(sock.get(), buffer, 2048, d), net::RecvStatus::Empty);
    }
}

// ---- public boundary ----

int32_t Keep(const DeviceRecord*) { return 1; }

using EnumSearch = ff::testing_devlib::FreshLibraryState;

// The null callback is rejected, yet the slot attached before is gone, so the table is emptied
// before the callback is checked.
TEST_F(EnumSearch, NullCallbackStillEmptiesTheTable) {
    DeviceRecord r{};
    int32_t slot = -1;
    ASSERT_EQ(kst_Attach(&r, &slot), KST_OK);
    EXPECT_EQ(kst_EnumSearch(0, nullptr), KST_INVALID_PARAMETER);
    EXPECT_EQ(AttachedSlot(slot), nullptr);
}

// With 20 ms per wait and one round, the addressed search on a loopback address with no listener
// times out, and the table is emptied here too.
TEST_F(EnumSearch, AddressedLoopbackSearchEmptiesTheTableAndTimesOut) {
    DeviceRecord r{};
    int32_t slot = -1;
    ASSERT_EQ(kst_Attach(&r, &slot), KST_OK);
    kst_SetSearchTiming(20, 1);
    // Nobody listens there; only loopback traffic.
    EXPECT_EQ(kst_EnumSearch(inet_addr("127.66.77.88"), &Keep), KST_TIMEOUT);
    EXPECT_EQ(AttachedSlot(slot), nullptr);
}

}  // namespace

// ---- one search for a list of addresses ----

uint32_t ListedIp(uint32_t i) { return htonl(0x0A4D0100u + i); }  // 10.77.1.i

// Scripts modules for a list search. The module at kModuleIp, which is not in the list, answers a
// broadcast after 20 ms. Each addressed request is answered after 10 ms by the module at that
// address, unless it is silent.
struct ListNet : Net {
    std::vector<uint32_t> addresses;
    std::set<uint32_t> silent;
    // Every addressed request is answered by its module, unless silent; a
    // broadcast by the module at kModuleIp, which is not listed.
    void AnswerRequests() {
        transport.onSend = [this](const Sent& s) {
            if (s.address == 0xFFFFFFFFu) {
                transport.Queue(SearchReply(7, 29089, 0xEE, kModuleIp), kModuleIp, kLocal, 20);
                return;
            }
            if (silent.contains(s.address)) return;
            // The product code keeps hundreds of identities apart.
            transport.Queue(SearchReply(ntohl(s.address), 29089, 1, s.address), s.address, kLocal,
                            10);
        };
    }
    // Copies the addresses and timing into ListSearchParams and runs the list search with the
    // shared log.
    Result SearchList(int32_t timeoutMs, int32_t retries) {
        ListSearchParams p;
        p.addresses = addresses;
        p.timing = {timeoutMs, retries};
        return RunListSearch(transport, clock, p, log.Sink());
    }
    // Counts the requests sent to one address over the whole search.
    size_t SentTo(uint32_t address) const {
        return size_t(std::count_if(transport.sent.begin(), transport.sent.end(),
                                    [&](const Sent& s) { return s.address == address; }));
    }
};

// With 300 distinct addresses plus one duplicate, the search sends one request per distinct
// address and gets 300 records. It makes a single null call and ends well before one 4000 ms wait,
// since every listed module answered.
TEST(ListSearch, EndsAsSoonAsEveryListedModuleAnswered) {
    ListNet n;
    for (uint32_t i = 1; i <= 300; ++i) n.addresses.push_back(ListedIp(i));
    n.addresses.push_back(ListedIp(7));  // named twice, asked once
    n.AnswerRequests();
    const uint32_t start = n.clock.now;
    EXPECT_EQ(n.SearchList(4000, 4), Result::Ok);
    EXPECT_EQ(n.log.records.size(), 300u);
    EXPECT_EQ(n.transport.sent.size(), 300u);
    EXPECT_EQ(n.SentTo(ListedIp(7)), 1u);
    EXPECT_EQ(n.log.nulls, 1);
    EXPECT_LT(n.clock.now - start, 4000u);
    for (const DeviceRecord& r : n.log.records) {
        EXPECT_EQ(r.flags, KST_DEVICE_FLAG_ADDRESSED);
        // A module reached through the list is marked addressed and answers from its own address.
        EXPECT_EQ(r.sourceAddress, r.ipAddress);
    }
}

// Two of the ten modules never answer. They are asked in each of the 3 rounds, while the eight
// that answered are asked only once.
TEST(ListSearch, SilentModulesAreAskedAgainEachRoundAndCostOneSearch) {
    ListNet n;
    for (uint32_t i = 1; i <= 10; ++i) n.addresses.push_back(ListedIp(i));
    n.silent = {ListedIp(3), ListedIp(9)};
    n.AnswerRequests();
    const uint32_t start = n.clock.now;
    EXPECT_EQ(n.SearchList(1000, 3), Result::Ok);
    EXPECT_EQ(n.log.records.size(), 8u);
    // Round 1 brings news, rounds 2 and 3 do not: the search ends with them.
    EXPECT_GE(n.clock.now - start, 3000u);
    EXPECT_LT(n.clock.now - start, 3100u);
    EXPECT_EQ(n.SentTo(ListedIp(3)), 3u);
    EXPECT_EQ(n.SentTo(ListedIp(1)), 1u);
}

// A broadcast entry in the list adds the module it finds, with no flags. It also makes the search
// run both 500 ms rounds, although the listed module answered at once.
TEST(ListSearch, BroadcastAddsModulesFoundByBroadcastAndWaitsOutItsRounds) {
    ListNet n;
    n.addresses = {ListedIp(1), 0xFFFFFFFFu};
    n.AnswerRequests();
    const uint32_t start = n.clock.now;
    EXPECT_EQ(n.SearchList(500, 2), Result::Ok);
    ASSERT_EQ(n.log.records.size(), 2u);
    const auto byBroadcast =
        std::find_if(n.log.records.begin(), n.log.records.end(),
                     [](const DeviceRecord& r) { return r.ipAddress == kModuleIp; });
    ASSERT_NE(byBroadcast, n.log.records.end());
    EXPECT_EQ(byBroadcast->flags, 0);
    // Every listed module answered in the first round, yet the broadcast
    // waits out its rounds: one with news, one quiet.
    EXPECT_GE(n.clock.now - start, 1000u);
    EXPECT_LT(n.clock.now - start, 1100u);
    EXPECT_EQ(n.SentTo(ListedIp(1)), 1u);
    EXPECT_EQ(n.SentTo(0xFFFFFFFFu), 2u);
}

// When no request can be sent, the list search ends with SocketFail.
TEST(ListSearch, NoRequestSentIsASocketFailure) {
    ListNet n;
    n.addresses = {ListedIp(1), ListedIp(2)};
    n.transport.sendResult = Result::SocketFail;
    EXPECT_EQ(n.SearchList(500, 2), Result::SocketFail);
}

// The stop at 700 ms interrupts the 4000 ms wait for the silent module, which ends with UserBreak.
TEST(ListSearch, StopEndsTheWait) {
    ListNet n;
    n.addresses = {ListedIp(1)};
    n.silent = {ListedIp(1)};
    n.AnswerRequests();
    n.transport.stopAt = n.clock.now + 700;
    EXPECT_EQ(n.SearchList(4000, 4), Result::UserBreak);
}

// The sink returns 0 for the first record, so the search ends with UserBreak and the second answer
// is never reported.
TEST(ListSearch, SinkBreaksOff) {
    ListNet n;
    n.addresses = {ListedIp(1), ListedIp(2)};
    n.AnswerRequests();
    n.log.answerOnRecord = 0;
    EXPECT_EQ(n.SearchList(500, 2), Result::UserBreak);
    EXPECT_EQ(n.log.records.size(), 1u);
}
