#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "devlib/device_table.h"
#include "devlib/ext_channel.h"
#include "devlib/result.h"
#include "result_print.h"
#include "tcp_fakes.h"
#include "tcp_peer.h"

using namespace ff::devlib;
using namespace tcptest;
namespace fs = std::filesystem;
using ff::testing_tcp::FakeStream;
using FakeClock = ff::testing_udp::FakeClock;

namespace {

const std::string kUploadAnswer = "00 00 00 00 00 01 80 01";  // offsets 4-11 of the response

std::string UploadResponse(const std::string& status) {
    return "57 " + status + " 00 08 " + kUploadAnswer;
}

fs::path TempPath(const std::string& name) {
    std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '_');  // parameterised names hold a slash
    return fs::path(testing::TempDir()) / (name + "-" + std::to_string(::getpid()) + "-" + test);
}

void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class ExtSlot : public testing::Test {
protected:
    void SetUp() override {
        ResetDeviceTable();
        DeviceRecord r{};
        r.flags = KST_DEVICE_FLAG_ADDRESSED;
        ASSERT_EQ(kst_Attach(&r, &slot), KST_OK);
    }
    void TearDown() override { ResetDeviceTable(); }
    // Gives the slot a session whose module end is module_.
    void Connect() {
        auto [client, module] = SocketPair();
        AttachedSlot(slot)->tcpSocket = std::move(client);
        module_ = std::move(module);
    }
    int32_t slot = -1;
    ff::UniqueFd module_;
};

TEST_F(ExtSlot, UpdateFsChecksArgumentsAndSession) {
    const auto image = TempPath("image");
    WriteFile(image, {1, 2, 3});
    EXPECT_EQ(kst_UpdateFs(slot, image.c_str()), KST_NOT_LOGGED_IN);
    EXPECT_EQ(kst_UpdateFs(slot, nullptr), KST_INVALID_PARAMETER);
    EXPECT_EQ(kst_UpdateFs(512, image.c_str()), KST_INVALID_PARAMETER);
    EXPECT_EQ(kst_UpdateFs(1, image.c_str()), KST_INVALID_PARAMETER);  // free slot
    Connect();
    EXPECT_EQ(kst_UpdateFs(slot, TempPath("missing").c_str()), KST_OPEN_FILE_FAIL);
    EXPECT_EQ(kst_UpdateFs(slot, testing::TempDir().c_str()), KST_OPEN_FILE_FAIL);  // a directory
    EXPECT_TRUE(ReadUpTo(module_.get(), 64, 50).empty());  // nothing was sent
    fs::remove(image);
}

struct UploadCase {
    const char* name;
    std::string status;
    int32_t result;
};
const UploadCase kUploads[] = {
    {"Accepted", "01", KST_OK},
    {"Refused", "00", KST_FATAL},
    {"LengthError", "fe", KST_LENGTH_ERROR},
    {"FormatErrorFC", "fc", KST_FORMAT_ERROR},
    {"FormatErrorFF", "ff", KST_FORMAT_ERROR},
    {"Invalid", "fb", KST_INVALID_PARAMETER},
};

class Upload : public ExtSlot, public testing::WithParamInterface<UploadCase> {};

TEST_P(Upload, SendsHeaderThenElementsAndMapsTheAnswer) {
    Connect();
    const auto image = TempPath("image");
    WriteFile(image, Hex("41 42 43 44 45"));
    std::vector<uint8_t> seen;
    std::thread peer([&, fd = module_.get()] {
        seen = ReadUpTo(fd, 16 + 32, 2000);
        WriteBytes(fd, Hex(UploadResponse(GetParam().status)));
    });
    EXPECT_EQ(kst_UpdateFs(slot, image.c_str()), GetParam().result);
    peer.join();
    EXPECT_EQ(ToHex(seen),
              ToHex(Hex("57 01 00 0c 01 00 00 00 00 01 80 01 05 00 00 00 "  // header, mode 5
                        "01 00 00 00 00 00 00 05 41 42 43 44 45 00 00 00 "  // data element
                        "00 00 00 00 00 00 00 00 00 00 00 00")));           // end element
    fs::remove(image);
}

INSTANTIATE_TEST_SUITE_P(Answers, Upload, testing::ValuesIn(kUploads),
                         [](const auto& info) { return std::string(info.param.name); });

// The upload on a scripted stream and fake time.
struct UploadRun {
    FakeClock clock;
    FakeStream stream{clock};
    const uint32_t start = clock.now;
    uint32_t Elapsed() const { return clock.now - start; }
    Result Run(const fs::path& image, RequestTiming timing) {
        ExtArgs args;
        args.a0 = 5;
        args.file = image.string();
        return RunExtCommand(kUploadImage, stream, args, timing);
    }
};

TEST(UploadWaits, SkipsAnswersToOtherCommandsWithoutUsingAWait) {
    const auto image = TempPath("image");
    WriteFile(image, {});
    UploadRun u;
    u.stream.Answer(Hex("57 01 00 08 00 00 00 00 00 01 80 02"));  // the download's code
    u.stream.Answer(Hex(UploadResponse("01")), 80);
    EXPECT_EQ(u.Run(image, {2000, 0}), Result::Ok);
    EXPECT_EQ(u.Elapsed(), 80u);
    EXPECT_EQ(u.stream.sent.size(), 2u);  // the header, then the elements
    fs::remove(image);
}

TEST(UploadWaits, SilentModuleCostsRetriesPlusOneWaits) {
    const auto image = TempPath("image");
    WriteFile(image, {1});
    UploadRun u;
    EXPECT_EQ(u.Run(image, {30, 2}), Result::Timeout);
    EXPECT_EQ(u.stream.waits, 3);
    EXPECT_EQ(u.Elapsed(), 3u * 30);
    fs::remove(image);
}

// A module that stops reading mid-upload must not hold the caller forever:
// header, data and answer share the exchange's waits, so the stall uses them
// up once and the exchange ends in its timeout.
TEST(UploadWaits, ModuleThatStopsReadingTimesOut) {
    const auto image = TempPath("image");
    WriteFile(image, std::vector<uint8_t>(4096, 0x5A));
    UploadRun u;
    u.stream.stallSends = true;
    EXPECT_EQ(u.Run(image, {50, 1}), Result::Timeout);
    // The header's stall takes the whole budget of 2 x 50; nothing waits after it.
    EXPECT_EQ(u.Elapsed(), 2u * 50);
    fs::remove(image);
}

TEST(UploadWaits, UnreadableImageSendsNothing) {
    const auto dir = TempPath("dir");
    fs::create_directories(dir);
    UploadRun u;
    EXPECT_EQ(u.Run(dir, {30, 2}), Result::OpenFileFail);
    EXPECT_EQ(u.Run(TempPath("missing"), {30, 2}), Result::OpenFileFail);
    EXPECT_EQ(u.Run("", {30, 2}), Result::OpenFileFail);
    EXPECT_TRUE(u.stream.sent.empty());
    fs::remove_all(dir);
}

TEST_F(ExtSlot, UnknownExtendedCodeSendsNothing) {
    Connect();
    EXPECT_EQ(ExtDispatch(0x12345678, slot, {}, {100, 0}), Result::Ok);
    EXPECT_TRUE(ReadUpTo(module_.get(), 64, 50).empty());
    // A B block shorter than the command reads is refused unsent.
    const uint8_t b[1] = {0};
    EXPECT_EQ(ExtDispatch(0x01000001, slot, {0, 0, b, {}}, {100, 0}), Result::Invalid);
    EXPECT_TRUE(ReadUpTo(module_.get(), 64, 50).empty());
}

TEST_F(ExtSlot, CommandSendsItsLayoutAndTakesTheAnswer) {
    Connect();
    const uint8_t b[2] = {0x34, 0x12};
    std::vector<uint8_t> seen;
    std::thread peer([&, fd = module_.get()] {
        seen = ReadUpTo(fd, 16, 1000);
        WriteBytes(fd, Hex("57 01 00 08 00 00 00 00 00 01 01 00"));
    });
    EXPECT_EQ(ExtDispatch(0x01000001, slot, {0, 0, b, {}}, {500, 0}), Result::Ok);
    peer.join();
    EXPECT_EQ(ToHex(seen), ToHex(Hex("57 01 00 0c 01 00 00 00 00 01 01 00 12 34 00 00")));
}

// ---- download ----

const std::string kDownloadHead = "57 01 00 08 00 00 00 00 00 01 80 02 ";

struct DownloadCase {
    const char* name;
    std::string stream;
    bool closeAfter;
    Result result;
    std::string content;  // expected file content on success
};
const DownloadCase kDownloads[] = {
    {"Whole",
     kDownloadHead + "01 00 00 00 00 00 00 03 61 62 63 00 00 00 00 00 00 00 00 00 00 00 00 00",
     false, Result::Ok, "abc"},
    {"ClosedMidElement", kDownloadHead + "01 00 00 00 00 00 10 00 61 62 63", true, Result::Refused,
     ""},
    {"SilentMidElement", kDownloadHead + "01 00 00 00 00 00 10 00 61 62 63", false, Result::Timeout,
     ""},
    {"LengthError", "57 fe 00 08 00 00 00 00 00 01 80 02", false, Result::LengthError, ""},
};

class Download : public testing::TestWithParam<DownloadCase> {};

TEST_P(Download, LeavesAFileOnlyWhenTheStreamEnded) {
    const auto dir = TempPath("download");
    fs::create_directories(dir);
    const auto target = dir / "image";
    FakeClock clock;
    const uint32_t start = clock.now;
    FakeStream stream(clock);
    stream.Answer(Hex(GetParam().stream));
    if (GetParam().closeAfter) stream.Close();
    ExtArgs args;
    args.a0 = 3;
    args.file = target.string();
    EXPECT_EQ(RunExtCommand(kDownloadImage, stream, args, {30, 2}), GetParam().result);
    ASSERT_EQ(stream.sent.size(), 1u);
    EXPECT_EQ(ToHex(stream.sent[0]), ToHex(Hex("57 01 00 0c 01 00 00 00 00 01 80 02 03 00 00 00")));
    // Timeouts count over the whole download: three waits in all.
    EXPECT_EQ(clock.now - start, GetParam().result == Result::Timeout ? 3u * 30 : 0u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
    if (GetParam().result == Result::Ok) {
        EXPECT_EQ(left, std::vector<std::string>{"image"});  // and no side file
        std::ifstream in(target, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), GetParam().content);
    } else {
        EXPECT_TRUE(left.empty());
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Streams, Download, testing::ValuesIn(kDownloads),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
