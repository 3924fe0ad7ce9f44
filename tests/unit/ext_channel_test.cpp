/*
 * Tests the extended-command channel that moves a file system image to and from a module. Through
 * a slot with a real socket pair, it checks kst_UpdateFs, kst_DownloadFs and ExtDispatch: argument
 * and session checks, the exact request bytes, and how the answer's status byte maps to a public
 * code. Through RunExtCommand on a scripted FakeStream sharing a FakeClock, it checks wait
 * budgets, skipped foreign answers, progress callbacks and chunked sending. A file that changes
 * mid-upload must end the exchange without an end element and ask for the session to be closed. A
 * download leaves a file only when the stream arrived whole.
 */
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
#include "devlib_state.h"
#include "result_print.h"
#include "tcp_fakes.h"
#include "tcp_peer.h"

using namespace ff::devlib;
using namespace tcptest;
namespace fs = std::filesystem;
using ff::testing_tcp::FakeStream;
using FakeClock = ff::testing_udp::FakeClock;

namespace {

// The trailing 80 01 marks an upload answer; a download answer carries 80 02, which is how answers
// are told apart.
const std::string kUploadAnswer = "00 00 00 00 00 01 80 01";  // offsets 4-11 of the response

std::string UploadResponse(const std::string& status) {
    // Byte 0 is 57, then the status byte, then 00 08 for the eight answer bytes; status "01" gives
    // 57 01 00 08 00 00 00 00 00 01 80 01.
    return "57 " + status + " 00 08 " + kUploadAnswer;
}

fs::path TempPath(const std::string& name) {
    std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '_');  // parameterised names hold a slash
    // The process id and test name keep paths distinct between parallel test processes and between
    // tests.
    return fs::path(testing::TempDir()) / (name + "-" + std::to_string(::getpid()) + "-" + test);
}

void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class ExtSlot : public ff::testing_devlib::FreshLibraryState {
protected:
    // The slot gets a device record but no socket, so exchanges on it report not logged in until
    // Connect runs.
    void SetUp() override {
        FreshLibraryState::SetUp();
        DeviceRecord r{};
        r.flags = KST_DEVICE_FLAG_ADDRESSED;
        ASSERT_EQ(kst_Attach(&r, &slot), KST_OK);
    }
    // Gives the slot a session whose module end is module_.
    void Connect() {
        auto [client, module] = SocketPair();
        // The client end goes into the slot, so what the library sends arrives on module_ for the
        // test to read.
        AttachedSlot(slot)->tcpSocket = std::move(client);
        module_ = std::move(module);
    }
    int32_t slot = -1;
    ff::net::Socket module_;
};

TEST_F(ExtSlot, UpdateFsChecksArgumentsAndSession) {
    const auto image = TempPath("image");
    WriteFile(image, {1, 2, 3});
    // The session check comes first: a valid file on an unconnected slot still gets
    // KST_NOT_LOGGED_IN.
    EXPECT_EQ(kst_UpdateFs(slot, image.c_str()), KST_NOT_LOGGED_IN);
    EXPECT_EQ(kst_UpdateFs(slot, nullptr), KST_INVALID_PARAMETER);
    EXPECT_EQ(kst_UpdateFs(512, image.c_str()), KST_INVALID_PARAMETER);
    EXPECT_EQ(kst_UpdateFs(1, image.c_str()), KST_INVALID_PARAMETER);  // free slot
    Connect();
    // Once connected, a missing file or a directory fails at opening, before any byte is sent.
    EXPECT_EQ(kst_UpdateFs(slot, TempPath("missing").c_str()), KST_OPEN_FILE_FAIL);
    EXPECT_EQ(kst_UpdateFs(slot, testing::TempDir().c_str()), KST_OPEN_FILE_FAIL);  // a directory
    // An empty read after 50 ms shows that neither failed call reached the module.
    EXPECT_TRUE(ReadUpTo(module_.get(), 64, 50).empty());  // nothing was sent
    fs::remove(image);
}

struct UploadCase {
    const char* name;
    std::string status;
    int32_t result;
};
// Status byte to result: 01 accepted, 00 refused as fatal, fe length error, fc and ff both format
// errors, fb invalid parameter.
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
        // 48 bytes covers the 44 actually sent: a 16-byte header, a 16-byte data element and a
        // 12-byte end element.
        seen = ReadUpTo(fd, 16 + 32, 2000);
        WriteBytes(fd, Hex(UploadResponse(GetParam().status)));
    });
    EXPECT_EQ(kst_UpdateFs(slot, image.c_str()), GetParam().result);
    peer.join();
    // The data element is an 8-byte head ending in length 05, five data bytes, and three zero
    // bytes that pad to a multiple of four. The header's 00 0c counts its twelve bytes after byte
    // 3, and the same bytes go out whatever the status.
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
    // The stream shares the clock, so its waits move clock.now and Elapsed measures fake time
    // rather than wall time.
    FakeClock clock;
    FakeStream stream{clock};
    const uint32_t start = clock.now;
    uint32_t Elapsed() const { return clock.now - start; }
    Result Run(const fs::path& image, RequestTiming timing) {
        ExtArgs args;
        // Mode 5 in a0 is the value kst_UpdateFs puts in the header.
        args.a0 = 5;
        args.file = image.string();
        return RunExtCommand(kUploadImage, stream, args, timing);
    }
};

TEST(UploadWaits, SkipsAnswersToOtherCommandsWithoutUsingAWait) {
    const auto image = TempPath("image");
    WriteFile(image, {});
    UploadRun u;
    // The answer ending 80 02 belongs to the download and is skipped. The real answer arrives 80
    // ms later, so with zero retries the skip must not use up the only wait.
    u.stream.Answer(Hex("57 01 00 08 00 00 00 00 00 01 80 02"));  // the download's code
    u.stream.Answer(Hex(UploadResponse("01")), 80);
    EXPECT_EQ(u.Run(image, {2000, 0}), Result::Ok);
    EXPECT_EQ(u.Elapsed(), 80u);
    // Even an empty image sends its elements as a second write after the header.
    EXPECT_EQ(u.stream.sent.size(), 2u);  // the header, then the elements
    fs::remove(image);
}

TEST(UploadWaits, SilentModuleCostsRetriesPlusOneWaits) {
    const auto image = TempPath("image");
    WriteFile(image, {1});
    UploadRun u;
    EXPECT_EQ(u.Run(image, {30, 2}), Result::Timeout);
    // A timeout of 30 with 2 retries gives three waits, 90 fake milliseconds.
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
    // A directory, a missing file and an empty path all fail before anything reaches the stream.
    EXPECT_EQ(u.Run("", {30, 2}), Result::OpenFileFail);
    EXPECT_TRUE(u.stream.sent.empty());
    fs::remove_all(dir);
}

// ---- the upload in pieces ----

struct Progress {
    struct Call {
        int32_t phase;
        uint64_t done, total;
    };
    std::vector<Call> calls;
    // Being static, Record fits the plain callback signature, and the context pointer leads back
    // to the Progress object.
    static void Record(void* context, int32_t phase, uint64_t done, uint64_t total) {
        static_cast<Progress*>(context)->calls.push_back({phase, done, total});
    }
};

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& pieces, size_t from) {
    std::vector<uint8_t> all;
    for (size_t i = from; i < pieces.size(); ++i)
        all.insert(all.end(), pieces[i].begin(), pieces[i].end());
    return all;
}

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    // Adding i / 251 stops the bytes repeating every 256, so a piece sent at a wrong offset
    // compares unequal.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 251);
    return v;
}

// Lengths around the piece size: the element head, padding and end element
// must land in the same bytes whatever piece they fall into.
class UploadPieces : public testing::TestWithParam<size_t> {};

TEST_P(UploadPieces, WireBytesAreOneElementAndProgressReachesTheTotal) {
    const auto image = TempPath("image");
    const auto data = Pattern(GetParam());
    WriteFile(image, data);
    UploadRun u;
    u.stream.Answer(Hex(UploadResponse("01")));
    Progress progress;
    TransferHooks hooks{&Progress::Record, &progress};
    ExtArgs args;
    args.a0 = 5;
    args.file = image.string();
    EXPECT_EQ(RunExtCommand(kUploadImage, u.stream, args, {2000, 1}, hooks), Result::Ok);
    // A successful upload leaves closeSession false.
    EXPECT_FALSE(hooks.closeSession);
    ASSERT_GE(u.stream.sent.size(), 2u);
    // The header always goes out alone as the first write; every later write is element bytes,
    // capped at kUploadPiece.
    EXPECT_EQ(u.stream.sent[0].size(), kExtHeaderSize);
    const auto elements = Concat(u.stream.sent, 1);
    // However the pieces were cut, joined they must equal the single encoding of the whole file.
    EXPECT_TRUE(elements == EncodeUploadElements(data));  // not printed: megabytes
    for (size_t i = 1; i < u.stream.sent.size(); ++i)
        EXPECT_LE(u.stream.sent[i].size(), kUploadPiece);
    ASSERT_FALSE(progress.calls.empty());
    uint64_t last = 0;
    // Every call reports the sending phase with the file size as total, done never falls, and the
    // last call reaches the full size.
    for (const auto& c : progress.calls) {
        EXPECT_EQ(c.phase, KST_PROGRESS_SENDING);
        EXPECT_EQ(c.total, data.size());
        EXPECT_GE(c.done, last);
        last = c.done;
    }
    EXPECT_EQ(last, data.size());
    fs::remove(image);
}

INSTANTIATE_TEST_SUITE_P(Lengths, UploadPieces,
                         testing::Values(size_t(0), size_t(3), kUploadPiece - 8, kUploadPiece - 9,
                                         kUploadPiece - 20, kUploadPiece, 3 * kUploadPiece + 5));

// The file changes while its pieces go out: nothing may tell the module that
// a whole image arrived, and the session must be given up.
struct ChangeCase {
    const char* name;
    int64_t change;  // bytes added (> 0) or cut (< 0) once the first piece is out
};
const ChangeCase kChanges[] = {{"Shrinks", -1000}, {"Grows", 10}};

class UploadFileChanges : public testing::TestWithParam<ChangeCase> {};

TEST_P(UploadFileChanges, NeverSendsTheEndElementAndAsksToCloseTheSession) {
    const auto image = TempPath("image");
    // Two pieces plus 100 bytes leave room to change the file after the first piece while more
    // remain.
    const size_t n = 2 * kUploadPiece + 100;
    WriteFile(image, Pattern(n));
    UploadRun u;
    u.stream.onSend = [&](const std::vector<uint8_t>&) {
        // onSend runs after each write; the second write is the first piece, and only then is the
        // file resized.
        if (u.stream.sent.size() != 2) return;  // header, then the first piece
        fs::resize_file(image, uint64_t(int64_t(n) + GetParam().change));
    };
    u.stream.Answer(Hex(UploadResponse("01")));
    TransferHooks hooks;
    ExtArgs args;
    args.file = image.string();
    // A queued "accepted" answer still gives OpenFileFail, because the short or long file is
    // detected while sending.
    EXPECT_EQ(RunExtCommand(kUploadImage, u.stream, args, {30, 1}, hooks), Result::OpenFileFail);
    EXPECT_TRUE(hooks.closeSession);
    const auto elements = Concat(u.stream.sent, 1);
    // Head plus n bytes is the most allowed, so neither padding nor the end element followed the
    // data.
    EXPECT_LE(elements.size(), kElementHeadSize + n);  // data at most: no padding, no end
    fs::remove(image);
}

INSTANTIATE_TEST_SUITE_P(Cases, UploadFileChanges, testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UploadWaits, ReportsTheWaitForTheAnswerEverySecond) {
    const auto image = TempPath("image");
    WriteFile(image, {1, 2, 3});
    UploadRun u;
    // The answer comes at 3500 ms. With a timeout of 2000 and 2 retries the budget is 6000, and
    // waiting is reported in 1000 ms slices: 1000, 2000 and 3000, then the answer ends the wait
    // before 4000.
    u.stream.Answer(Hex(UploadResponse("01")), 3500);
    Progress progress;
    TransferHooks hooks{&Progress::Record, &progress};
    ExtArgs args;
    args.file = image.string();
    EXPECT_EQ(RunExtCommand(kUploadImage, u.stream, args, {2000, 2}, hooks), Result::Ok);
    EXPECT_EQ(u.Elapsed(), 3500u);  // the waits in slices end when the answer comes
    std::vector<uint64_t> waited;
    for (const auto& c : progress.calls)
        if (c.phase == KST_PROGRESS_WAITING) {
            waited.push_back(c.done);
            EXPECT_EQ(c.total, 6000u);  // three waits of 2 s
        }
    EXPECT_EQ(waited, (std::vector<uint64_t>{1000, 2000, 3000}));
    fs::remove(image);
}

TEST(UploadWaits, SilentModuleTimesOutAfterTheSameWaitsWithProgress) {
    const auto image = TempPath("image");
    WriteFile(image, {1});
    UploadRun u;
    Progress progress;
    TransferHooks hooks{&Progress::Record, &progress};
    ExtArgs args;
    args.file = image.string();
    // A timeout of 2500 with 1 retry allows 5000 ms in all, and the last waiting report shows done
    // at 5000.
    EXPECT_EQ(RunExtCommand(kUploadImage, u.stream, args, {2500, 1}, hooks), Result::Timeout);
    EXPECT_EQ(u.Elapsed(), 5000u);
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.back().phase, KST_PROGRESS_WAITING);
    EXPECT_EQ(progress.calls.back().done, 5000u);
    fs::remove(image);
}

TEST_F(ExtSlot, UnknownExtendedCodeSendsNothing) {
    Connect();
    // An unknown extended code returns Ok but sends nothing.
    EXPECT_EQ(ExtDispatch(0x12345678, slot, {}, {100, 0}), Result::Ok);
    EXPECT_TRUE(ReadUpTo(module_.get(), 64, 50).empty());
    // A B block shorter than the command reads is refused unsent.
    const uint8_t b[1] = {0};
    // Command 0x01000001 reads two bytes from the B block, so a one-byte block is refused before
    // any write.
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
    // B bytes 34 12 appear as 12 34 in the request, just after the command code 01 01.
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
// Whole announces 3 bytes, sends abc, one padding byte and the 12-byte end element. Both Mid cases
// announce 0x1000 bytes but send only three, then close or fall silent. LengthError carries status
// fe.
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
    // Closing after the scripted bytes makes the stream report the peer gone rather than wait.
    if (GetParam().closeAfter) stream.Close();
    ExtArgs args;
    args.a0 = 3;
    args.file = target.string();
    EXPECT_EQ(RunExtCommand(kDownloadImage, stream, args, {30, 2}), GetParam().result);
    ASSERT_EQ(stream.sent.size(), 1u);
    // The download request carries a0 = 3 as its mode, in the same place the upload puts 5.
    EXPECT_EQ(ToHex(stream.sent[0]), ToHex(Hex("57 01 00 0c 01 00 00 00 00 01 80 02 03 00 00 00")));
    // Timeouts count over the whole download: three waits in all.
    EXPECT_EQ(clock.now - start, GetParam().result == Result::Timeout ? 3u * 30 : 0u);
    std::vector<std::string> left;
    // Listing the directory proves that no partial file or side file remains after a failure.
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

TEST(DownloadProgress, CountsReceivedBytesAgainstWhatTheModuleAnnounced) {
    const auto dir = TempPath("download");
    fs::create_directories(dir);
    FakeClock clock;
    FakeStream stream(clock);
    // The head announces 00 01 00 00, that is 65536 bytes, which is the total the progress calls
    // must report.
    std::vector<uint8_t> answer = Hex(kDownloadHead + "01 00 00 00 00 01 00 00");  // 64 KiB
    const auto data = Pattern(65536);
    answer.insert(answer.end(), data.begin(), data.end());
    for (uint8_t b : Hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")) answer.push_back(b);
    stream.Answer(answer);
    Progress progress;
    TransferHooks hooks{&Progress::Record, &progress};
    ExtArgs args;
    args.file = (dir / "image").string();
    EXPECT_EQ(RunExtCommand(kDownloadImage, stream, args, {30, 2}, hooks), Result::Ok);
    ASSERT_FALSE(progress.calls.empty());
    for (const auto& c : progress.calls) {
        EXPECT_EQ(c.phase, KST_PROGRESS_RECEIVING);
        EXPECT_LE(c.done, c.total);
    }
    EXPECT_EQ(progress.calls.back().done, 65536u);
    EXPECT_EQ(progress.calls.back().total, 65536u);
    EXPECT_EQ(fs::file_size(dir / "image"), 65536u);
    fs::remove_all(dir);
}

TEST_F(ExtSlot, DownloadFsChecksArgumentsAndSession) {
    const auto target = TempPath("pulled");
    // The session and argument checks match kst_UpdateFs; a null callback is accepted on a valid
    // slot.
    EXPECT_EQ(kst_DownloadFs(slot, target.c_str()), KST_NOT_LOGGED_IN);
    EXPECT_EQ(kst_DownloadFs(slot, nullptr), KST_INVALID_PARAMETER);
    EXPECT_EQ(kst_DownloadFs(512, target.c_str()), KST_INVALID_PARAMETER);
    EXPECT_EQ(kst_SetProgressCallback(512, nullptr, nullptr), KST_INVALID_PARAMETER);
    EXPECT_EQ(kst_SetProgressCallback(slot, nullptr, nullptr), KST_OK);
    Connect();
    std::vector<uint8_t> seen;
    std::thread peer([&, fd = module_.get()] {
        seen = ReadUpTo(fd, 16, 2000);
        WriteBytes(fd, Hex("57 00 00 08 00 00 00 00 00 01 80 02"));  // refused
    });
    // kst_DownloadFs sends mode 05; the refused status 00 becomes KST_FATAL and leaves no file at
    // the target.
    EXPECT_EQ(kst_DownloadFs(slot, target.c_str()), KST_FATAL);
    peer.join();
    EXPECT_EQ(ToHex(seen), ToHex(Hex("57 01 00 0c 01 00 00 00 00 01 80 02 05 00 00 00")));
    EXPECT_FALSE(fs::exists(target));
}

// A broken upload closes the slot's session: a later exchange on it must
// need a new login rather than reach a module still inside an element.
TEST_F(ExtSlot, UploadOfAFileThatShrinksClosesTheSession) {
    Connect();
    const auto image = TempPath("image");
    // Three pieces leave room to cut the file after the first progress report.
    const size_t n = 3 * kUploadPiece;
    WriteFile(image, Pattern(n));
    Progress progress;
    struct Cut {
        fs::path image;
        Progress* progress;
    } cut{image, &progress};
    ASSERT_EQ(kst_SetProgressCallback(
                  slot,
                  [](void* c, int32_t phase, uint64_t done, uint64_t total) {
                      auto* k = static_cast<Cut*>(c);
                      Progress::Record(k->progress, phase, done, total);
                      // On the first progress call the file shrinks to 10 bytes while pieces are
                      // still going out.
                      if (k->progress->calls.size() == 1) fs::resize_file(k->image, 10);
                  },
                  &cut),
              KST_OK);
    std::vector<uint8_t> seen;
    // The peer reads up to the header, the full element and more, so an over-long send would show
    // in seen.
    std::thread peer([&, fd = module_.get()] { seen = ReadUpTo(fd, 16 + n + 24, 3000); });
    EXPECT_EQ(kst_UpdateFs(slot, image.c_str()), KST_OPEN_FILE_FAIL);
    peer.join();
    // The slot's socket is no longer valid, so a later exchange needs a new login.
    EXPECT_FALSE(AttachedSlot(slot)->tcpSocket.valid());
    // Fewer bytes than the header, element head and whole file reached the module, so the upload
    // stopped partway.
    EXPECT_LT(seen.size(), 16 + kElementHeadSize + n);
    fs::remove(image);
}

}  // namespace
