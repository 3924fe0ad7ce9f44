// The simulator's UDP side: datagram in, replies out.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "sim/udp_peer.h"

namespace {

using ff::sim::IdentityPlan;
using ff::sim::MakeIdentities;
using ff::sim::UdpFaults;
using ff::sim::UdpPeer;
using Bytes = std::vector<uint8_t>;

// Three modules: product 0x80005001, model 29089, MACs 02:54:56:00:00:01..03,
// reported addresses 10.1.2.3 .. 10.1.2.5.
std::vector<ff::sim::ModuleIdentity> ThreeModules() {
    // Only the count and the first address are set here, so the product code, model and MACs
    // described above come from what MakeIdentities does with an otherwise default plan; the
    // golden bytes in the first test pin those values down.
    IdentityPlan plan;
    plan.count = 3;
    plan.firstIp = 0x0302010Au;  // 10.1.2.3 in network order
    return MakeIdentities(plan);
}

// Each call rebuilds all three identities and copies out one module's 12 bytes. In the golden
// reply these are the 4-byte product code, the 2-byte model and the 6-byte MAC.
Bytes Identity(size_t module) {
    auto b = ThreeModules()[module].Bytes();
    return {b.begin(), b.end()};
}

// Builds a search: code 1, then status 0, then a big-endian length of which only the low byte is
// written, then the 4-byte tag, then one 12-byte identity per listed module. Listing one module
// gives a length of 8 + 12 = 20; listing three gives 44.
Bytes Search(std::vector<size_t> listed = {}, Bytes tag = {0, 0, 0, 0}) {
    Bytes d = {0x01, 0x00, 0x00, uint8_t(8 + 12 * listed.size())};
    d.insert(d.end(), tag.begin(), tag.end());
    for (size_t m : listed) {
        Bytes id = Identity(m);
        d.insert(d.end(), id.begin(), id.end());
    }
    return d;
}

// Builds a command addressed to one module: code, status 0, a length of 20 plus the parameter
// count, a zero tag, the module's identity, then the parameters. For example, Command(33, 2,
// {0x34, 0x12}) has length 22, which is the value the log test below looks for.
Bytes Command(uint8_t code, size_t module, Bytes params = {}) {
    Bytes d = {code, 0, 0, uint8_t(20 + params.size()), 0, 0, 0, 0};
    Bytes id = Identity(module);
    d.insert(d.end(), id.begin(), id.end());
    d.insert(d.end(), params.begin(), params.end());
    return d;
}

// A search that lists nobody gets an answer from every module. The reply from module 1 is then
// compared byte for byte.
TEST(SimUdp, SearchReplyGoldenBytes) {
    UdpPeer peer(ThreeModules(), {});
    auto a = peer.Answer(Search());
    // The assertion stops the test before replies[1] is read when fewer replies came back.
    ASSERT_EQ(a.replies.size(), 3u);
    const Bytes golden = {
        0x81, 0x00,                          // search reply, status 0
        0x00, 0x18,                          // length 24, big-endian
        0x00, 0x00, 0x00, 0x00,              // tag echoed
        0x01, 0x50, 0x00, 0x80,              // product code 0x80005001, little-endian
        0xA1, 0x71,                          // model 29089, little-endian
        0x02, 0x54, 0x56, 0x00, 0x00, 0x02,  // MAC of the second module
        10,   1,    2,    4,                 // reported address 10.1.2.4
    };
    EXPECT_EQ(a.replies[1].bytes, golden);
    EXPECT_EQ(a.replies[1].module, 1u);
}

// With two models for three modules, the models are handed out in turn, so module 2 gets the first
// model again. Its MAC must still differ from module 0's.
TEST(SimUdp, ModelsAssignedInTurn) {
    IdentityPlan plan;
    plan.count = 3;
    plan.models = {29089, 29090};
    auto ids = MakeIdentities(plan);
    EXPECT_EQ(ids[0].modelId, 29089);
    EXPECT_EQ(ids[1].modelId, 29090);
    EXPECT_EQ(ids[2].modelId, 29089);
    EXPECT_NE(ids[0].mac, ids[2].mac);
}

// A datagram together with the module indices expected to reply, in the order the peer returns
// them.
struct FilterCase {
    const char* name;
    Bytes datagram;
    std::vector<size_t> answering;  // modules that reply, in order
};

class SimUdpFilter : public testing::TestWithParam<FilterCase> {};

// Each case uses a fresh three-module peer and compares only the list of answering module indices.
// Reply contents are checked elsewhere.
TEST_P(SimUdpFilter, OnlyTheRightModulesAnswer) {
    UdpPeer peer(ThreeModules(), {});
    auto a = peer.Answer(GetParam().datagram);
    std::vector<size_t> got;
    for (const auto& r : a.replies) got.push_back(r.module);
    EXPECT_EQ(got, GetParam().answering);
}

// Keeps the first n bytes. Search({0}) is 8 + 12 = 20 bytes, so cutting it to 19 leaves a partial
// identity, which must list nobody.
Bytes Truncated(Bytes d, size_t n) {
    d.resize(n);
    return d;
}

// The rows cover which modules stay silent: those listed in a search, a command addressed to
// another or unknown identity, datagrams shorter than a header or identity, reply codes and codes
// missing from the command table.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimUdpFilter,
    testing::Values(FilterCase{"SearchAll", Search(), {0, 1, 2}},
                    FilterCase{"ListedModuleSilent", Search({1}), {0, 2}},
                    FilterCase{"AllListed", Search({2, 0, 1}), {}},
                    // A trailing partial identity lists nobody.
                    FilterCase{"PartialListEntry", Truncated(Search({0}), 19), {0, 1, 2}},
                    FilterCase{"CommandToSecond", Command(17, 1), {1}},
                    FilterCase{"CommandToThird", Command(19, 2), {2}},
                    FilterCase{"CommandToStranger",
                               [] {
                                   // Byte 19 is the last byte of the identity (8 header bytes plus
                                   // 12), which is the final MAC byte. Changing it to 0x77 matches
                                   // none of the three modules, whose final bytes are 01 to 03.
                                   auto d = Command(17, 0);
                                   d[19] = 0x77;
                                   return d;
                               }(),
                               {}},
                    FilterCase{"CommandWithoutIdentity", Truncated(Command(17, 0), 19), {}},
                    FilterCase{"ShortDatagram", Bytes{1, 0, 0}, {}},
                    FilterCase{"ReplyNotAnswered",
                               [] {
                                   // 0x91 is code 17 with the high bit set, the form replies take
                                   // (0x81 in the golden search reply). The peer must not answer
                                   // it.
                                   auto d = Command(17, 0);
                                   d[0] = 0x91;
                                   return d;
                               }(),
                               {}},
                    FilterCase{"UnknownCode", Command(3, 0), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every shape in the command table is sent to module 0 with tag 9,8,7,6 and its parameter bytes
// zero-filled. Each reply must have the table's size, the request code plus 0x80, status 0, a
// big-endian length equal to that size and the echoed tag.
TEST(SimUdp, TagEchoedAndHeaderOfEveryCommand) {
    UdpPeer peer(ThreeModules(), {});
    for (const auto& shape : ff::sim::UdpCommandShapes()) {
        Bytes d = shape.code == 1 ? Search({}, {9, 8, 7, 6}) : Command(shape.code, 0);
        // Search() takes the tag as an argument, while Command() writes zeros, so the tag is
        // patched into bytes 4 to 7 afterwards.
        if (shape.code != 1) std::copy_n(Bytes{9, 8, 7, 6}.begin(), 4, d.begin() + 4);
        d.resize(d.size() + shape.paramBytes, 0);
        auto a = peer.Answer(d);
        // A search goes to all three modules, so three replies come back, while a command reaches
        // only module 0. The int() cast makes a failure print the code as a number rather than as
        // a character.
        ASSERT_EQ(a.replies.size(), shape.code == 1 ? 3u : 1u) << int(shape.code);
        const Bytes& r = a.replies[0].bytes;
        ASSERT_EQ(r.size(), shape.replySize) << int(shape.code);
        EXPECT_EQ(r[0], shape.code | 0x80) << int(shape.code);
        EXPECT_EQ(r[1], 0) << int(shape.code);
        EXPECT_EQ((r[2] << 8) | r[3], shape.replySize) << int(shape.code);
        EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 8), (Bytes{9, 8, 7, 6})) << int(shape.code);
    }
}

// The list holds 54 codes.
TEST(SimUdp, AllFiftyFourCodesKnown) {
    const uint8_t codes[] = {1,  2,  16, 17, 18, 19, 20,  21,  22,  23,  24,  25, 26, 27,
                             28, 29, 31, 33, 34, 35, 36,  37,  38,  39,  40,  41, 42, 43,
                             46, 49, 50, 52, 53, 54, 55,  65,  66,  68,  69,  70, 71, 72,
                             73, 81, 82, 83, 98, 99, 100, 101, 102, 113, 114, 115};
    // Each listed code has to be found in the table.
    for (uint8_t c : codes) EXPECT_NE(ff::sim::FindUdpCommand(c), nullptr) << int(c);
    // Together with the loop above, this equal count leaves no room in the table for a code that
    // is not in the list.
    EXPECT_EQ(std::size(codes), ff::sim::UdpCommandShapes().size());
}

// Reads a little-endian 16-bit field of a reply. The fields it checks hold only values below
// 65536.
uint16_t Le16(const Bytes& r, size_t off) { return uint16_t(r[off] | (r[off + 1] << 8)); }

// One row per reply family: the request, its reply size and a check of the
// fields the host reads.
struct FamilyCase {
    const char* name;
    uint8_t code;
    Bytes params;
    size_t replySize;
    // Asserts on the reply's fields. It runs only after the reply size matches.
    std::function<void(const Bytes&)> check;
};

class SimUdpFamily : public testing::TestWithParam<FamilyCase> {};

// The peer is given 20 ports and 40 list entries, so the rows below can request more than fits in
// one reply or more than the module holds.
TEST_P(SimUdpFamily, ReplyShape) {
    UdpPeer peer(ThreeModules(), {}, /*ports=*/20, /*listEntries=*/40);
    ff::sim::FsSummary fs;
    fs.capacity = 1000;
    // 336 is what MakeImage produces for one file of at most 16 bytes: a 256-byte header, one
    // 64-byte entry and one 16-byte data block.
    fs.imageLength = 336;
    fs.entryCount = 1;
    peer.SetFsSummary(fs);
    auto a = peer.Answer(Command(GetParam().code, 0, GetParam().params));
    ASSERT_EQ(a.replies.size(), 1u);
    ASSERT_EQ(a.replies[0].bytes.size(), GetParam().replySize);
    GetParam().check(a.replies[0].bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Families, SimUdpFamily,
    testing::Values(
        FamilyCase{"Confirm2", 2, {0x34, 0x12}, 20, [](const Bytes&) {}},
        FamilyCase{"FsInfo17",
                   17,
                   {},
                   68,
                   [](const Bytes& r) {
                       // The three values come back at fixed offsets 20, 24 and 28 of the reply.
                       EXPECT_EQ(Le16(r, 20), 1000);  // capacity
                       EXPECT_EQ(Le16(r, 24), 336);   // image length
                       EXPECT_EQ(r[28], 1);           // files
                   }},
        FamilyCase{"Text16ZeroTerminatedIn40",
                   16,
                   {},
                   60,
                   [](const Bytes& r) {
                       // The string is read up to its first zero, and byte 59 is the last byte of
                       // the 40-byte field that starts at 20. Both checks together show the text
                       // ends early and the rest is zero.
                       EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[20])),
                                 "tavorsim 16 module 0");
                       EXPECT_EQ(r[59], 0);  // the field is zero-filled to its end
                   }},
        FamilyCase{"Texts40Four",
                   40,
                   {},
                   184,
                   [](const Bytes& r) {
                       // Text 3, the fourth text, has to start at byte 104 and be zero-terminated.
                       EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[104])),
                                 "tavorsim 40 module 0 text 3");
                   }},
        FamilyCase{"List20Count",
                   20,
                   {0x00, 0x05},
                   4120,
                   [](const Bytes& r) {
                       // The count in the parameters is big-endian: {0x00, 0x05} asks for 5
                       // entries. Entries are 16 bytes each from byte 24, so the reply's 4120
                       // bytes hold 24 + 256 × 16. The sixth entry, at byte 104, must be empty.
                       EXPECT_EQ(Le16(r, 20), 5);
                       EXPECT_NE(r[24 + 15], 0);      // 16th byte set: the host must clear it
                       EXPECT_EQ(r[24 + 5 * 16], 0);  // nothing past the count
                   }},
        FamilyCase{"List20CappedByModule",
                   20,
                   {0x01, 0x00},
                   4120,
                   [](const Bytes& r) { EXPECT_EQ(Le16(r, 20), 40); }},
        FamilyCase{"List29FirstPage",
                   29,
                   {0x00, 0x28, 0x00, 0x00},
                   4120,
                   [](const Bytes& r) {
                       // {0x00, 0x28} asks for 40 entries, but only 16 come back on this page.
                       EXPECT_EQ(Le16(r, 20), 16);
                       EXPECT_EQ(Le16(r, 22), 1);  // more follow: next page is 2
                   }},
        FamilyCase{"List29LastPage",
                   29,
                   {0x00, 0x08, 0x03, 0x00},
                   4120,
                   [](const Bytes& r) {
                       // The first byte of entry 32 must equal 29 + 32 × 16 + 1 = 542, which wraps
                       // to 30 as a byte.
                       EXPECT_EQ(Le16(r, 20), 8);  // entries 32..39
                       EXPECT_EQ(Le16(r, 22), 0);
                       EXPECT_EQ(r[24], uint8_t(29 + 32 * 16 + 1));
                   }},
        FamilyCase{"PortAllCountAboveCap",
                   54,
                   {0},
                   280,
                   [](const Bytes& r) {
                       // Byte 21 carries the claimed count of 20 ports, while the 280-byte reply
                       // (24 + 16 × 16) has room for only 16 entries. Entry 0 starts with 54 + 16
                       // and entry 15 starts with 54 + 256, which wraps to 54.
                       EXPECT_EQ(r[21], 20);  // all 20 ports claimed, 16 fit
                       EXPECT_EQ(r[24], uint8_t(54 + 16));
                       EXPECT_EQ(r[24 + 15 * 16], uint8_t(54 + 16 * 16));
                   }},
        FamilyCase{"PortOne",
                   49,
                   {3, 0},
                   152,
                   [](const Bytes& r) {
                       // Asking for port 3 returns one entry, and its first byte is 49 + 3 × 16 =
                       // 97.
                       EXPECT_EQ(r[21], 1);
                       EXPECT_EQ(r[24], uint8_t(49 + 3 * 16));
                   }},
        FamilyCase{"PortText55",
                   55,
                   {2},
                   280,
                   [](const Bytes& r) {
                       EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[24])), "port 2");
                   }},
        FamilyCase{"Port115HoldsTwenty",
                   115,
                   {0, 0, 0, 0},
                   664,
                   [](const Bytes& r) {
                       // All 20 ports are reported. 115 + 20 × 16 = 435 wraps to 179.
                       EXPECT_EQ(r[21], 20);
                       EXPECT_EQ(r[24 + 19 * 20], uint8_t(115 + 20 * 16));
                   }},
        FamilyCase{"Port81ExtraByte", 81, {0}, 216, [](const Bytes& r) { EXPECT_EQ(r[22], 0x40); }},
        FamilyCase{"Block72",
                   72,
                   {1},
                   196,
                   [](const Bytes& r) { EXPECT_EQ(r[195], uint8_t(72 * 7 + 195)); }},
        FamilyCase{"Bits98",
                   98,
                   {1, 0, 16},
                   25,
                   [](const Bytes& r) { EXPECT_EQ(Le16(r, 23), uint16_t(0xA5C3 ^ (98 << 4))); }},
        FamilyCase{"Block31",
                   31,
                   {0x00, 0x00, 0x10, 0x00, 2, 16},
                   37,
                   [](const Bytes& r) {
                       // The reply is 37 bytes, and only bytes 20, 21 and 36 are checked.
                       EXPECT_EQ(r[20], 1);
                       EXPECT_EQ(r[21], 0x00);
                       EXPECT_EQ(r[36], 0x0F);
                   }},
        FamilyCase{"Scalar19",
                   19,
                   {},
                   22,
                   [](const Bytes& r) { EXPECT_EQ(r[20], uint8_t(19 * 7 + 20)); }}),
    [](const auto& info) { return std::string(info.param.name); });

// answered holds one flag per successive request, so faults that depend on how many requests came
// before can be expressed.
struct FaultCase {
    const char* name;
    UdpFaults faults;
    std::vector<bool> answered;  // for successive command 17 requests to module 0
    std::function<void(const Bytes&)> check;
};

// Starts from a default UdpFaults and lets each row change only the fields it is about.
UdpFaults Faults(std::function<void(UdpFaults&)> set) {
    UdpFaults f;
    set(f);
    return f;
}

class SimUdpFault : public testing::TestWithParam<FaultCase> {};

// All requests in a case go to the same peer, so any fault state that counts requests carries from
// one iteration to the next. The check runs only on requests that were answered.
TEST_P(SimUdpFault, Replies) {
    UdpPeer peer(ThreeModules(), GetParam().faults);
    for (size_t i = 0; i < GetParam().answered.size(); ++i) {
        auto a = peer.Answer(Command(17, 0));
        ASSERT_EQ(a.replies.size(), GetParam().answered[i] ? 1u : 0u) << "request " << i + 1;
        if (!a.replies.empty()) GetParam().check(a.replies[0].bytes);
    }
}

// For rows where only whether a reply came back matters.
const auto kNoCheck = [](const Bytes&) {};

INSTANTIATE_TEST_SUITE_P(
    Cases, SimUdpFault,
    testing::Values(
        FaultCase{
            "Silent", Faults([](auto& f) { f.silent = true; }), {false, false, false}, kNoCheck},
        FaultCase{"ReplyFromThird",
                  Faults([](auto& f) { f.replyFrom = 3; }),
                  {false, false, true, true},
                  kNoCheck},
        FaultCase{"Status",
                  Faults([](auto& f) { f.status = 1; }),
                  {true},
                  [](const Bytes& r) { EXPECT_EQ(r[1], 1); }},
        FaultCase{
            "WrongTag",
            Faults([](auto& f) { f.wrongTag = true; }),
            {true},
            [](const Bytes& r) { EXPECT_NE(Bytes(r.begin() + 4, r.begin() + 8), Bytes(4, 0)); }},
        FaultCase{"OtherCode",
                  Faults([](auto& f) { f.replyCode = 0x92; }),
                  {true},
                  [](const Bytes& r) { EXPECT_EQ(r[0], 0x92); }},
        FaultCase{"OtherCommandsOnly",
                  Faults([](auto& f) {
                      // With codes limited to 1, the silent fault applies only to searches, so
                      // command 17 is answered normally with status 0.
                      f.silent = true;
                      f.codes = {1};
                  }),
                  {true, true},
                  [](const Bytes& r) { EXPECT_EQ(r[1], 0); }},
        FaultCase{
            "DropAll", Faults([](auto& f) { f.dropPercent = 100; }), {false, false}, kNoCheck}),
    [](const auto& info) { return std::string(info.param.name); });

// The fault applies only to code 17. The 250 ms delay must therefore appear on the reply to 17 and
// stay at 0 on the reply to 19. at(0) throws, rather than reading past the end, if no reply came
// back.
TEST(SimUdp, DelayCarriedOnFaultedRepliesOnly) {
    UdpFaults f;
    f.delayMs = 250;
    f.codes = {17};
    UdpPeer peer(ThreeModules(), f);
    EXPECT_EQ(peer.Answer(Command(17, 0)).replies.at(0).delayMs, 250u);
    EXPECT_EQ(peer.Answer(Command(19, 0)).replies.at(0).delayMs, 0u);
}

// Each seed gets its own peer and 200 requests at a 50% drop rate. The same seed must give the
// same keep/drop pattern, another seed a different one, and the kept count must fall in a loose
// band around 100.
TEST(SimUdp, DropShareIsDeterministicPerSeed) {
    auto pattern = [](uint64_t seed) {
        UdpFaults f;
        f.dropPercent = 50;
        f.seed = seed;
        UdpPeer peer(ThreeModules(), f);
        std::vector<bool> kept;
        for (int i = 0; i < 200; ++i) kept.push_back(!peer.Answer(Command(17, 0)).replies.empty());
        return kept;
    };
    const auto a = pattern(7);
    EXPECT_EQ(a, pattern(7));
    EXPECT_NE(a, pattern(8));
    const auto kept = std::count(a.begin(), a.end(), true);
    EXPECT_GT(kept, 60);
    EXPECT_LT(kept, 140);
}

// DescribeDatagram writes a JSON description. 2147504129 is the product code 0x80005001 in
// decimal.
TEST(SimUdp, LogDescribesSearchAndCommand) {
    ff::sim::JsonLine search;
    ff::sim::DescribeDatagram(Search({0}), search);
    EXPECT_NE(
        search.Text().find(
            R"("known":[{"productCode":2147504129,"modelId":29089,"mac":"02:54:56:00:00:01"}])"),
        std::string::npos)
        << search.Text();
    ff::sim::JsonLine command;
    // The length of 22 is 20 plus the 2 parameter bytes. The zero tag and the parameters appear as
    // hex strings in their byte order.
    ff::sim::DescribeDatagram(Command(33, 2, {0x34, 0x12}), command);
    EXPECT_NE(command.Text().find(
                  R"("code":33,"status":0,"length":22,"tag":"00000000","kind":"command")"),
              std::string::npos)
        << command.Text();
    EXPECT_NE(command.Text().find(R"("params":"3412")"), std::string::npos);
}

}  // namespace
