// The simulator's upload path: element stream, image acceptance, storing.
#include <gtest/gtest.h>

#include <set>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/md5.h"
#include "sim/element_parser.h"
#include "sim/image_check.h"
#include "sim/image_store.h"
#include "sim/module_state.h"
#include "sim/tcp_session.h"
#include "sim_test_image.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using ff::sim::ElementParser;

// Builds an element: a type byte, three zero bytes, a big-endian 32-bit length, the data, then 4 −
// size % 4 zero bytes. The padding is therefore 1 to 4 bytes, never 0; a 4-byte payload gets 4
// bytes. A 1-byte payload gives 8 + 1 + 3 = 12 bytes.
Bytes Element(uint8_t type, const Bytes& data) {
    Bytes e(8 + data.size() + (4 - data.size() % 4), 0);
    e[0] = type;
    e[4] = uint8_t(data.size() >> 24);
    e[5] = uint8_t(data.size() >> 16);
    e[6] = uint8_t(data.size() >> 8);
    e[7] = uint8_t(data.size());
    std::copy(data.begin(), data.end(), e.begin() + 8);
    return e;
}

// Concatenates the parts in order.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A stream with data elements of sizes that exercise every padding length,
// an element of an unknown type in between, the end element, and one byte
// of whatever follows it.
Bytes SampleStream() {
    // The data payloads are 1, 4, 3 and 0 bytes, giving padding of 3, 4, 1 and 4. The type-7
    // element is the unknown one and must not reach the data. The type-0 element with no data is
    // the 12-byte end element, the same as the 12 zero bytes AsElements appends.
    return Join({Element(1, Bytes{'a'}), Element(1, Bytes{'b', 'c', 'd', 'e'}),
                 Element(7, Bytes{'x', 'y'}), Element(1, Bytes{'f', 'g', 'h'}), Element(1, Bytes{}),
                 Element(0, {}), Bytes{0x57}});
}

class SimElements : public testing::TestWithParam<size_t> {};

// Only type-1 payloads are collected: 'a' through 'h'. The element count of 6 includes the unknown
// element and the end element as well as the four data elements.
TEST_P(SimElements, SameResultForEveryFragmentation) {
    const Bytes stream = SampleStream();
    // A 1 MiB limit, far above this stream, so the limit plays no part here.
    ElementParser p(1 << 20);
    size_t used = 0;
    for (size_t off = 0; off < stream.size(); off += GetParam()) {
        const size_t n = std::min(GetParam(), stream.size() - off);
        // Feed returns how many bytes it consumed. These counts are summed so the test can check
        // that consumption stops right after the end element, whatever the chunk size.
        used += p.Feed(std::span<const uint8_t>(stream).subspan(off, n));
    }
    EXPECT_TRUE(p.Done());
    EXPECT_EQ(used,
              stream.size() - 1);  // the byte after the end element is left for the next frame
    EXPECT_EQ(p.Data(), (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}));
    EXPECT_EQ(p.Elements(), 6u);
}

// The sizes include one byte at a time, sizes that do not divide 4, the 8-byte header size and a
// size larger than the whole stream.
INSTANTIATE_TEST_SUITE_P(ChunkSizes, SimElements, testing::Values(1, 2, 3, 5, 7, 8, 13, 64, 4096));

TEST(SimElements, PaddingNeverEmpty) {
    EXPECT_EQ(ff::sim::ElementPadding(0), 4u);
    EXPECT_EQ(ff::sim::ElementPadding(1), 3u);
    EXPECT_EQ(ff::sim::ElementPadding(4), 4u);
    // A 1-byte file: header, the byte, three zero bytes: 12 bytes.
    EXPECT_EQ(Element(1, Bytes{0x42}), (Bytes{1, 0, 0, 0, 0, 0, 0, 1, 0x42, 0, 0, 0}));
}

// The two 6-byte payloads total 12 bytes against a limit of 8. The parser must still consume every
// byte and reach the end, but it flags the overflow and keeps no data.
TEST(SimElements, ClaimBeyondLimitDiscardsButConsumes) {
    ElementParser p(8);
    const Bytes stream =
        Join({Element(1, Bytes(6, 'a')), Element(1, Bytes(6, 'b')), Element(0, {})});
    EXPECT_EQ(p.Feed(stream), stream.size());
    EXPECT_TRUE(p.Done());
    EXPECT_TRUE(p.OverLimit());
    EXPECT_TRUE(p.Data().empty());
}

// The length field claims 0xFFFFFFFF bytes, above the 64 MiB limit. After the header and three
// bytes, the parser has consumed everything and is not done, and its buffer stays small. This
// shows the claimed length is not used to size the buffer.
TEST(SimElements, HugeClaimAllocatesNothing) {
    ElementParser p(64u << 20);
    const Bytes head = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
    EXPECT_EQ(p.Feed(head), head.size());
    EXPECT_TRUE(p.OverLimit());
    EXPECT_FALSE(p.Done());
    EXPECT_LT(p.Data().capacity(), 1024u);
}

struct ImageCase {
    const char* name;
    std::function<void(Bytes&)> spoil;
    uint8_t status;
};

class SimImageCheck : public testing::TestWithParam<ImageCase> {};

// Each row changes one thing in a valid three-file image, which includes an empty file. Rows that
// change header or table contents expect 0xFC, rows that change the total length expect 0xFE, and
// the unchanged image expects 0x01. The reason is printed when a status differs.
TEST_P(SimImageCheck, Status) {
    Bytes img = sim_test::MakeImage(
        {{"index.html", "<html>hello</html>"}, {"empty.txt", ""}, {"a.css", "abc"}});
    GetParam().spoil(img);
    const auto c = ff::sim::CheckWebImage(img);
    EXPECT_EQ(c.status, GetParam().status) << c.reason;
}

// The offsets follow MakeImage: the signature is in bytes 0 to 31, the fixed word at 32, the table
// and data checksums at 40 and 44, the table offset and size at 48 and 52, and the entry size at
// 56.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimImageCheck,
    testing::Values(ImageCase{"Good", [](Bytes&) {}, 0x01},
                    ImageCase{"BadSignature", [](Bytes& b) { b[0] = 'q'; }, 0xFC},
                    ImageCase{"SignatureNotTerminated", [](Bytes& b) { b[31] = 1; }, 0xFC},
                    ImageCase{"FixedWord", [](Bytes& b) { b[32] = 1; }, 0xFC},
                    ImageCase{"TableOffset", [](Bytes& b) { b[48] = 0x40; }, 0xFC},
                    ImageCase{"EntrySize", [](Bytes& b) { b[56] = 32; }, 0xFC},
                    ImageCase{"TableSize", [](Bytes& b) { b[52] = 128; }, 0xFC},
                    ImageCase{"TableChecksum", [](Bytes& b) { b[40] ^= 1; }, 0xFC},
                    ImageCase{"DataChecksum", [](Bytes& b) { b[44] ^= 1; }, 0xFC},
                    ImageCase{"ContentChanged", [](Bytes& b) { b[256 + 3 * 64] ^= 0x20; }, 0xFC},
                    ImageCase{"EntryOutOfRange",
                              [](Bytes& b) {
                                  // Entry 2's data offset now points 2 bytes before the end of the
                                  // image, so its 3 bytes run past it. The table checksum is
                                  // recomputed so that only the range check can refuse the image.
                                  sim_test::PutLe32(b, 256 + 2 * 64 + 60,
                                                    uint32_t(b.size() - 2));  // a.css past the end
                                  sim_test::FixTableSum(b);
                              },
                              0xFC},
                    ImageCase{"EntryIntoTable",
                              [](Bytes& b) {
                                  // Entry 0's data offset now points at 256, the start of the
                                  // entry table.
                                  sim_test::PutLe32(b, 256 + 60, 256);
                                  sim_test::FixTableSum(b);
                              },
                              0xFC},
                    ImageCase{"NameNotTerminated",
                              [](Bytes& b) {
                                  // Fills the first 48 bytes of entry 0 with 'n', so no zero byte
                                  // falls within them.
                                  std::fill_n(b.begin() + 256, 48, 'n');
                                  sim_test::FixTableSum(b);
                              },
                              0xFC},
                    ImageCase{"Truncated", [](Bytes& b) { b.resize(b.size() - 16); }, 0xFE},
                    ImageCase{"TrailingBytes", [](Bytes& b) { b.resize(b.size() + 4); }, 0xFE},
                    ImageCase{"ShorterThanHeader", [](Bytes& b) { b.resize(100); }, 0xFE},
                    ImageCase{"Empty", [](Bytes& b) { b.clear(); }, 0xFE}),
    [](const auto& info) { return std::string(info.param.name); });

// With no files, the image is just the 256-byte header: the table and data areas are empty and
// both checksums are 0.
TEST(SimImageCheck, EmptyImageAccepted) {
    const Bytes img = sim_test::MakeImage({});
    ASSERT_EQ(img.size(), 256u);
    EXPECT_EQ(ff::sim::CheckWebImage(img).status, 0x01);
}

// Both files are 32 bytes, so their data sits at 384 and 416. Entry 1 is moved to 384 and given 64
// bytes, so it covers both files.
TEST(SimImageCheck, OverlappingEntriesRefused) {
    // Every entry naming the whole data area would make the sums quadratic.
    Bytes img = sim_test::MakeImage({{"a", std::string(32, 'a')}, {"b", std::string(32, 'b')}});
    sim_test::PutLe32(img, 256 + 64 + 60, 256 + 128);
    sim_test::PutLe32(img, 256 + 64 + 56, 64);
    sim_test::FixTableSum(img);
    EXPECT_EQ(ff::sim::CheckWebImage(img).status, 0xFC);
}

struct NameCase {
    const char* name;
    std::string in;
    std::string out;
};

class SimStoreName : public testing::TestWithParam<NameCase> {};

// Each name is turned into a single path component. From the cases: slashes, backslashes and
// control characters become '_', and a name that is empty or starts with '.' gets a leading '_'.
TEST_P(SimStoreName, OnePlainComponent) {
    EXPECT_EQ(ff::sim::SanitiseName(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimStoreName,
    testing::Values(NameCase{"Plain", "index.html", "index.html"}, NameCase{"Parent", "..", "_.."},
                    NameCase{"Dot", ".", "_."}, NameCase{"Empty", "", "_"},
                    NameCase{"ParentPath", "../../etc/passwd", "_.._.._etc_passwd"},
                    NameCase{"Absolute", "/etc/passwd", "_etc_passwd"},
                    NameCase{"Backslash", "..\\x", "_.._x"},
                    NameCase{"Hidden", ".htaccess", "_.htaccess"},
                    NameCase{"Control", "a\nb\x7f", "a_b_"}),
    [](const auto& info) { return std::string(info.param.name); });

// Twins get a "~N" suffix, counting from 2 and skipping any name already in the list. The second
// "a" becomes a~2, and the third becomes a~4 because a~3 is taken.
TEST(SimStoreNames, TwinsNumberedWithoutTakingAnExistingName) {
    std::vector<ff::sim::ImageFile> files;
    for (const char* n : {"a", "a~3", "a", "a", "a", "b"}) files.push_back({n, 0, 0});
    EXPECT_EQ(ff::sim::StoreNames(files),
              (std::vector<std::string>{"a", "a~3", "a~2", "a~4", "a~5", "b"}));
    // Many twins of one name: every one kept, each under its own name.
    std::vector<ff::sim::ImageFile> many(20000, {"same", 0, 0});
    const auto names = ff::sim::StoreNames(many);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), many.size());
    EXPECT_EQ(names.back(), "same~20000");
}

// Each test gets its own directory under the system temp directory. The directory is wiped before
// the test and again after it.
class SimStore : public testing::Test {
protected:
    void SetUp() override {
        // The name is built from the run's random seed and the current test name, so tests in this
        // fixture do not share a directory.
        root_ =
            fs::temp_directory_path() /
            ("tavorsim-store-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    // Reads the whole file in binary mode and returns it as a string.
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path root_;
};

// The image holds names with a parent path, an absolute path, a bare ".." and two files called
// index.html. The image check must accept it, since it does not look at names.
TEST_F(SimStore, NeverEscapesTheDirectory) {
    const fs::path dir = root_ / "store";
    const Bytes img = sim_test::MakeImage({{"../escaped", "1"},
                                           {"/tmp/abs", "2"},
                                           {"..", "3"},
                                           {"index.html", "4"},
                                           {"index.html", "5"}});
    const auto check = ff::sim::CheckWebImage(img);
    ASSERT_EQ(check.status, 0x01);
    std::string error;
    ASSERT_TRUE(ff::sim::StoreImage(dir.string(), img, check.files, error)) << error;
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
        // rfind with position 0 is a prefix test: every path created under the root has to lie
        // inside dir.
        EXPECT_EQ(e.path().string().rfind(dir.string(), 0), 0u) << e.path();
        if (e.is_regular_file() && e.path().parent_path() == dir / "files")
            names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    // The stored names match the SanitiseName and StoreNames rules. The second index.html, holding
    // "5", becomes index.html~2, and the full image is written to image.bin.
    EXPECT_EQ(names, (std::vector<std::string>{"_..", "_.._escaped", "_tmp_abs", "index.html",
                                               "index.html~2"}));
    EXPECT_EQ(Read(dir / "files" / "index.html~2"), "5");
    EXPECT_EQ(Read(dir / "image.bin"), std::string(img.begin(), img.end()));
}

// Storing a second image into the same directory must remove the first image's files. It must also
// leave no files.new directory behind.
TEST_F(SimStore, SecondImageReplacesFiles) {
    std::string error;
    const Bytes first = sim_test::MakeImage({{"old.html", "old"}});
    const Bytes second = sim_test::MakeImage({{"new.html", "new"}});
    ASSERT_TRUE(
        ff::sim::StoreImage(root_.string(), first, ff::sim::CheckWebImage(first).files, error));
    ASSERT_TRUE(
        ff::sim::StoreImage(root_.string(), second, ff::sim::CheckWebImage(second).files, error));
    EXPECT_FALSE(fs::exists(root_ / "files" / "old.html"));
    EXPECT_EQ(Read(root_ / "files" / "new.html"), "new");
    EXPECT_FALSE(fs::exists(root_ / "files.new"));
}

// The whole upload through a logged-in session, in any fragmentation.
struct UploadCase {
    const char* name;
    std::function<Bytes()> image;
    uint8_t status;
};

class SimUpload : public testing::TestWithParam<UploadCase> {};

// The session is built with password "pw" and a 4096-byte upload limit. A 4-byte frame is sent
// first, then a credential frame of 4 header bytes and a 16-byte MD5 of the password and
// challenge. The session must then report that it is logged in.
TEST_P(SimUpload, AnsweredOnceAtTheEnd) {
    ff::sim::Options o;
    o.password = "pw";
    o.maxUpload = 4096;
    ff::sim::ModuleState state = ff::sim::MakeModuleState(o, {});
    const std::array<uint8_t, 4> challenge = {1, 2, 3, 4};
    ff::sim::TcpSession s(state, challenge);
    s.Feed(Bytes{0, 1, 0, 0});
    auto d = ff::Md5(Bytes{'p', 'w'}, challenge);
    Bytes cred = {1, 1, 0, 16};
    cred.insert(cred.end(), d.begin(), d.end());
    s.Feed(cred);
    ASSERT_TRUE(s.LoggedIn());

    const Bytes image = GetParam().image();
    // A 16-byte frame whose fourth byte, 12, counts the bytes after its 4-byte header. The image
    // elements follow it.
    Bytes stream = {'W', 1, 0, 12, 1, 0, 0, 0, 0x00, 0x01, 0x80, 0x01, 5, 0, 0, 0};
    const Bytes elements = sim_test::AsElements(image);
    stream.insert(stream.end(), elements.begin(), elements.end());
    const Bytes next = {0x0E, 1, 0, 0};  // a frame after the upload still parses
    stream.insert(stream.end(), next.begin(), next.end());
    Bytes answers;
    // The stream is fed in 37-byte chunks, which split frames and elements at arbitrary points.
    // Answers from every call are concatenated.
    for (size_t off = 0; off < stream.size(); off += 37) {
        auto out = s.Feed(std::span<const uint8_t>(stream).subspan(
            off, std::min<size_t>(37, stream.size() - off)));
        for (const auto& c : out.chunks)
            answers.insert(answers.end(), c.bytes.begin(), c.bytes.end());
    }
    // The only upload answer is a 12-byte frame carrying the case's status, and it is followed
    // directly by the reply to the 0x0E frame. An answer sent early or twice would break this
    // sequence.
    const Bytes want = {
        'W', GetParam().status, 0, 8, 1, 0, 0, 0, 0x00, 0x01, 0x80, 0x01, 0x0E, 1, 0, 0};
    EXPECT_EQ(answers, want);
    // Only an accepted image replaces what the module holds (nothing, here).
    EXPECT_EQ(state.image, GetParam().status == 1 ? image : Bytes{});
}

// The AboveLimit image carries a 5000-byte file, above maxUpload's 4096, and it must be answered
// 0xFE like the image that lost its last byte. EmptyFile sends no image bytes at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimUpload,
    testing::Values(UploadCase{"Good",
                               [] {
                                   return sim_test::MakeImage({{"i.html", "hello"}});
                               },
                               0x01},
                    UploadCase{"EmptyImage", [] { return sim_test::MakeImage({}); }, 0x01},
                    UploadCase{"BadSignature",
                               [] {
                                   auto b = sim_test::MakeImage({{"i.html", "hello"}});
                                   b[1] = 0;
                                   return b;
                               },
                               0xFC},
                    UploadCase{"LengthMismatch",
                               [] {
                                   auto b = sim_test::MakeImage({{"i.html", "hello"}});
                                   b.pop_back();
                                   return b;
                               },
                               0xFE},
                    UploadCase{"AboveLimit",
                               [] {
                                   return sim_test::MakeImage({{"big", std::string(5000, 'x')}});
                               },
                               0xFE},
                    UploadCase{"EmptyFile", [] { return Bytes{}; }, 0xFE}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The challenge, then the credential of a module without a password.
void LogInWithoutPassword(ff::sim::TcpSession& s, const std::array<uint8_t, 4>& challenge) {
    // The credential is the MD5 of an empty password with the challenge.
    s.Feed(Bytes{0, 1, 0, 0});
    const auto d = ff::Md5({}, challenge);
    Bytes cred = {1, 1, 0, 16};
    cred.insert(cred.end(), d.begin(), d.end());
    s.Feed(cred);
}

// The upload command of `image` with its elements behind it.
Bytes UploadStream(const Bytes& image) {
    // The same command frame and elements as in the upload test above, with no frame after them.
    Bytes stream = {'W', 1, 0, 12, 1, 0, 0, 0, 0x00, 0x01, 0x80, 0x01, 5, 0, 0, 0};
    const Bytes elements = sim_test::AsElements(image);
    stream.insert(stream.end(), elements.begin(), elements.end());
    return stream;
}

// A fault on the upload's answer: the module keeps the image it had.
struct FaultedUploadCase {
    const char* name;
    ff::sim::TcpFaultMode mode;
    uint8_t status;
    // answer holds the exact bytes expected back, closed whether the session asks to close, and
    // kept whether the module now holds the uploaded image.
    std::vector<uint8_t> answer;
    bool closed;
    bool kept;
};

class SimFaultedUpload : public testing::TestWithParam<FaultedUploadCase> {};

TEST_P(SimFaultedUpload, StoresOnlyWhatItAccepts) {
    ff::sim::Options o;
    o.tcpFaults.mode = GetParam().mode;
    o.tcpFaults.status = GetParam().status;
    // The TCP fault is limited to the single code given here.
    o.tcpFaults.codes = {0x80010001u};
    ff::sim::ModuleState state = ff::sim::MakeModuleState(o, {});
    const std::array<uint8_t, 4> challenge = {9, 9, 9, 9};
    ff::sim::TcpSession s(state, challenge);
    LogInWithoutPassword(s, challenge);
    const Bytes image = sim_test::MakeImage({{"i.html", "hello"}});
    const Bytes stream = UploadStream(image);
    // The whole stream goes in one Feed call, so the answer, or its absence, comes from that one
    // call.
    const auto out = s.Feed(stream);
    Bytes answer;
    for (const auto& c : out.chunks) answer.insert(answer.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(answer, GetParam().answer);
    EXPECT_EQ(out.close, GetParam().closed);
    // The module starts with no image, so state.image equals the upload only if the upload was
    // stored.
    EXPECT_EQ(state.image == image, GetParam().kept);
}

// A fault given a share strikes some uploads and not others; each answer
// tells the truth about what the module kept.
TEST(SimFaultedUpload, AShareStrikesAndTheAnswerMatchesTheStore) {
    // Each share runs 50 uploads, each through a new session with a different last challenge byte.
    // An accepted upload must raise imageVersion by exactly 1, and a refused one must answer 0xFE
    // and leave it unchanged. The bounds at 30% are loose: more than 5 refusals and more than 20
    // acceptances.
    for (unsigned percent : {0u, 30u, 100u}) {
        SCOPED_TRACE(percent);
        ff::sim::Options o;
        o.tcpFaults.mode = ff::sim::TcpFaultMode::Status;
        o.tcpFaults.status = 0xFE;
        o.tcpFaults.codes = {0x80010001u};
        o.tcpFaults.percent = percent;
        o.udpFaults.seed = 7;
        ff::sim::ModuleState state = ff::sim::MakeModuleState(o, {});
        const Bytes image = sim_test::MakeImage({{"i.html", "hello"}});
        const Bytes stream = UploadStream(image);
        int accepted = 0, refused = 0;
        for (int i = 0; i < 50; ++i) {
            const std::array<uint8_t, 4> challenge = {9, 9, 9, uint8_t(i)};
            ff::sim::TcpSession s(state, challenge);
            LogInWithoutPassword(s, challenge);
            const uint64_t before = state.imageVersion;
            const auto out = s.Feed(stream);
            ASSERT_EQ(out.chunks.size(), 1u);
            const uint8_t status = out.chunks[0].bytes[1];
            if (status == 1) {
                ++accepted;
                EXPECT_EQ(state.imageVersion, before + 1);
            } else {
                ++refused;
                EXPECT_EQ(status, 0xFE);
                EXPECT_EQ(state.imageVersion, before);
            }
        }
        if (percent == 0) {
            EXPECT_EQ(refused, 0);
        } else if (percent == 100) {
            EXPECT_EQ(accepted, 0);
        } else {
            EXPECT_GT(refused, 5);
            EXPECT_GT(accepted, 20);
        }
    }
}

using M = ff::sim::TcpFaultMode;
const Bytes kUploadAnswerFE = {'W', 0xFE, 0, 8, 1, 0, 0, 0, 0x00, 0x01, 0x80, 0x01};
// Two answer frames: the first carries 0x00 where the real answer carries 0x01, and the second is
// the real answer with status 1.
const Bytes kLateAndAccepted = {
    'W', 1, 0, 8, 1, 0, 0, 0, 0x00, 0x01, 0x80, 0x00,  // late: other code
    'W', 1, 0, 8, 1, 0, 0, 0, 0x00, 0x01, 0x80, 0x01};
// Only LateOther keeps the image, and it still sends the accepted answer after the extra frame. A
// 0xFE status, no answer and a close all leave the module with what it had. Close also sets the
// session's close flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimFaultedUpload,
    testing::Values(FaultedUploadCase{"StatusFE", M::Status, 0xFE, kUploadAnswerFE, false, false},
                    FaultedUploadCase{"NeverAnswer", M::NeverAnswer, 1, {}, false, false},
                    FaultedUploadCase{"Close", M::Close, 1, {}, true, false},
                    FaultedUploadCase{"LateOther", M::LateOther, 1, kLateAndAccepted, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
