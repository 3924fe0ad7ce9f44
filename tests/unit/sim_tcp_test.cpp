// The simulator's TCP side: login, frame length checks, reads, faults.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/md5.h"
#include "sim/module_state.h"
#include "sim/tcp_session.h"
#include "sim/text_pad.h"

namespace {

using ff::sim::ModuleState;
using ff::sim::TcpOutput;
using ff::sim::TcpSession;
using Bytes = std::vector<uint8_t>;

// Fixed challenge bytes make the digests and challenge answers below predictable.
constexpr std::array<uint8_t, 4> kChallenge = {0xC1, 0xC2, 0xC3, 0xC4};

// Only the password and the product code are set; the product code decides which kind of
// credential the module accepts.
ModuleState State(uint32_t productCode = 0x80005001u, std::string password = "secret") {
    ff::sim::Options o;
    o.password = std::move(password);
    ff::sim::ModuleIdentity id;
    id.productCode = productCode;
    return ff::sim::MakeModuleState(o, id);
}

// A frame is a code byte, a flag byte of 1, and a big-endian 16-bit payload length, followed by
// the payload.
Bytes Frame(uint8_t code, Bytes payload = {}) {
    Bytes f(4 + payload.size(), 0);
    f[0] = code;
    f[1] = 1;
    f[2] = uint8_t(payload.size() >> 8);
    f[3] = uint8_t(payload.size());
    std::copy(payload.begin(), payload.end(), f.begin() + 4);
    return f;
}

// All joins every output chunk in order and ignores any delays, so an answer can be compared as a
// single byte string.
Bytes All(const TcpOutput& out) {
    Bytes b;
    for (const auto& c : out.chunks) b.insert(b.end(), c.bytes.begin(), c.bytes.end());
    return b;
}

// The password bytes and the challenge are passed to ff::Md5 as two parts; an empty challenge
// gives a digest over the password alone.
Bytes Digest(const std::string& pw, std::span<const uint8_t> challenge) {
    auto d = ff::Md5({reinterpret_cast<const uint8_t*>(pw.data()), pw.size()}, challenge);
    return {d.begin(), d.end()};
}

// The password is copied into 16 zero bytes and sent unhashed, the credential form for plain
// modules.
Bytes Plain(const std::string& pw) {
    Bytes b(16, 0);
    std::copy(pw.begin(), pw.end(), b.begin());
    return b;
}

// Challenge, then credential; returns the credential's answer.
Bytes Login(TcpSession& s, const Bytes& credential) {
    // The challenge answer is 0x00, 0x01, then length 4, then the four challenge bytes.
    EXPECT_EQ(All(s.Feed(Frame(0))), (Bytes{0x00, 0x01, 0x00, 0x04, 0xC1, 0xC2, 0xC3, 0xC4}));
    return All(s.Feed(Frame(1, credential)));
}

// Each case gives the product code, the credential bytes, and the login status expected in byte 1
// of the answer.
struct LoginCase {
    const char* name;
    uint32_t productCode;
    Bytes credential;
    uint8_t status;
};

class SimTcpLogin : public testing::TestWithParam<LoginCase> {};

TEST_P(SimTcpLogin, CredentialChecked) {
    ModuleState state = State(GetParam().productCode);
    TcpSession s(state, kChallenge);
    EXPECT_EQ(Login(s, GetParam().credential), (Bytes{0x01, GetParam().status, 0x00, 0x00}));
    // The session counts as logged in exactly when the status is 1.
    EXPECT_EQ(s.LoggedIn(), GetParam().status == 1);
}

// Product code 0x800040A7 takes a plain password, while 0x80005001 and 0x800041A7 take a digest,
// and each refuses the other form.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimTcpLogin,
    testing::Values(
        LoginCase{"Digest", 0x80005001u, Digest("secret", kChallenge), 1},
        LoginCase{"DigestWrongPassword", 0x80005001u, Digest("Secret", kChallenge), 0},
        LoginCase{"DigestWithoutChallengeBytes", 0x80005001u, Digest("secret", {}), 0},
        LoginCase{"PlainForProduct800040xx", 0x800040A7u, Plain("secret"), 1},
        LoginCase{"PlainWhereDigestExpected", 0x80005001u, Plain("secret"), 0},
        LoginCase{"DigestWherePlainExpected", 0x800040A7u, Digest("secret", kChallenge), 0},
        // Byte 1 of the product code 0x41 instead of 0x40: a digest module.
        LoginCase{"SecondByte41IsDigest", 0x800041A7u, Digest("secret", kChallenge), 1}),
    [](const auto& info) { return std::string(info.param.name); });

// With an empty password, only the four challenge bytes go into the digest, and the login is still
// accepted.
TEST(SimTcp, EmptyPasswordDigestIsOverChallengeAlone) {
    ModuleState state = State(0x80005001u, "");
    TcpSession s(state, kChallenge);
    EXPECT_EQ(Login(s, Digest("", kChallenge)), (Bytes{0x01, 0x01, 0x00, 0x00}));
}

TEST(SimTcp, CredentialBeforeChallengeRefused) {
    ModuleState state = State();
    TcpSession s(state, kChallenge);
    // A credential sent before any challenge was requested is refused with status 0.
    EXPECT_EQ(All(s.Feed(Frame(1, Digest("secret", kChallenge)))), (Bytes{0x01, 0x00, 0x00, 0x00}));
}

TEST(SimTcp, OneCredentialPerChallenge) {
    ModuleState state = State();
    const std::array<uint8_t, 4> fresh = {0xD1, 0xD2, 0xD3, 0xD4};
    // The third constructor argument supplies the next challenge, here the fixed bytes D1 to D4.
    TcpSession s(state, kChallenge, [&] { return fresh; });
    EXPECT_EQ(Login(s, Digest("wrong", kChallenge)), (Bytes{0x01, 0x00, 0x00, 0x00}));
    // The right answer to the challenge already used comes too late.
    EXPECT_EQ(All(s.Feed(Frame(1, Digest("secret", kChallenge)))), (Bytes{0x01, 0x00, 0x00, 0x00}));
    // A new challenge request returns the fresh bytes, and only a digest over those bytes logs in.
    EXPECT_EQ(All(s.Feed(Frame(0))), (Bytes{0x00, 0x01, 0x00, 0x04, 0xD1, 0xD2, 0xD3, 0xD4}));
    EXPECT_EQ(All(s.Feed(Frame(1, Digest("secret", fresh)))), (Bytes{0x01, 0x01, 0x00, 0x00}));
    EXPECT_TRUE(s.LoggedIn());
}

TEST(SimTcp, FramesBeyondTheOutputBudgetWaitTheirTurn) {
    ModuleState state = State();
    TcpSession s(state, kChallenge);
    Bytes three;
    for (int i = 0; i < 3; ++i) {
        const Bytes f = Frame(0);
        three.insert(three.end(), f.begin(), f.end());
    }
    // Three challenge requests each produce an 8-byte answer, so a budget of 8 lets one answer out
    // and holds the other two.
    auto out = s.Feed(three, 8);
    EXPECT_EQ(out.chunks.size(), 1u);
    EXPECT_TRUE(s.Held());
    // Feeding no bytes with a budget of 100 releases the two held answers, and the session then
    // has nothing held and no partial frame.
    out = s.Feed({}, 100);
    EXPECT_EQ(out.chunks.size(), 2u);
    EXPECT_FALSE(s.Held());
    EXPECT_FALSE(s.MidFrame());
}

TEST(SimTcp, CommandsBeforeLoginRefused) {
    ModuleState state = State();
    TcpSession s(state, kChallenge);
    // Before login, command 0x0E gets its own code back with status 0.
    EXPECT_EQ(All(s.Feed(Frame(0x0E))), (Bytes{0x0E, 0x00, 0x00, 0x00}));
}

struct LengthCase {
    const char* name;
    uint8_t code;
    size_t payload;
    uint8_t status;
};

class SimTcpLength : public testing::TestWithParam<LengthCase> {};

// Each case logs in first, then sends a frame of the given size and checks the answer's code and
// status.
TEST_P(SimTcpLength, FrameLengthChecked) {
    ModuleState state = State();
    TcpSession s(state, kChallenge);
    Login(s, Digest("secret", kChallenge));
    Bytes payload(GetParam().payload, 0);
    // Byte 2 of the 0x62 payload is the value count; nine values need two bitmap bytes, so with
    // this count a 5-byte payload is accepted and a 4-byte one refused.
    if (GetParam().code == 0x62 && !payload.empty())
        payload[2] = 9;  // nine values: two bitmap bytes
    const Bytes answer = All(s.Feed(Frame(GetParam().code, payload)));
    ASSERT_GE(answer.size(), 4u);
    EXPECT_EQ(answer[0], GetParam().code);
    EXPECT_EQ(answer[1], GetParam().status);
}

// A payload of the wrong size gets status 0xFE, and an unknown code gets 0xFB.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimTcpLength,
    testing::Values(
        LengthCase{"Bare0E", 0x0E, 0, 1}, LengthCase{"Bare0EWithPayload", 0x0E, 1, 0xFE},
        LengthCase{"Byte09", 0x09, 1, 1}, LengthCase{"Byte09Long", 0x09, 2, 0xFE},
        LengthCase{"FourTexts28", 0x28, 164, 1}, LengthCase{"FourTexts28Short", 0x28, 163, 0xFE},
        LengthCase{"Block29", 0x29, 364, 1}, LengthCase{"Table73", 0x73, 584, 1},
        LengthCase{"BitList62NineValues", 0x62, 5, 1}, LengthCase{"BitList62Wrong", 0x62, 4, 0xFE},
        LengthCase{"Unknown03", 0x03, 0, 0xFB}, LengthCase{"Unknown99", 0x99, 2, 0xFB}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimTcp, FramesSplitAnywhereAndBatched) {
    ModuleState state = State();
    TcpSession s(state, kChallenge);
    Bytes stream = Frame(0);
    const Bytes cred = Frame(1, Digest("secret", kChallenge));
    stream.insert(stream.end(), cred.begin(), cred.end());
    const Bytes set = Frame(0x66, {1, 2, 3, 4});
    stream.insert(stream.end(), set.begin(), set.end());
    Bytes answers;
    // The stream is fed one byte at a time, so answers can appear only when the last byte of each
    // frame arrives.
    for (uint8_t b : stream) {
        const Bytes a = All(s.Feed(Bytes{b}));
        answers.insert(answers.end(), a.begin(), a.end());
    }
    EXPECT_EQ(answers, (Bytes{0x00, 0x01, 0x00, 0x04, 0xC1, 0xC2, 0xC3, 0xC4,  // challenge
                              0x01, 0x01, 0x00, 0x00,                          // credential
                              0x66, 0x01, 0x00, 0x00}));                       // set value
}

TEST(SimTcp, NameAndTextSetThenRead) {
    ModuleState state = State();
    TcpSession s(state, kChallenge);
    Login(s, Digest("secret", kChallenge));
    // 0x60: nonce, name (15 max), text protected with MD5(key || nonce).
    const Bytes nonce = {1, 2, 3, 4};
    // The 36-byte payload holds a 4-byte nonce, a 16-byte name field from offset 4, and 16 bytes
    // of protected text from offset 20.
    Bytes p(36, 0);
    std::copy(nonce.begin(), nonce.end(), p.begin());
    const std::string name = "front door";
    std::copy(name.begin(), name.end(), p.begin() + 4);
    // The text is protected with a pad derived from the password "secret" and this frame's nonce.
    const auto t = ff::sim::ProtectText("opensesame", ff::sim::TextPad("secret", nonce));
    std::copy(t.begin(), t.end(), p.begin() + 20);
    EXPECT_EQ(All(s.Feed(Frame(0x60, p))), (Bytes{0x60, 1, 0, 0}));

    // The read answer is 40 bytes: a 4-byte header and 36 bytes laid out like the set payload.
    const Bytes r = All(s.Feed(Frame(0x61)));
    ASSERT_EQ(r.size(), 40u);
    EXPECT_EQ((Bytes{r[0], r[1], r[2], r[3]}), (Bytes{0x61, 1, 0, 36}));
    // The name field is zero-padded, so reading it as a C string stops at the end of "front door".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[8])), name);
    // The pad is rebuilt from the nonce inside the read answer at bytes 4 to 7, not from the one
    // that was sent.
    const auto pad = ff::sim::TextPad("secret", std::span<const uint8_t>(r).subspan(4, 4));
    EXPECT_EQ(ff::sim::RevealText(std::span<const uint8_t>(r).subspan(24, 16), pad), "opensesame");
}

TEST(SimTcp, RecordAndTableReads) {
    ModuleState state = State();
    TcpSession s(state, kChallenge);
    Login(s, Digest("secret", kChallenge));
    // Record index 2 is requested in the first payload byte.
    const Bytes rec = All(s.Feed(Frame(0x72, {2, 0, 0, 0})));
    ASSERT_EQ(rec.size(), 176u);
    EXPECT_EQ(rec[4], 2);  // index
    EXPECT_EQ(rec[6], 3);  // records held
    // The record's nonce sits at bytes 8 to 11, and its protected text starts 24 bytes into the
    // record body at offset 12.
    const auto pad = ff::sim::TextPad("secret", std::span<const uint8_t>(rec).subspan(8, 4));
    EXPECT_EQ(ff::sim::RevealText(std::span<const uint8_t>(rec).subspan(12 + 24, 16), pad),
              "record 2");
    EXPECT_EQ(rec[12 + 58], 0);
    // Index 9 is past the three records held, so the answer is status 0xFB with no payload.
    EXPECT_EQ(All(s.Feed(Frame(0x72, {9, 0, 0, 0}))), (Bytes{0x72, 0xFB, 0, 0}));

    const Bytes table = All(s.Feed(Frame(0x74)));
    ASSERT_EQ(table.size(), 588u);
    EXPECT_EQ(table[4], 4);
    const auto tpad = ff::sim::TextPad("secret", std::span<const uint8_t>(table).subspan(8, 4));
    // Table entries are 16 bytes each from offset 332, so entry 3 starts at 332 + 48 = 380.
    EXPECT_EQ(ff::sim::RevealText(std::span<const uint8_t>(table).subspan(332 + 16 * 3, 16), tpad),
              "entry 3");
}

struct FaultCase {
    const char* name;
    ff::sim::TcpFaults faults;
    uint8_t code;  // the frame sent after login
    std::function<void(const TcpOutput&)> check;
};

// The fault applies to the listed codes; status is used only by Status mode and defaults to 1.
ff::sim::TcpFaults Fault(ff::sim::TcpFaultMode mode, std::vector<uint32_t> codes = {},
                         uint8_t status = 1) {
    ff::sim::TcpFaults f;
    f.mode = mode;
    f.codes = std::move(codes);
    f.status = status;
    return f;
}

class SimTcpFault : public testing::TestWithParam<FaultCase> {};

TEST_P(SimTcpFault, Answer) {
    ModuleState state = State();
    state.faults = GetParam().faults;
    TcpSession s(state, kChallenge);
    // Code 0 is the challenge request, which is sent without logging in first; every other code is
    // sent after login.
    if (GetParam().code != 0) Login(s, Digest("secret", kChallenge));
    GetParam().check(s.Feed(Frame(GetParam().code)));
}

using M = ff::sim::TcpFaultMode;
INSTANTIATE_TEST_SUITE_P(
    Cases, SimTcpFault,
    testing::Values(FaultCase{"NeverAnswer", Fault(M::NeverAnswer, {0x0E}), 0x0E,
                              [](const TcpOutput& o) {
                                  // NeverAnswer produces no output and does not close the
                                  // connection.
                                  EXPECT_TRUE(o.chunks.empty());
                                  EXPECT_FALSE(o.close);
                              }},
                    FaultCase{"NoChallenge", Fault(M::NeverAnswer, {0}), 0,
                              [](const TcpOutput& o) { EXPECT_TRUE(o.chunks.empty()); }},
                    FaultCase{"Close", Fault(M::Close, {0x17}), 0x17,
                              [](const TcpOutput& o) {
                                  EXPECT_TRUE(o.chunks.empty());
                                  EXPECT_TRUE(o.close);
                              }},
                    FaultCase{"LateOther", Fault(M::LateOther, {0x54}), 0x54,
                              [](const TcpOutput& o) {
                                  // LateOther sends a different code first, and then the real
                                  // answer as a second chunk with a delay greater than zero.
                                  ASSERT_EQ(o.chunks.size(), 2u);
                                  EXPECT_EQ(o.chunks[0].bytes, (Bytes{0xD4, 1, 0, 0}));
                                  EXPECT_EQ(o.chunks[1].bytes, (Bytes{0x54, 1, 0, 0}));
                                  EXPECT_GT(o.chunks[1].delayMs, 0u);
                              }},
                    FaultCase{"StatusFD", Fault(M::Status, {0x0E}, 0xFD), 0x0E,
                              [](const TcpOutput& o) {
                                  EXPECT_EQ(All(o), (Bytes{0x0E, 0xFD, 0, 0}));
                              }},
                    FaultCase{"OtherCodeUntouched", Fault(M::Close, {0x17}), 0x0E,
                              [](const TcpOutput& o) {
                                  // A fault on 0x17 leaves code 0x0E answered normally with status
                                  // 1.
                                  EXPECT_EQ(All(o), (Bytes{0x0E, 1, 0, 0}));
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(SimTcpLog, LoginLineDecoded) {
    ModuleState state = State();
    TcpSession s(state, kChallenge);
    s.Feed(Frame(0));
    // Only the credential frame is checked; it produces exactly one log entry.
    const auto out = s.Feed(Frame(1, Digest("wrong", kChallenge)));
    ASSERT_EQ(out.log.size(), 1u);
    const std::string line = out.log[0].Text();
    EXPECT_NE(line.find(R"("event":"tcp","code":1,"flag":1,"length":16,)"), std::string::npos)
        << line;
    // The log line records the credential variant, whether a challenge was sent, the result and
    // the answer status.
    EXPECT_NE(line.find(R"("variant":"digest","challengeSent":true,"ok":false,"answer":0)"),
              std::string::npos)
        << line;
}

TEST(SimTcpLog, NamesFromTheWireStayValidJson) {
    EXPECT_EQ(ff::sim::JsonQuote("a\"b\\c\n\x01\xff"), R"("a\"b\\c\u000a\u0001\u00ff")");
}

}  // namespace
