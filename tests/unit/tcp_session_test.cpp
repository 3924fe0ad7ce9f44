/*
 * Tests the TCP session layer on several kinds of stream. TcpExchange and ConnectWithin run
 * against FakeStream and FakeConnection on a FakeClock, so waits show up as exact milliseconds.
 * TcpConnect runs against a real loopback socket. kst_Login runs against a LoopbackModule thread
 * driven by LoginModule, and ExchangeLogin runs again on fake time. TcpDispatch runs over a
 * socketpair whose far end the test reads and writes. The fixtures derive from FreshLibraryState,
 * so each test starts from reset library state before attaching its own device slot.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>

#include "devlib/device_table.h"
#include "devlib/result.h"
#include "devlib/tcp_commands.h"
#include "devlib/tcp_exchange.h"
#include "devlib/tcp_session.h"
#include "devlib_state.h"
#include "platform/md5.h"
#include "platform/net.h"
#include "result_print.h"
#include "tcp_fakes.h"
#include "tcp_peer.h"

using namespace ff::devlib;
using namespace tcptest;
using ff::testing_tcp::FakeConnection;
using ff::testing_tcp::FakeStream;
using FakeClock = ff::testing_udp::FakeClock;
using WallClock = std::chrono::steady_clock;

namespace {

// ---- TcpExchange on a scripted stream and fake time ----

const std::vector<uint8_t> kRequest = Hex("09 01 00 01 07");

// Bundles the fake clock with a stream built on it. Members initialise in declaration order, so
// the stream gets a constructed clock, and start is read after both exist. Elapsed counts only
// fake milliseconds that the exchange's waits advanced.
struct Session {
    FakeClock clock;
    FakeStream stream{clock};
    const uint32_t start = clock.now;
    uint32_t Elapsed() const { return clock.now - start; }
    // The response buffer's size is the capacity a test passes in. With a 4-byte head, a capacity
    // of 4 leaves no room for any payload, which is what the PayloadBeyondCapacity row relies on.
    // The code 0x09 matches the first byte of kRequest.
    Result Exchange(size_t capacity, RequestTiming timing) {
        std::vector<uint8_t> response(capacity);
        return TcpExchange(0x09, stream, kRequest, response, timing);
    }
};

// The stray 0x08 answer is already there, and the real one costs 100 ms. If skipping the stray
// answer used up the single wait of {2000, 0}, the exchange would time out instead of ending at
// 100.
TEST(TcpExchangeLoop, SkipsAnswerToOtherCodeWithoutUsingAWait) {
    Session s;
    s.stream.Answer(Hex("08 01 00 00"));  // a late answer to an earlier request
    s.stream.Answer(Hex("09 01 00 00"), 100);
    // No timeout may be left over for the skip: one wait in all.
    EXPECT_EQ(s.Exchange(4, {2000, 0}), Result::Ok);
    EXPECT_EQ(s.Elapsed(), 100u);
}

// One queued answer, the response capacity handed to the exchange, and the Result it must map to.
struct ExchangeCase {
    const char* name;
    std::string answer;
    size_t capacity;
    Result result;
};
// Rows read as code, status, a two-byte payload count, then the payload. Status 01 accepts, 00
// refuses, and fe, fc, fb and fd map to their own results. A count of 2 with one byte present is
// refused, and so are two payload bytes that do not fit a capacity of 4.
const ExchangeCase kExchanges[] = {
    {"Accepted", "09 01 00 00", 4, Result::Ok},
    {"CountDisagrees", "09 01 00 02 aa", 8, Result::Refused},
    {"PayloadBeyondCapacity", "09 01 00 02 aa bb", 4, Result::Refused},
    {"StatusZero", "09 00 00 00", 4, Result::Refused},
    {"LengthError", "09 fe 00 00", 4, Result::LengthError},
    {"FormatError", "09 fc 00 00", 4, Result::FormatError},
    {"Invalid", "09 fb 00 00", 4, Result::Invalid},
    {"ModuleTimeout", "09 fd 00 00", 4, Result::Timeout},
};

class TcpExchangeAnswer : public testing::TestWithParam<ExchangeCase> {};

// The answer is queued before the exchange starts, so it is read without waiting. Elapsed stays 0
// even with five retries, and the request goes out exactly once, byte for byte.
TEST_P(TcpExchangeAnswer, MapsTheOneAnswer) {
    Session s;
    s.stream.Answer(Hex(GetParam().answer));
    EXPECT_EQ(s.Exchange(GetParam().capacity, {1000, 5}), GetParam().result);
    ASSERT_EQ(s.stream.sent.size(), 1u);  // sent once
    EXPECT_EQ(ToHex(s.stream.sent[0]), ToHex(kRequest));
    EXPECT_EQ(s.Elapsed(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, TcpExchangeAnswer, testing::ValuesIn(kExchanges),
                         [](const auto& info) { return std::string(info.param.name); });

// A closed stream ends the exchange as Refused without spending any of the 5000 ms timeout.
TEST(TcpExchangeLoop, ClosedConnectionFailsAtOnce) {
    Session s;
    s.stream.Close();
    EXPECT_EQ(s.Exchange(4, {5000, 5}), Result::Refused);
    EXPECT_EQ(s.Elapsed(), 0u);
}

// With failWaits set, the stream's wait reports an error, and the exchange turns that into
// SocketFail rather than Timeout.
TEST(TcpExchangeLoop, FailedWaitIsSocketFailure) {
    Session s;
    s.stream.failWaits = true;
    EXPECT_EQ(s.Exchange(4, {5000, 5}), Result::SocketFail);
}

// Nothing is ever answered, so each case runs until it times out. Retries 5 gives 6 waits, which
// is 240 ms at 40 ms each. Retries 0 and -3 both give a single wait. A 0 ms timeout still counts 3
// waits but adds no time. The request is sent only once however many waits follow.
TEST(TcpExchangeLoop, RetriesPlusOneWaitsThenTimeout) {
    const struct {
        RequestTiming timing;
        int waits;
    } cases[] = {{{40, 5}, 6}, {{40, 0}, 1}, {{40, -3}, 1}, {{0, 2}, 3}};
    for (const auto& c : cases) {
        Session s;
        EXPECT_EQ(s.Exchange(4, c.timing), Result::Timeout);
        EXPECT_EQ(s.stream.waits, c.waits);
        EXPECT_EQ(s.Elapsed(), uint32_t(c.waits * std::max(c.timing.timeoutMs, 0)));
        EXPECT_EQ(s.stream.sent.size(), 1u);  // waits are not new requests
    }
}

// Timing {50, 1} allows two 50 ms waits in all. The stalled send and the answer draw on that one
// allowance, so the total is 100 ms and not 200.
TEST(TcpExchangeLoop, AModuleThatStopsReadingCostsTheWaitsOnce) {
    Session s;
    s.stream.stallSends = true;
    EXPECT_EQ(s.Exchange(4, {50, 1}), Result::Timeout);
    EXPECT_EQ(s.Elapsed(), 2u * 50);  // the send's stall uses up the answer's waits too
}

// ---- connecting ----

struct ConnectCase {
    // The first result the connection reports when the connect is started.
    const char* name;
    Connection::Start start;
    // When an in-progress connect completes, in fake ms; nullopt means it never does.
    std::optional<uint32_t> doneAfterMs;
    // Whether that completion is a success or a failure.
    bool succeeds;
    // Makes the connection's wait itself fail.
    bool failWait;
    Result result;
    uint32_t elapsed;
};
// Timing {50, 4} makes a 200 ms budget. A connect finishing at 150 or 10 ends at that moment,
// while one due at 201 is cut off at exactly 200.
const ConnectCase kConnects[] = {
    {"AtOnce", Connection::Start::Connected, std::nullopt, true, false, Result::Ok, 0},
    {"NotStarted", Connection::Start::Failed, std::nullopt, true, false, Result::SocketFail, 0},
    {"WithinBudget", Connection::Start::InProgress, 150, true, false, Result::Ok, 150},
    {"Refused", Connection::Start::InProgress, 10, false, false, Result::SocketFail, 10},
    {"WaitFails", Connection::Start::InProgress, std::nullopt, true, true, Result::SocketFail, 0},
    // Budget 50 x 4: the whole budget, not one wait, and not a moment longer.
    {"Silent", Connection::Start::InProgress, std::nullopt, true, false, Result::Timeout, 200},
    {"JustTooLate", Connection::Start::InProgress, 201, true, false, Result::Timeout, 200},
};

class ConnectWait : public testing::TestWithParam<ConnectCase> {};

// Copies the case into the fake connection before ConnectWithin drives it. The clock is checked
// alongside the result, so each case is also pinned to how long it took.
TEST_P(ConnectWait, EndsWithinOneBudget) {
    FakeClock clock;
    const uint32_t start = clock.now;
    FakeConnection c(clock);
    c.start = GetParam().start;
    c.doneAfterMs = GetParam().doneAfterMs;
    c.succeeds = GetParam().succeeds;
    c.failWait = GetParam().failWait;
    EXPECT_EQ(ConnectWithin(c, clock, 1, kTcpPort, {50, 4}), GetParam().result);
    EXPECT_EQ(clock.now - start, GetParam().elapsed);
    EXPECT_LE(c.waits, 1);  // sleeps in one wait for the rest of the budget, never spins
}

INSTANTIATE_TEST_SUITE_P(Attempts, ConnectWait, testing::ValuesIn(kConnects),
                         [](const auto& info) { return std::string(info.param.name); });

// The real socket behind the seam.
TEST(TcpConnectSocket, RefusedConnectionIsSocketFailure) {
    // Set inside the block while the SilentAddress still holds the port, and used after it has
    // been released.
    uint16_t closedPort;
    {
        SilentAddress s;  // bound, then released: nothing listens there any more
        closedPort = s.port();
    }
    // A real connect to a loopback port nobody listens on is refused, not timed out. The socket
    // must be left invalid afterwards.
    ff::net::Socket fd;
    EXPECT_EQ(TcpConnect(ff::net::LoopbackAddress(), fd, {200, 2}, closedPort), Result::SocketFail);
    EXPECT_FALSE(fd.valid());
}

// ---- kst_Login against a loopback module ----

const Nonce kChallenge = {0x01, 0x02, 0x03, 0x04};

// What the module does after the connection is accepted.
enum class Step { Answer, Silent, Close };
// Scripts how the module answers. challenge chooses between answering, staying silent and closing;
// credentialStatus is sent back as the status byte of the credential's answer.
struct ModuleScript {
    Step challenge = Step::Answer;
    uint8_t credentialStatus = 1;
};

// Wraps a LoopbackModule whose threads call Serve once per accepted connection, each with its own
// index. Serve runs on those threads while the test reads the results, so the recorded credentials
// and close flags are guarded by mutex_.
class LoginModule {
public:
    // The lambda captures this, so it relies on the members it uses being built before module_
    // starts serving.
    explicit LoginModule(ModuleScript script)
        : script_(script), module_([this](int fd, int index) { Serve(fd, index); }) {}

    uint16_t port() const { return module_.port(); }
    int accepted() const { return module_.accepted(); }
    // Returns an empty vector for a connection that never got as far as sending its credential.
    std::vector<uint8_t> credential(int index) {
        std::lock_guard lock(mutex_);
        return index < int(credentials_.size()) ? credentials_[size_t(index)]
                                                : std::vector<uint8_t>{};
    }
    // Reports false until Serve has recorded the connection's outcome, which is why callers poll
    // it.
    bool closedByClient(int index) {
        std::lock_guard lock(mutex_);
        return index < int(closed_.size()) && closed_[size_t(index)];
    }

private:
    // The first frame is read whatever the script says. Silent then keeps the connection open,
    // polling every 20 ms, until the client closes or the module stops. Close returns without
    // sending anything.
    void Serve(int fd, int index) {
        auto request = ReadFrame(fd, 3000);
        if (script_.challenge == Step::Silent) {
            while (!module_.stopping() && !SeesClose(fd, 20)) {
            }
            return;
        }
        if (script_.challenge == Step::Close) return;
        // The challenge answer: code 00, status 01, a count of 4, then the four kChallenge bytes.
        WriteBytes(fd, Hex("00 01 00 04 01 02 03 04"));
        auto credential = ReadFrame(fd, 3000);
        {
            std::lock_guard lock(mutex_);
            // Connections may finish out of order, so the vector grows to reach any index.
            if (credentials_.size() <= size_t(index)) credentials_.resize(size_t(index) + 1);
            credentials_[size_t(index)] = credential;
        }
        // The credential answer has code 01, the scripted status and an empty payload.
        WriteBytes(fd, {0x01, script_.credentialStatus, 0x00, 0x00});
        // Keep the session open until the client closes it or the test ends.
        bool closed = false;
        // closed only becomes true when SeesClose saw the client close. A stop that ends the loop
        // first leaves it false.
        while (!module_.stopping() && !(closed = SeesClose(fd, 20))) {
        }
        std::lock_guard lock(mutex_);
        if (closed_.size() <= size_t(index)) closed_.resize(size_t(index) + 1);
        closed_[size_t(index)] = closed;
    }

    ModuleScript script_;
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> credentials_;
    std::vector<bool> closed_;
    LoopbackModule module_;  // last: its threads use the members above
};

// Attach clears the device table and aims the TCP module port at the test's listener. It then
// attaches an addressed record with loopback as both source and IP address, applies the timing,
// and returns the slot.
class Login : public ff::testing_devlib::FreshLibraryState {
protected:
    int32_t Attach(uint32_t productCode, uint16_t port, RequestTiming timing = {5000, 2}) {
        ResetDeviceTable();
        SetTcpModulePort(port);
        DeviceRecord r{};
        r.productCode = productCode;
        r.flags = KST_DEVICE_FLAG_ADDRESSED;
        r.sourceAddress = ff::net::LoopbackAddress();
        r.ipAddress = r.sourceAddress;
        int32_t slot = -1;
        EXPECT_EQ(kst_Attach(&r, &slot), KST_OK);
        kst_SetDeviceTiming(slot, timing.timeoutMs, timing.retries);
        return slot;
    }
};

// Product code 1 takes the digest form. The credential frame is code 01, status 01, count 0x10,
// then 16 digest bytes. Afterwards the slot keeps its socket open, stores the password, and holds
// the challenge as the four challenge bytes copied in memory order.
TEST_F(Login, DigestOfPasswordAndChallenge) {
    LoginModule module({});
    const int32_t slot = Attach(0x00000001, module.port());
    ASSERT_EQ(kst_Login(slot, "secret"), KST_OK);
    // MD5("secret" 01 02 03 04)
    EXPECT_EQ(ToHex(module.credential(0)),
              ToHex(Hex("01 01 00 10 2c 5f df ea af 56 b8 65 c5 8a 2f a0 9b 7b 2c 61")));
    EXPECT_EQ(PlainLogin(), 0);
    DeviceSlot* s = AttachedSlot(slot);
    EXPECT_TRUE(s->tcpSocket.valid());
    EXPECT_STREQ(s->password, "secret");
    uint32_t expected;
    std::memcpy(&expected, kChallenge.data(), 4);
    EXPECT_EQ(s->challenge, expected);
}

// 0x80004012 belongs to the plain family. The password goes out as text padded with zeros to 16
// bytes, and the library records that the last login was plain.
TEST_F(Login, PlainPasswordForItsProductFamily) {
    LoginModule module({});
    const int32_t slot = Attach(0x80004012, module.port());
    ASSERT_EQ(kst_Login(slot, "abcdefghijklmno"), KST_OK);  // 15 characters: the longest accepted
    EXPECT_EQ(ToHex(module.credential(0)),
              ToHex(Hex("01 01 00 10 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 00")));
    EXPECT_EQ(PlainLogin(), 1);
}

// The 100 ms pause gives the module time to show an accepted connection if the library had opened
// one. A null password and slots 512 and -1 are refused as invalid parameters as well.
TEST_F(Login, SixteenCharactersRefusedBeforeAnyTraffic) {
    LoginModule module({});
    const int32_t slot = Attach(0x00000001, module.port());
    EXPECT_EQ(kst_Login(slot, "abcdefghijklmnop"), KST_INVALID_PARAMETER);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(module.accepted(), 0);
    EXPECT_EQ(kst_Login(slot, nullptr), KST_INVALID_PARAMETER);
    EXPECT_EQ(kst_Login(512, "x"), KST_INVALID_PARAMETER);
    EXPECT_EQ(kst_Login(-1, "x"), KST_INVALID_PARAMETER);
}

// Both logins succeed on the same slot. Connection 0 must then see the client close it within 5 s
// of wall time, while connection 1 stays open.
TEST_F(Login, SecondLoginClosesTheFirstConnection) {
    LoginModule module({});
    const int32_t slot = Attach(0x00000001, module.port());
    ASSERT_EQ(kst_Login(slot, "secret"), KST_OK);
    ASSERT_EQ(kst_Login(slot, "secret"), KST_OK);
    const auto start = WallClock::now();
    while (!module.closedByClient(0) && MillisecondsSince(start) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(module.closedByClient(0));
    EXPECT_FALSE(module.closedByClient(1));
}

struct FailureCase {
    const char* name;
    ModuleScript script;
    int32_t result;
};
// A credential status of 00 reaches the caller as KST_FATAL and fe as KST_LENGTH_ERROR. A module
// that closes instead of answering the challenge also ends as KST_FATAL.
const FailureCase kFailures[] = {
    {"CredentialRefused", {Step::Answer, 0x00}, KST_FATAL},
    {"CredentialLengthError", {Step::Answer, 0xFE}, KST_LENGTH_ERROR},
    {"ClosedInsteadOfChallenge", {Step::Close, 1}, KST_FATAL},
};

class LoginFailure : public Login, public testing::WithParamInterface<FailureCase> {};

// Whatever the failure, the slot is left without an open session.
TEST_P(LoginFailure, ClosesTheSessionAndTranslates) {
    LoginModule module(GetParam().script);
    const int32_t slot = Attach(0x00000001, module.port());
    EXPECT_EQ(kst_Login(slot, "secret"), GetParam().result);
    EXPECT_FALSE(AttachedSlot(slot)->tcpSocket.valid());
}

INSTANTIATE_TEST_SUITE_P(Module, LoginFailure, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// At 20 ms and one retry the silent module costs only a short time. The result is KST_TIMEOUT, and
// the session is closed.
TEST_F(Login, ModuleThatNeverAnswersTimesOutAndClosesTheSession) {
    LoginModule module({Step::Silent, 1});
    const int32_t slot = Attach(0x00000001, module.port(), {20, 1});
    EXPECT_EQ(kst_Login(slot, "secret"), KST_TIMEOUT);
    EXPECT_FALSE(AttachedSlot(slot)->tcpSocket.valid());
}

// The login's exchanges on fake time: each ends on its answer, a silent
// module costs the challenge's retries + 1 waits and nothing more.
TEST(LoginExchange, AnswersEndItAndSilenceCostsSixWaits) {
    // answers are queued one per send, results are on fake time, and sent counts the requests
    // written.
    struct Case {
        const char* name;
        std::vector<std::string> answers;  // to the challenge, then to the credential
        Result result;
        uint32_t elapsed;
        size_t sent;
    };
    // Silent costs 6 × 40 ms, the challenge's five retries plus one. A two-byte challenge is
    // refused before any credential is sent, so only one request goes out.
    const Case cases[] = {
        {"Accepted", {"00 01 00 04 01 02 03 04", "01 01 00 00"}, Result::Ok, 0, 2},
        {"CredentialRefused", {"00 01 00 04 01 02 03 04", "01 00 00 00"}, Result::Refused, 0, 2},
        {"ChallengeTooShort", {"00 01 00 02 01 02"}, Result::Refused, 0, 1},
        {"Silent", {}, Result::Timeout, 6 * 40, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        const uint32_t start = clock.now;
        FakeStream stream(clock);
        size_t answered = 0;
        // Each send releases the next scripted answer, so no answer exists before its request.
        // Once the script runs out the stream stays silent.
        stream.onSend = [&](const std::vector<uint8_t>&) {
            if (answered < c.answers.size()) stream.Answer(Hex(c.answers[answered++]));
        };
        const RequestTiming timing{40, 5};
        Nonce challenge{};
        // Binds the fake stream and the fixed {40, 5} timing, so ExchangeLogin can issue the
        // challenge and credential by command code alone.
        const auto run = [&](uint16_t code, TcpArgs& args) {
            return RunTcpCommand(code, stream, args, timing);
        };
        EXPECT_EQ(ExchangeLogin(run, 0x00000001, "secret", challenge), c.result);
        EXPECT_EQ(clock.now - start, c.elapsed);
        EXPECT_EQ(stream.sent.size(), c.sent);
        if (c.result == Result::Ok) {
            EXPECT_EQ(challenge, kChallenge);
        }
    }
}

// While the SilentAddress is held, no connection completes within the {50, 3} budget, and the
// login reports KST_TIMEOUT.
TEST_F(Login, NoConnectionWithinTheBudgetIsTimeout) {
    SilentAddress silent;
    const int32_t slot = Attach(0x00000001, silent.port(), {50, 3});
    EXPECT_EQ(kst_Login(slot, "secret"), KST_TIMEOUT);
}

// ---- TcpDispatch over a slot whose session is one end of a socketpair ----

class Dispatch : public ff::testing_devlib::FreshLibraryState {
protected:
    // Attaches an addressed record and installs one end of a socketpair as its TCP session. The
    // test keeps the other end as module_, so it can see the bytes sent and write answers.
    void SetUp() override {
        FreshLibraryState::SetUp();
        DeviceRecord r{};
        r.flags = KST_DEVICE_FLAG_ADDRESSED;
        ASSERT_EQ(kst_Attach(&r, &slot), KST_OK);
        auto [client, module] = SocketPair();
        AttachedSlot(slot)->tcpSocket = std::move(client);
        module_ = std::move(module);
    }
    // Collects whatever the client wrote, up to 4096 bytes, waiting at most 50 ms.
    std::vector<uint8_t> Sent() { return ReadUpTo(module_.get(), 4096, 50); }

    int32_t slot = -1;
    ff::net::Socket module_;
    const RequestTiming timing_{2000, 1};
};

TEST_F(Dispatch, UnknownCodeSendsNothing) {
    TcpArgs args = NoArgs{};
    EXPECT_EQ(TcpDispatch(0x99, slot, args, timing_), Result::Ok);
    EXPECT_TRUE(Sent().empty());
}

// Without a session, the known code 0x0E fails as SocketFail at once, in spite of the {5000, 5}
// timing. Unknown codes are accepted before the session is ever looked at.
TEST_F(Dispatch, SlotWithoutSessionFailsWithoutWaiting) {
    AttachedSlot(slot)->tcpSocket.reset();
    TcpArgs args = NoArgs{};
    EXPECT_EQ(TcpDispatch(0x0E, slot, args, {5000, 5}), Result::SocketFail);
    EXPECT_EQ(TcpDispatch(0x99, slot, args, {5000, 5}),
              Result::Ok);  // unknown codes still succeed
}

// Seventeen big-endian bytes exceed the 16 allowed, ByteArgs is the wrong argument kind for 0x1C,
// and a table count of 17 exceeds 16. None of them sends anything. A free slot is refused as
// Invalid too.
TEST_F(Dispatch, ArgumentsThatDoNotFitAreRefusedUnsent) {
    TcpArgs tooLong = BigEndianValueArgs{1, 2, std::vector<uint8_t>(17, 0)};
    EXPECT_EQ(TcpDispatch(0x1F, slot, tooLong, timing_), Result::Invalid);
    TcpArgs wrongKind = ByteArgs{1};
    EXPECT_EQ(TcpDispatch(0x1C, slot, wrongKind, timing_), Result::Invalid);
    TcpArgs tableTooBig = ProtectedTableSet{17, "k", {}};
    EXPECT_EQ(TcpDispatch(0x73, slot, tableTooBig, timing_), Result::Invalid);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(ToPublic(Result::Invalid), KST_INVALID_PARAMETER);
    EXPECT_EQ(TcpDispatch(0x09, 511, wrongKind, timing_), Result::Invalid);  // free slot
}

// Runs once after a digest login and once after a plain one. The peer writes the accepted answer,
// which the socket holds until it is read. The check field at offset 28 is compared with MD5 of
// the text and the four nonce bytes at offset 24. After a plain login its first four bytes are
// "abc" and a NUL, and only the rest matches the digest.
TEST_F(Dispatch, ProtectedTextFollowsTheLastLogin) {
    for (uint8_t plain : {0, 1}) {
        SetPlainLogin(plain);
        std::thread peer([fd = module_.get()] { WriteBytes(fd, Hex("11 01 00 00")); });
        TcpArgs args = ProtectedTextArgs{"abc", "key"};
        EXPECT_EQ(TcpDispatch(0x11, slot, args, timing_), Result::Ok);
        peer.join();
        const auto frame = Sent();
        ASSERT_EQ(frame.size(), 44u);
        const std::span<const uint8_t> check(frame.data() + 28, 16);
        const auto digest = ff::Md5(Text("abc"), std::span(frame).subspan(24, 4));
        if (plain) {
            EXPECT_EQ(ToHex({check.begin(), check.begin() + 4}), "61 62 63 00 ");
            EXPECT_TRUE(std::equal(check.begin() + 4, check.end(), digest.begin() + 4));
        } else {
            EXPECT_TRUE(std::equal(check.begin(), check.end(), digest.begin()));
        }
    }
}

// A module holding `count` records answers `requests` requests, each index
// with that record.
void ServeRecords(int fd, uint8_t count, size_t requests, std::vector<int>& asked) {
    // Answers each request with a record frame for the index found at byte 4, with that index also
    // in the record's first byte. Status 1 goes in byte 1 and the module count in byte 6. A
    // request shorter than 8 bytes ends the loop.
    for (size_t i = 0; i < requests; ++i) {
        auto request = ReadFrame(fd, 5000);
        if (request.size() < 8) return;
        asked.push_back(request[4]);
        ProtectedRecordSet r;
        r.index = request[4];
        r.key = "k";
        r.record.bytes[0] = request[4];
        auto frame = *EncodeProtectedRecord(0x72, r, {9, 9, 9, 9});
        frame[1] = 1;
        frame[6] = count;
        WriteBytes(fd, frame);
    }
}

// The peer serves exactly as many requests as asked lists, so any extra request stays unread and
// shows up in Sent(). Asking starts at index 1, so storage[0] holds record 1. The 0xEE guard
// proves nothing is written past the given capacity.
TEST_F(Dispatch, ReadingAllRecordsStopsAtTheCallersCapacity) {
    struct Case {
        uint8_t moduleCount;
        size_t capacity;
        int32_t stored;
        std::vector<int> asked;
    };
    const Case cases[] = {{5, 2, 2, {1, 2}}, {3, 10, 2, {1, 2}}, {255, 1, 1, {1}}};
    for (const auto& c : cases) {
        std::vector<int> asked;
        std::thread peer(
            [&, fd = module_.get()] { ServeRecords(fd, c.moduleCount, c.asked.size(), asked); });
        std::vector<ProtectedRecord> storage(c.capacity + 1);
        storage.back().bytes[0] = 0xEE;  // a guard just past the given storage
        TcpArgs args = ProtectedRecordGet{0, "k", std::span(storage).first(c.capacity)};
        EXPECT_EQ(TcpDispatch(0x72, slot, args, timing_), Result::Ok);
        peer.join();
        const auto& got = std::get<ProtectedRecordGet>(args);
        EXPECT_EQ(got.stored, c.stored);
        EXPECT_EQ(got.moduleCount, c.moduleCount);
        EXPECT_EQ(asked, c.asked);
        EXPECT_TRUE(Sent().empty());  // and nothing asked beyond them
        EXPECT_EQ(storage[0].bytes[0], 1);
        EXPECT_EQ(storage.back().bytes[0], 0xEE);
    }
}

}  // namespace
