// The console's device commands driven through scripted library calls: the
// order of the calls, the arguments they get and every message, without a
// module or a network.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/device_image.h"
#include "app/device_list.h"
#include "app/output.h"
#include "scratch_dir.h"
#include "session_fakes.h"
#include "webimage_test_util.h"

namespace fs = std::filesystem;
using namespace ff::app;
using namespace session_fakes;
using fftest::Bytes;
using session_fakes::FormatIp;

namespace {

// Runs each case in a fresh working directory, since the image without files
// is made there.
class DeviceCommand : public testing::Test {
protected:
    // Reset() runs before each case writes its image; cases read gCalls and gScript as if they
    // held only their own state. EmptyAddressStopsBeforeTheSearch, for one, expects gCalls to be
    // empty.
    void SetUp() override {
        Reset();
        // The image the cases upload: sound, so the check before sending passes.
        fftest::WriteAll(dir_ / "web.img", fftest::SoundImage(400));
    }

    test_support::ScratchWorkingDir scratch_{"ff-devices"};
    // This reference is bound to the directory of scratch_. Members are built in the order they
    // are declared, so scratch_ must stay above it or the reference would bind to an object not
    // yet constructed.
    const fs::path& dir_ = scratch_.path();
};

// ---- FormatIp ----

struct IpCase {
    // Becomes the suffix of the test name through the generator lambda in
    // INSTANTIATE_TEST_SUITE_P. Each name must be unique and made only of letters, digits and
    // underscores.
    const char* name;
    uint32_t address;
    const char* text;
};

const IpCase kIpCases[] = {
    {"StorageOrder", Ip(10, 0, 0, 7), "10.0.0.7"},
    {"HighBytes", Ip(192, 168, 127, 254), "192.168.127.254"},
    {"Zero", 0, "0.0.0.0"},
    {"AllOnes", 0xFFFFFFFFu, "255.255.255.255"},
};

// Only a parameter interface, without DeviceCommand, because FormatIp needs neither files nor the
// scripted fakes.
class FormatIpCase : public testing::TestWithParam<IpCase> {};

TEST_P(FormatIpCase, DottedInStorageOrder) {
    // The call is qualified because the using-declaration also brings in session_fakes::FormatIp,
    // which an unqualified call could reach instead.
    EXPECT_EQ(ff::app::FormatIp(GetParam().address), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, FormatIpCase, testing::ValuesIn(kIpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- ListDevices ----

struct ListCase {
    const char* name;
    // The status the fake search returns; the records in answers matter only when it is KST_OK.
    int32_t search;
    std::vector<DeviceRecord> answers;
    std::string printed;
    int result;
};

// The header is printed once, before the first row, whenever at least one module of a known model
// answered.
const std::string kHead = "\n=====Model====\t=======IP=======\n";

// Tracing the cases: in SearchFails a failed search prints its line and returns 0 even though a
// module of model 29089 would answer. Model 1234 alone counts as nothing found. In
// TwoModulesInAnswerOrder, 29089 prints as TavorlinkK2 and 29090 as TavorlinkK2H, model 4 is
// skipped, and rows keep answer order. Models 29091 and 29092 count as found, giving the header
// and result 1, yet they get no row.
const ListCase kListCases[] = {
    {"SearchFails",
     KST_SOCKET_FAIL,
     {Record(29089, Ip(10, 0, 0, 7))},
     "Enumberate search fail.\n",
     0},
    {"NoneAnswered", KST_OK, {}, "No network enabler found!\n", 0},
    {"OnlyOtherModels", KST_OK, {Record(1234, Ip(10, 0, 0, 1))}, "No network enabler found!\n", 0},
    {"TwoModulesInAnswerOrder",
     KST_OK,
     {Record(29089, Ip(192, 168, 127, 254)), Record(4, Ip(10, 0, 0, 3)),
      Record(29090, Ip(10, 0, 0, 7))},
     kHead + "TavorlinkK2\t192.168.127.254\nTavorlinkK2H\t10.0.0.7\n",
     1},
    {"ModelsWithoutLine",
     KST_OK,
     {Record(29091, Ip(10, 0, 0, 1)), Record(29092, Ip(10, 0, 0, 2))},
     kHead,
     1},
};

// Deriving from DeviceCommand gives every table row a fresh working directory and reset fakes.
class ListDevicesCase : public DeviceCommand, public testing::WithParamInterface<ListCase> {};

TEST_P(ListDevicesCase, PrintsTableOrFailure) {
    gScript.search = GetParam().search;
    gScript.answers = GetParam().answers;
    // Starts at -1, which no case expects, so a result that was never assigned fails the check.
    int result = -1;
    std::string printed;
    {
        // The braces end the capture before the expectations run, so only the command's own output
        // is compared.
        OutputCapture capture;
        result = ListDevices(kFake);
        printed = capture.text();
    }
    EXPECT_EQ(printed, GetParam().printed);
    EXPECT_EQ(result, GetParam().result);
    // The same two calls are expected for every row, so even a failed search is preceded by its
    // timing call.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"searchTiming 4000 4", "search 255.255.255.255"}));
}

INSTANTIATE_TEST_SUITE_P(Table, ListDevicesCase, testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- UpdateDeviceImage: the console's line for each place the session stops ----

struct UpdateCase {
    const char* name;
    Script script;
    std::string printed;
    int result;
    // The final fake call recorded, which shows the step at which the session stopped.
    std::string lastCall;
};

Script With(void (*change)(Script&)) {
    Script s;
    s.answers = {Record(29089, Ip(10, 0, 0, 5))};
    change(s);
    return s;
}

// Each failing step stops the session at its own call: search, attach, fsInfo, login, deviceTiming
// or update. A failed search and an answer from the unknown model 4 print the same line. A
// deviceTiming failure prints nothing but still returns 0. Upload statuses without a line of their
// own (-8, KST_TABLE_FULL and 0) all print the generic fail line, so 0 does not mean success for
// the upload.
const UpdateCase kUpdateCases[] = {
    {"Uploaded", With([](Script&) {}), "", 1, "update 0 web.img"},
    {"SearchFails", With([](Script& s) { s.search = KST_TIMEOUT; }),
     "Cannot find device from \"10.0.0.5\".\n", 0, "search 10.0.0.5"},
    {"OnlyUnknownModelAnswered", With([](Script& s) { s.answers = {Record(4, Ip(10, 0, 0, 5))}; }),
     "Cannot find device from \"10.0.0.5\".\n", 0, "search 10.0.0.5"},
    {"AttachFails", With([](Script& s) { s.attach = KST_TABLE_FULL; }), "Attach device fail\n", 0,
     "attach 10.0.0.5"},
    {"FsInfoFails", With([](Script& s) { s.fsInfo = KST_TIMEOUT; }), "kst_GetFsInfo fail\n", 0,
     "fsInfo 0"},
    {"LoginFails", With([](Script& s) { s.login = KST_INVALID_PARAMETER; }),
     "Login fail, please check password!\n", 0, "login 0 'secret'"},
    {"DeviceTimingFails", With([](Script& s) { s.deviceTiming = KST_INVALID_PARAMETER; }), "", 0,
     "deviceTiming 0 20000 5"},
    {"UploadFatal", With([](Script& s) { s.update = KST_FATAL; }), "Fatal error!\n", 0,
     "update 0 web.img"},
    {"UploadTimeout", With([](Script& s) { s.update = KST_TIMEOUT; }), "Timeout!\n", 0,
     "update 0 web.img"},
    {"UploadSocket", With([](Script& s) { s.update = KST_SOCKET_FAIL; }), "Socket fail!\n", 0,
     "update 0 web.img"},
    {"UploadUserBreak", With([](Script& s) { s.update = KST_USER_BREAK; }), "User break!\n", 0,
     "update 0 web.img"},
    {"UploadInvalid", With([](Script& s) { s.update = KST_INVALID_PARAMETER; }),
     "Invalid parameter!\n", 0, "update 0 web.img"},
    {"UploadNoFile", With([](Script& s) { s.update = KST_OPEN_FILE_FAIL; }), "Open file failed!\n",
     0, "update 0 web.img"},
    {"UploadLength", With([](Script& s) { s.update = KST_LENGTH_ERROR; }), "File length error!\n",
     0, "update 0 web.img"},
    {"UploadFormat", With([](Script& s) { s.update = KST_FORMAT_ERROR; }), "File format error!\n",
     0, "update 0 web.img"},
    {"UploadNotLoggedIn", With([](Script& s) { s.update = KST_NOT_LOGGED_IN; }),
     "Please call kst_Login first!\n", 0, "update 0 web.img"},
    {"UploadMinusEight", With([](Script& s) { s.update = -8; }), "Upgrage fail!\n", 0,
     "update 0 web.img"},
    {"UploadTableFull", With([](Script& s) { s.update = KST_TABLE_FULL; }), "Upgrage fail!\n", 0,
     "update 0 web.img"},
    {"UploadZero", With([](Script& s) { s.update = 0; }), "Upgrage fail!\n", 0, "update 0 web.img"},
};

class UpdateImage : public DeviceCommand, public testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateImage, PrintsTheLineOfTheStepThatFailed) {
    gScript = GetParam().script;
    int result = -1;
    std::string printed;
    {
        OutputCapture capture;
        result = UpdateDeviceImage("web.img", "10.0.0.5", "secret", kFake);
        printed = capture.text();
    }
    EXPECT_EQ(printed, GetParam().printed);
    EXPECT_EQ(result, GetParam().result);
    // back() on an empty vector is undefined, so ASSERT ends the case before that line can run.
    ASSERT_FALSE(gCalls.empty());
    EXPECT_EQ(gCalls.back(), GetParam().lastCall);
}

INSTANTIATE_TEST_SUITE_P(Table, UpdateImage, testing::ValuesIn(kUpdateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The console's sequence: its search timing, its models, the long upload timing.
TEST_F(DeviceCommand, UploadsWithTheConsoleTiming) {
    gScript = With([](Script&) {});
    OutputCapture capture;
    EXPECT_EQ(UpdateDeviceImage("web.img", "10.0.0.5", "secret", kFake), 1);
    // The seven calls in order. The 0 passed to fsInfo, login, deviceTiming and update follows the
    // attach. The upload gets deviceTiming 20000 5, while the search used 4000 4.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"searchTiming 4000 4", "search 10.0.0.5",
                                                "attach 10.0.0.5", "fsInfo 0", "login 0 'secret'",
                                                "deviceTiming 0 20000 5", "update 0 web.img"}));
}

TEST_F(DeviceCommand, ModelWithoutListingLineIsStillWorkedOn) {
    // Model 29092 prints no listing line yet is still updated, and an empty password is passed on
    // without a check.
    gScript = With([](Script& s) { s.answers = {Record(29092, Ip(10, 0, 0, 5))}; });
    OutputCapture capture;
    EXPECT_EQ(UpdateDeviceImage("web.img", "10.0.0.5", "", kFake), 1);
}

TEST_F(DeviceCommand, EmptyAddressStopsBeforeTheSearch) {
    OutputCapture capture;
    // An empty address is refused before the search timing is even set, which is why gCalls stays
    // empty.
    EXPECT_EQ(UpdateDeviceImage("web.img", "", "pw", kFake), 0);
    EXPECT_EQ(capture.text(), "IP address is empty.\n");
    EXPECT_TRUE(gCalls.empty());
}

// Text that is no address and no known name stops before any packet.
TEST_F(DeviceCommand, AddressThatIsNoAddressSendsNothing) {
    // A module is scripted to answer, so the single resolve call shows the text was refused at
    // name lookup rather than for lack of an answer. Standard error is captured only to keep the
    // run quiet.
    gScript.answers = {Record(29090, Ip(10, 0, 0, 8))};
    OutputCapture capture;
    testing::internal::CaptureStderr();
    EXPECT_EQ(UpdateDeviceImage("web.img", "module-1", "", kFake), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(gCalls, std::vector<std::string>{"resolve module-1"});
}

// The broadcast address written out takes the first module that answers.
TEST_F(DeviceCommand, BroadcastWrittenOutTakesTheFirstModule) {
    gScript.answers = {Record(29090, Ip(10, 0, 0, 8)), Record(29089, Ip(10, 0, 0, 9))};
    OutputCapture capture;
    testing::internal::CaptureStderr();
    EXPECT_EQ(UpdateDeviceImage("web.img", "255.255.255.255", "", kFake), 1);
    testing::internal::GetCapturedStderr();
    // Guards the indexing below; with fewer than three calls the case ends here.
    ASSERT_GE(gCalls.size(), 3u);
    EXPECT_EQ(gCalls[1], "search 255.255.255.255");
    EXPECT_EQ(gCalls[2], "attach 10.0.0.8");
}

// The reserved source name "empty" clears the module: the packer's messages
// are printed, and no work file is left whatever the upload returned.
TEST_F(DeviceCommand, EmptyClearsTheModule) {
    gScript = With([](Script&) {});
    OutputCapture capture;
    EXPECT_EQ(UpdateDeviceImage("empty", "10.0.0.5", "secret", kFake), 1);
    // Index 4 is the fifth call, after searchTiming, search, attach and fsInfo, so the empty image
    // is built before the login. The fake writes its path as "<private>" and keeps the real one in
    // gPrivateImage.
    EXPECT_EQ(gCalls[4], "make empty <private>/empty");
    EXPECT_EQ(gCalls.back(), "update 0 <private>/empty");
    EXPECT_TRUE(gImagePresentAtUpload);
    // The whole private directory, not just the image, must be gone after the upload.
    EXPECT_FALSE(fs::exists(fs::path(gPrivateImage).parent_path()));
}

TEST_F(DeviceCommand, EmptyImageThatCannotBeBuiltIsNotUploaded) {
    // A makeImage status of 0 is a build failure: the last call is make, so neither login nor
    // update is attempted.
    gScript = With([](Script& s) { s.makeImage = 0; });
    OutputCapture capture;
    EXPECT_EQ(UpdateDeviceImage("empty", "10.0.0.5", "secret", kFake), 0);
    EXPECT_EQ(capture.text(), "Create image file fail.\n");
    EXPECT_EQ(gCalls.back(), "make empty <private>/empty");
}

// A user's file called "empty" is neither uploaded nor touched: the word
// still clears the module, from a private directory.
TEST_F(DeviceCommand, UsersFileNamedEmptyStaysAndIsNotSent) {
    gScript = With([](Script&) {});
    // A real file named "empty" in the working directory, to show the reserved word still takes
    // the private path.
    std::ofstream("empty") << "someone else's file";
    OutputCapture capture;
    testing::internal::CaptureStderr();
    EXPECT_EQ(UpdateDeviceImage("empty", "10.0.0.5", "secret", kFake), 1);
    const std::string why = testing::internal::GetCapturedStderr();
    EXPECT_NE(why.find("\"empty\" in the working directory is not uploaded"), std::string::npos)
        << why;
    EXPECT_EQ(gCalls.back(), "update 0 <private>/empty");
    std::string content;
    std::getline(std::ifstream("empty"), content);
    EXPECT_EQ(content, "someone else's file");
}

// A working directory the program may not write to does not stop a clean.
TEST_F(DeviceCommand, CleansFromAReadOnlyWorkingDirectory) {
    gScript = With([](Script&) {});
    fs::remove(dir_ / "web.img");  // so that any file left behind shows
    // With only read and execute permission nothing can be created here. Any file in the directory
    // afterwards would show the work image went to the working directory.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    OutputCapture capture;
    const int result = UpdateDeviceImage("empty", "10.0.0.5", "secret", kFake);
    // Permissions are restored before any expectation, so the scratch directory can still be
    // removed whatever the outcome.
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(gImagePresentAtUpload);
    EXPECT_TRUE(fs::is_empty(dir_));
}

// The cause behind each fixed line, on standard error.
struct WhyCase {
    const char* name;
    Script script;
    const char* address;
    const char* printed;
    const char* why;
};

// Tracing the cases: letters in the address and a fifth part are refused at lookup. So is a name
// the fake host table maps to two addresses. A newline and an escape byte are printed as \n and
// \x1b. With no answer at all, or with only an answer reporting another address while the host is
// on a foreign subnet, the stderr line says which kind of search went unanswered. Both login cases
// first name the model, MAC and address being logged in to.
const WhyCase kWhyCases[] = {
    {"TypoInTheAddress", With([](Script&) {}), "10.99.0.2OO", "",
     "folioforge: \"10.99.0.2OO\" is not an IPv4 address or a known host name\n"},
    {"FiveParts", With([](Script&) {}), "10.0.0.5.1", "",
     "folioforge: \"10.0.0.5.1\" is not an IPv4 address or a known host name\n"},
    {"NameOfTwoAddresses", With([](Script& s) {
         s.hosts = {{"twin", Ip(10, 0, 0, 5)}, {"twin", Ip(10, 0, 0, 6)}};
     }),
     "twin", "", "folioforge: \"twin\" is not an IPv4 address or a known host name\n"},
    // A line break or an escape sequence in the argument cannot forge a line
    // or reach the terminal.
    {"ControlCharactersShownEscaped", With([](Script&) {}), "10.0.0.5\npack\x1b[2J", "",
     "folioforge: \"10.0.0.5\\npack\\x1b[2J\" is not an IPv4 address or a known host name\n"},
    {"NobodyAnswers", With([](Script& s) { s.answers.clear(); }), "10.0.0.5",
     "Cannot find device from \"10.0.0.5\".\n",
     "folioforge: no module answered a search addressed to 10.0.0.5 within 16 s\n"},
    {"NobodyOnAForeignSubnet", With([](Script& s) {
         s.onHostSubnet = false;
         s.answers = {Record(29089, Ip(10, 0, 0, 6))};
     }),
     "10.0.0.5", "Cannot find device from \"10.0.0.5\".\n",
     "folioforge: no module reporting 10.0.0.5 answered a broadcast search within 16 s\n"},
    {"QueryUnanswered", With([](Script& s) { s.fsInfo = KST_TIMEOUT; }), "10.0.0.5",
     "kst_GetFsInfo fail\n",
     "folioforge: the module at 10.0.0.5 answered the search but not the file-system query\n"},
    {"PasswordRefused", With([](Script& s) { s.login = KST_INVALID_PARAMETER; }), "10.0.0.5",
     "Login fail, please check password!\n",
     "folioforge: logging in to TavorlinkK2 (model 29089, MAC 00:00:00:00:00:00, address "
     "10.0.0.5)\nfolioforge: the module at 10.0.0.5 refused the password\n"},
    {"LoginUnanswered", With([](Script& s) { s.login = KST_TIMEOUT; }), "10.0.0.5",
     "Login fail, please check password!\n",
     "folioforge: logging in to TavorlinkK2 (model 29089, MAC 00:00:00:00:00:00, address "
     "10.0.0.5)\nfolioforge: the module at 10.0.0.5 did not answer the login within 0 s\n"},
};

class ConsoleWhy : public DeviceCommand, public testing::WithParamInterface<WhyCase> {};

TEST_P(ConsoleWhy, FixedLineOnStdoutCauseOnStderr) {
    gScript = GetParam().script;
    OutputCapture capture;
    testing::internal::CaptureStderr();
    // Every row fails, so the return is always 0; stdout carries only the fixed line and stderr
    // the cause.
    EXPECT_EQ(UpdateDeviceImage("web.img", GetParam().address, "pw", kFake), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().why);
    EXPECT_EQ(capture.text(), GetParam().printed);
    // rfind with position 0 matches only at the start, so this checks that no recorded call begins
    // with "update".
    for (const std::string& call : gCalls) EXPECT_NE(call.rfind("update", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleWhy, testing::ValuesIn(kWhyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceCommand, OtherImageLeavesFileNamedEmptyAlone) {
    gScript = With([](Script&) {});
    // Any image other than the reserved word must leave a file named "empty" as it was.
    std::ofstream("empty") << "keep";
    OutputCapture capture;
    EXPECT_EQ(UpdateDeviceImage("web.img", "10.0.0.5", "secret", kFake), 1);
    std::string content;
    std::getline(std::ifstream("empty"), content);
    EXPECT_EQ(content, "keep");
}

// ---- the image is checked before anything is sent ----

struct PrecheckCase {
    const char* name;
    // A null function means the file is removed and not written again, which gives the Missing
    // case.
    std::function<Bytes()> content;  // nothing: no such file
    const char* printed;
    const char* reason;  // part of the stderr line
};

Bytes Truncated() {
    Bytes b = fftest::SoundImage(400);
    // Keeps 390 of the 400 bytes, so the data size recorded in the image no longer fits the file
    // length.
    b.resize(390);
    return b;
}
Bytes BadChecksum() {
    Bytes b = fftest::SoundImage(400);
    // Flips one bit at byte 350 and leaves the length unchanged, so only the data checksum can
    // catch it.
    b[350] ^= 1;
    return b;
}

// Each fault gets the same line the upload itself would print for it: no file gives the open
// failure, a short text file the length line, and 600 bytes of 'x' the signature check.
const PrecheckCase kPrechecks[] = {
    {"Missing", nullptr, "Open file failed!\n", "nothing was sent"},
    {"TextFile", [] { return fftest::Text("<html>hello</html>\n"); }, "File length error!\n",
     "length"},
    {"NotAnImage", [] { return Bytes(600, 'x'); }, "File format error!\n", "signature"},
    {"Truncated", Truncated, "File length error!\n", "data size against the file length"},
    {"DataChecksum", BadChecksum, "File format error!\n", "data checksum"},
};

class UpdatePrecheck : public DeviceCommand, public testing::WithParamInterface<PrecheckCase> {};

TEST_P(UpdatePrecheck, RefusesBeforeSendingAnything) {
    gScript = With([](Script&) {});
    fs::remove(dir_ / "web.img");
    // The fixture's sound image is removed first, so only this content, or no file at all, is what
    // gets checked.
    if (GetParam().content) fftest::WriteAll(dir_ / "web.img", GetParam().content());
    OutputCapture capture;
    testing::internal::CaptureStderr();
    EXPECT_EQ(UpdateDeviceImage("web.img", "10.0.0.5", "pw", kFake), 0);
    const std::string why = testing::internal::GetCapturedStderr();
    EXPECT_EQ(capture.text(), GetParam().printed);
    EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
    // The check runs before even the search timing call, so a bad image reaches no network call at
    // all.
    EXPECT_TRUE(gCalls.empty());  // not even the search
}

INSTANTIATE_TEST_SUITE_P(Table, UpdatePrecheck, testing::ValuesIn(kPrechecks),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- /pullfs and /checkfs ----

std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

struct ReadBackCase {
    const char* name;
    Script script;
    // Selects the command: true runs CheckDeviceImage against web.img, false runs PullDeviceImage
    // into pulled.img.
    bool check;  // /checkfs of web.img, else /pullfs into pulled.img
    int result;
    const char* printed;
    // An empty reason matches any stderr text, since find("") returns 0 and not npos.
    const char* reason;  // part of the stderr text; "" for none expected
    bool pulledFileLeft;
};

// The default change is a captureless lambda that converts to the function pointer. The image is
// stored as text in moduleImage, which the fake hands back as the module's image.
Script Holding(
    const Bytes& image, void (*change)(Script&) = [](Script&) {}) {
    Script s = With(change);
    s.moduleImage = AsText(image);
    return s;
}

Bytes OtherFileByte() {
    Bytes b = fftest::SoundImage(400);
    // Only byte 330 differs from the sound image, so the check must report that offset inside file
    // "f".
    b[330] ^= 0x20;  // inside file "f"; the checksum no longer holds either
    return b;
}

Bytes Prefix(Bytes b, size_t n) {
    b.resize(n);
    return b;
}
Bytes Extended(Bytes b) {
    // One extra zero byte makes 401 bytes, so the first difference is at offset 400, where web.img
    // ends.
    b.push_back(0);
    return b;
}

// A pulled image is written even when it is not sound, and it is compared byte for byte. A refused
// download or a missing module leaves no file. SoundImage(400, 7) differs only in the header. A
// refused download during a check prints the upload's status line.
const ReadBackCase kReadBacks[] = {
    {"PullSound", Holding(fftest::SoundImage(400)), false, 1, "", "", true},
    {"PullRefused", Holding({}, [](Script& s) { s.download = KST_FATAL; }), false, 0,
     "Fatal error!\n", "refused to send its image", false},
    {"PullUnsound", Holding(fftest::Text("junk")), false, 0, "", "not sound", true},
    {"PullNotFound", Holding({}, [](Script& s) { s.answers.clear(); }), false, 0,
     "Cannot find device from \"10.0.0.5\".\n", "no module answered", false},
    {"CheckIdentical", Holding(fftest::SoundImage(400)), true, 1, "module holds web.img\n", "",
     false},
    {"CheckOtherFileByte", Holding(OtherFileByte()), true, 0, "", "offset 330 (file \"f\")", false},
    {"CheckShorter", Holding(Prefix(fftest::SoundImage(400), 380)), true, 0, "",
     "offset 380 (the module's image ends there)", false},
    {"CheckLonger", Holding(Extended(fftest::SoundImage(400))), true, 0, "",
     "offset 400 (the image ends there)", false},
    {"CheckHeader", Holding(fftest::SoundImage(400, 7)), true, 0, "", "(header)", false},
    {"CheckRefused", Holding({}, [](Script& s) { s.download = KST_TIMEOUT; }), true, 0,
     "Timeout!\n", "", false},
};

class ReadBack : public DeviceCommand, public testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBack, PrintsTheOutcomeAndLeavesOnlyWhatItShould) {
    gScript = GetParam().script;
    OutputCapture capture;
    testing::internal::CaptureStderr();
    // Both commands share one table; the check flag picks which one is called, with the same
    // address and password.
    const int result = GetParam().check ? CheckDeviceImage("web.img", "10.0.0.5", "pw", kFake)
                                        : PullDeviceImage("10.0.0.5", "pulled.img", "pw", kFake);
    const std::string why = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(capture.text(), GetParam().printed);
    EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
    EXPECT_EQ(fs::exists(dir_ / "pulled.img"), GetParam().pulledFileLeft);
    if (GetParam().pulledFileLeft) {
        EXPECT_EQ(AsText(fftest::ReadAll(dir_ / "pulled.img")), gScript.moduleImage);
    }
    // A check reads into a private directory that goes with it.
    if (GetParam().check && !gPrivateImage.empty()) {
        EXPECT_FALSE(fs::exists(fs::path(gPrivateImage).parent_path()));
    }
    // Nothing is uploaded on the way.
    for (const std::string& call : gCalls) EXPECT_NE(call.rfind("update", 0), 0u) << call;
}

INSTANTIATE_TEST_SUITE_P(Table, ReadBack, testing::ValuesIn(kReadBacks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceCommand, TransferProgressReachesTheObserverOnlyDuringTheTransfer) {
    gScript = Holding(fftest::SoundImage(400));
    // Two receiving reports, at 100 and at 400 of 400 bytes, given to the observer while the
    // download runs.
    gScript.progress = {{KST_PROGRESS_RECEIVING, 100, 400}, {KST_PROGRESS_RECEIVING, 400, 400}};
    OutputCapture capture;
    EXPECT_EQ(PullDeviceImage("10.0.0.5", "pulled.img", "pw", kFake), 1);
    // gProgress must be null after the pull, so no observer stays registered once the transfer has
    // ended.
    EXPECT_EQ(gProgress, nullptr);  // turned off again once the transfer ended
}

}  // namespace
