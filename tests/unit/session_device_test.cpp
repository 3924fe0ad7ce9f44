// The device session against a scripted library: the calls it makes, in
// order and with their arguments, where it stops and what it reports to its
// observer, under the options of both front ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "session/device_session.h"
#include "session/target.h"
#include "session_fakes.h"

namespace fs = std::filesystem;
using namespace ff::session;
using namespace session_fakes;

namespace {

// Only these model numbers are accepted; answers from others, such as 4 or 29091, are ignored when
// choosing a module.
constexpr std::array<uint16_t, 2> kModels = {29089, 29090};

// Logs what the session reports, in the same log as the calls.
class LogObserver : public SessionObserver {
public:
    // Writing into gCalls puts each reported module between the library calls, right after the
    // search that found it.
    void ModuleFound(const DeviceRecord& module) override {
        gCalls.push_back("found " + FormatIp(module.ipAddress));
    }
    // The address is logged with each step; it stays 0 until the attach has chosen a module.
    void StepStarted(Step step, const DeviceRecord& module) override {
        steps.push_back(step);
        stepModules.push_back(module.ipAddress);
    }
    void PackerMessage(std::string_view text) override { packerText += text; }

    std::vector<Step> steps;
    std::vector<uint32_t> stepModules;
    std::string packerText;
};

// The upload timing makes the session call deviceTiming before the upload, and EmptyName::Clears
// makes "empty" the reserved image name.
const SessionOptions kLongTiming{
    .models = kModels, .uploadTiming = kLongUploadTiming, .emptyName = EmptyName::Clears};
// No upload timing, so no deviceTiming call; image names longer than 79 characters are refused.
const SessionOptions kLibraryTiming{.models = kModels, .imagePathLimit = 79};

// Each case in a fresh working directory: the image without files is made there.
class Session : public testing::Test {
protected:
    void SetUp() override {
        Reset();
        // By default one module of an accepted model answers, at the address the cases name.
        gScript.answers = {Record(29089, Ip(10, 0, 0, 5))};
    }

    test_support::ScratchWorkingDir scratch_{"ff-session"};
    // Bound to scratch_'s path, so it must stay declared after scratch_, which is built first.
    const fs::path& dir_ = scratch_.path();
    LogObserver observer_;
};

// ---- the upload sequence, stopped at each step in turn ----

struct SequenceCase {
    const char* name;
    void (*change)(Script&);
    Outcome outcome;
    int32_t code;
    // Counts the entries of kFullSequence expected in gCalls, including the observer's "found"
    // line.
    size_t calls;  // how far down the full sequence the run gets
};

// Slot 3 is what the test sets in gScript.slot, and every call after the attach carries it;
// "found" is logged by the observer, not the library.
const std::vector<std::string> kFullSequence = {
    "searchTiming 4000 4",    "search 10.0.0.5",  "found 10.0.0.5",
    "attach 10.0.0.5",        "fsInfo 3",         "login 3 'secret'",
    "deviceTiming 3 20000 5", "update 3 web.img",
};

// Each case fails one call and expects the log to end with it; a failing search still reports the
// module it heard from (3 calls), while an empty or foreign answer list ends after the search with
// NotFound and code KST_OK (2 calls).
const SequenceCase kSequenceCases[] = {
    {"Uploaded", [](Script&) {}, Outcome::Ok, KST_OK, 8},
    {"SearchFails", [](Script& s) { s.search = KST_SOCKET_FAIL; }, Outcome::SearchFailed,
     KST_SOCKET_FAIL, 3},
    {"NothingAnswers", [](Script& s) { s.answers.clear(); }, Outcome::NotFound, KST_OK, 2},
    {"OnlyOtherModelAnswers", [](Script& s) { s.answers = {Record(29091, Ip(10, 0, 0, 5))}; },
     Outcome::NotFound, KST_OK, 2},
    {"AttachFails", [](Script& s) { s.attach = KST_TABLE_FULL; }, Outcome::AttachFailed,
     KST_TABLE_FULL, 4},
    {"FsInfoFails", [](Script& s) { s.fsInfo = KST_TIMEOUT; }, Outcome::FsInfoFailed, KST_TIMEOUT,
     5},
    {"LoginFails", [](Script& s) { s.login = KST_INVALID_PARAMETER; }, Outcome::LoginFailed,
     KST_INVALID_PARAMETER, 6},
    {"TimingFails", [](Script& s) { s.deviceTiming = KST_INVALID_PARAMETER; },
     Outcome::TimingFailed, KST_INVALID_PARAMETER, 7},
    {"UploadFails", [](Script& s) { s.update = KST_FORMAT_ERROR; }, Outcome::UploadFailed,
     KST_FORMAT_ERROR, 8},
};

class UploadSequence : public Session, public testing::WithParamInterface<SequenceCase> {};

TEST_P(UploadSequence, StopsAtTheFirstFailure) {
    gScript.slot = 3;
    GetParam().change(gScript);
    DeviceSession device(kFake, observer_, kLongTiming);
    const Result r = device.Upload("10.0.0.5", "web.img", "secret");
    EXPECT_EQ(r.outcome, GetParam().outcome);
    EXPECT_EQ(r.code, GetParam().code);
    // The expected log is the first `calls` entries of the full sequence, so any extra call after
    // the failure fails the test.
    const std::vector<std::string> expected(kFullSequence.begin(),
                                            kFullSequence.begin() + GetParam().calls);
    EXPECT_EQ(gCalls, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, UploadSequence, testing::ValuesIn(kSequenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without upload timing the login is followed directly by the update, and both carry slot 0 here.
TEST_F(Session, LibraryTimingSetsNoDeviceTiming) {
    DeviceSession device(kFake, observer_, kLibraryTiming);
    EXPECT_TRUE(device.Upload("10.0.0.5", "web.img", "").ok());
    EXPECT_EQ(gCalls.back(), "update 0 web.img");
    EXPECT_EQ(gCalls[gCalls.size() - 2], "login 0 ''");
}

TEST_F(Session, EmptyTargetStopsBeforeAnyCall) {
    DeviceSession device(kFake, observer_, kLongTiming);
    EXPECT_EQ(device.Upload("", "web.img", "pw").outcome, Outcome::AddressEmpty);
    EXPECT_EQ(device.Clean("", "pw").outcome, Outcome::AddressEmpty);
    // Both empty targets end before even the search timing is set.
    EXPECT_TRUE(gCalls.empty());
}

// Every module of an accepted model is reported; the first one is worked on.
TEST_F(Session, WorksOnTheFirstAcceptedModule) {
    gScript.answers = {Record(4, Ip(10, 0, 0, 4)), Record(29090, Ip(10, 0, 0, 6)),
                       Record(29089, Ip(10, 0, 0, 7))};
    DeviceSession device(kFake, observer_, kLibraryTiming);
    EXPECT_TRUE(device.Upload("255.255.255.255", "web.img", "").ok());
    EXPECT_EQ(gCalls[1], "search 255.255.255.255");
    EXPECT_EQ(gCalls[2], "found 10.0.0.6");
    EXPECT_EQ(gCalls[3], "found 10.0.0.7");
    EXPECT_EQ(gCalls[4], "attach 10.0.0.6");
    EXPECT_EQ(device.module().ipAddress, Ip(10, 0, 0, 6));
}

// Each session keeps its own found list: two of them, one after the other,
// see only their own search.
TEST_F(Session, FoundModulesBelongToTheirSession) {
    DeviceSession first(kFake, observer_, kLibraryTiming);
    ASSERT_TRUE(first.Search(0).ok());
    gScript.answers.clear();
    // The second session searches after the answers are cleared, and its empty result does not
    // touch the first session's list.
    DeviceSession second(kFake, observer_, kLibraryTiming);
    EXPECT_EQ(second.Search(0).outcome, Outcome::NotFound);
    EXPECT_EQ(first.found().size(), 1u);
    EXPECT_TRUE(second.found().empty());
}

// The module is named from the attach on, in time for the front end to say
// which one it is about to change.
TEST_F(Session, StepsNameTheChosenModule) {
    DeviceSession device(kFake, observer_, kLongTiming);
    ASSERT_TRUE(device.Upload("10.0.0.5", "web.img", "pw").ok());
    const std::vector<Step> steps = {Step::Search, Step::Attach,    Step::Query,
                                     Step::Login,  Step::SetTiming, Step::Upload};
    EXPECT_EQ(observer_.steps, steps);
    // The search step comes before any module is chosen, so its module address is 0.
    EXPECT_EQ(observer_.stepModules.front(), 0u);
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_EQ(observer_.stepModules[i], Ip(10, 0, 0, 5));
}

// ---- the image name, checked once the module is known ----

struct ImageCase {
    const char* name;
    std::string image;
    Outcome outcome;
};

// 79 characters equals kLibraryTiming's imagePathLimit and passes; 80 is one over and refused.
const ImageCase kImageCases[] = {
    {"NoName", "", Outcome::NoImage},
    {"AtTheLimit", std::string(79, 'i'), Outcome::Ok},
    {"OverTheLimit", std::string(80, 'i'), Outcome::ImagePathTooLong},
};

class ImageName : public Session, public testing::WithParamInterface<ImageCase> {};

TEST_P(ImageName, RefusedAfterTheQueryBeforeTheLogin) {
    DeviceSession device(kFake, observer_, kLibraryTiming);
    EXPECT_EQ(device.Upload("10.0.0.5", GetParam().image, "pw").outcome, GetParam().outcome);
    EXPECT_EQ(gCalls[4], "fsInfo 0");
    // A passing name gives 7 calls (searchTiming, search, found, attach, fsInfo, login, update); a
    // refused one stops after fsInfo at 5.
    EXPECT_EQ(gCalls.size(), GetParam().outcome == Outcome::Ok ? 7u : 5u);
}

INSTANTIATE_TEST_SUITE_P(Table, ImageName, testing::ValuesIn(kImageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- clearing: the image without files, built before the login ----

struct CleanCase {
    const char* name;
    void (*change)(Script&);
    Outcome outcome;
    size_t calls;
};

// A full clean makes 9 calls: searchTiming, search, found, attach, fsInfo, make, login,
// deviceTiming, update; a wrong password stops after the login at 7, and a failed build after the
// make at 6.
const CleanCase kCleanCases[] = {
    {"Uploaded", [](Script&) {}, Outcome::Ok, 9},
    {"UploadRefused", [](Script& s) { s.update = KST_FORMAT_ERROR; }, Outcome::UploadFailed, 9},
    {"WrongPassword", [](Script& s) { s.login = KST_INVALID_PARAMETER; }, Outcome::LoginFailed, 7},
    {"NotBuilt", [](Script& s) { s.makeImage = 0; }, Outcome::CleanImageNotBuilt, 6},
};

class CleanSequence : public Session, public testing::WithParamInterface<CleanCase> {};

TEST_P(CleanSequence, BuildsSendsAndRemovesTheImage) {
    GetParam().change(gScript);
    DeviceSession device(kFake, observer_, kLongTiming);
    EXPECT_EQ(device.Clean("10.0.0.5", "secret").outcome, GetParam().outcome);
    ASSERT_EQ(gCalls.size(), GetParam().calls);
    // The image is built after the query and before the login, in the session's private directory.
    EXPECT_EQ(gCalls[5], "make empty <private>/empty");
    if (gCalls.size() > 6) {
        EXPECT_EQ(gCalls[6], "login 0 'secret'");
    }
    if (gCalls.size() == 9) {
        EXPECT_EQ(gCalls[8], "update 0 <private>/empty");
        // The built image still existed when update was called; it is removed only afterwards.
        EXPECT_TRUE(gImagePresentAtUpload);
    }
    // Nothing in the working directory, and the private directory is gone.
    EXPECT_TRUE(fs::is_empty(dir_));
    // In every outcome, including a failed build or a refused upload, the private directory is
    // removed and the working directory gets nothing.
    EXPECT_FALSE(fs::exists(fs::path(gPrivateImage).parent_path()));
}

INSTANTIATE_TEST_SUITE_P(Table, CleanSequence, testing::ValuesIn(kCleanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Session, PackerMessagesReachTheObserver) {
    // Setting makeImage to 0 makes the build fail, and the packer's message is passed on to the
    // observer.
    gScript.makeImage = 0;
    DeviceSession device(kFake, observer_, kLongTiming);
    device.Clean("10.0.0.5", "pw");
    EXPECT_EQ(observer_.packerText, "Create image file fail.\n");
}

// "empty" as an upload's image: the reserved word where the option says so,
// a file name otherwise.
TEST_F(Session, EmptyNameFollowsTheOption) {
    {
        DeviceSession device(kFake, observer_, kLongTiming);
        EXPECT_TRUE(device.Upload("10.0.0.5", "empty", "").ok());
        // Under kLongTiming the word "empty" makes the session build the image first, as a clean
        // does.
        EXPECT_EQ(gCalls[5], "make empty <private>/empty");
    }
    gCalls.clear();
    {
        DeviceSession device(kFake, observer_, kLibraryTiming);
        EXPECT_TRUE(device.Upload("10.0.0.5", "empty", "").ok());
        EXPECT_EQ(gCalls.back(), "update 0 empty");
        // Under kLibraryTiming "empty" is an ordinary file name: no call starting with "make"
        // appears.
        for (const std::string& call : gCalls) EXPECT_NE(call.rfind("make", 0), 0u) << call;
    }
}

// ---- which module a target text names ----

struct TargetCase {
    const char* name;
    const char* text;
    // Name-to-address pairs the fake resolver knows; a name listed twice resolves to two addresses
    // and is refused.
    std::vector<std::pair<std::string, uint32_t>> hosts;
    // Whether the target lies on one of the host's subnets; if not, the search goes out as a
    // broadcast.
    bool onHostSubnet;
    std::vector<DeviceRecord> answers;
    Outcome outcome;
    // The calls expected once "found" lines are dropped; a resolve entry shows text that was not
    // taken as a dotted address.
    std::vector<std::string> calls;  // up to the attach
};

const TargetCase kTargetCases[] = {
    {"Addressed",
     "10.0.0.5",
     {},
     true,
     {Record(29089, Ip(10, 0, 0, 5))},
     Outcome::Ok,
     {"searchTiming 4000 4", "search 10.0.0.5", "attach 10.0.0.5"}},
    {"LeadingZeros",
     "010.000.000.005",
     {},
     true,
     {Record(29089, Ip(10, 0, 0, 5))},
     Outcome::Ok,
     {"searchTiming 4000 4", "search 10.0.0.5", "attach 10.0.0.5"}},
    {"Typo",
     "10.99.0.2OO",
     {},
     true,
     {Record(29089, Ip(10, 99, 0, 3))},
     Outcome::BadTarget,
     {"resolve 10.99.0.2OO"}},
    {"PartOver255",
     "10.0.0.256",
     {},
     true,
     {Record(29089)},
     Outcome::BadTarget,
     {"resolve 10.0.0.256"}},
    {"ThreeParts", "10.0.5", {}, true, {Record(29089)}, Outcome::BadTarget, {"resolve 10.0.5"}},
    {"TrailingDot",
     "10.0.0.5.",
     {},
     true,
     {Record(29089)},
     Outcome::BadTarget,
     {"resolve 10.0.0.5."}},
    {"SpaceAround",
     " 10.0.0.5",
     {},
     true,
     {Record(29089)},
     Outcome::BadTarget,
     {"resolve  10.0.0.5"}},
    // Swapped arguments: the image name where the address belongs.
    {"ImageNameAsTarget",
     "webimage",
     {},
     true,
     {Record(29089)},
     Outcome::BadTarget,
     {"resolve webimage"}},
    {"NameOfOneAddress",
     "module-1",
     {{"module-1", Ip(10, 0, 0, 7)}},
     true,
     {Record(29089, Ip(10, 0, 0, 7))},
     Outcome::Ok,
     {"resolve module-1", "searchTiming 4000 4", "search 10.0.0.7", "attach 10.0.0.7"}},
    {"NameOfTwoAddresses",
     "twins",
     {{"twins", Ip(10, 0, 0, 7)}, {"twins", Ip(10, 0, 0, 8)}},
     true,
     {Record(29089, Ip(10, 0, 0, 7))},
     Outcome::BadTarget,
     {"resolve twins"}},
    {"AnyWrittenOut",
     "0.0.0.0",
     {},
     true,
     {Record(29089, Ip(10, 0, 0, 9)), Record(29089, Ip(10, 0, 0, 8))},
     Outcome::Ok,
     {"searchTiming 4000 4", "search 255.255.255.255", "attach 10.0.0.9"}},
    // Outside the host's subnets: a broadcast, and only the module that
    // reports the address given.
    {"ForeignSubnet",
     "192.168.127.254",
     {},
     false,
     {Record(29089, Ip(10, 0, 0, 9)), Record(29090, Ip(192, 168, 127, 254))},
     Outcome::Ok,
     {"searchTiming 4000 4", "search 255.255.255.255", "attach 192.168.127.254"}},
    {"ForeignSubnetOtherModulesOnly",
     "192.168.127.254",
     {},
     false,
     {Record(29089, Ip(10, 0, 0, 9))},
     Outcome::NotFound,
     {"searchTiming 4000 4", "search 255.255.255.255"}},
};

class TargetText : public Session, public testing::WithParamInterface<TargetCase> {};

TEST_P(TargetText, ChoosesTheModuleOrSendsNothing) {
    gScript.hosts = GetParam().hosts;
    gScript.onHostSubnet = GetParam().onHostSubnet;
    gScript.answers = GetParam().answers;
    // Failing the attach ends each run right after the module is chosen, so the log shows only the
    // choice.
    gScript.attach = KST_TABLE_FULL;  // stop once the choice is made
    DeviceSession device(kFake, observer_, kLongTiming);
    const Result r = device.Upload(GetParam().text, "web.img", "pw");
    EXPECT_EQ(r.outcome,
              GetParam().outcome == Outcome::Ok ? Outcome::AttachFailed : GetParam().outcome);
    std::vector<std::string> calls;
    // Reported modules vary with the answers, so "found" lines are left out of the comparison.
    for (const std::string& c : gCalls)
        if (c.rfind("found", 0) != 0) calls.push_back(c);
    EXPECT_EQ(calls, GetParam().calls);
    if (r.outcome == Outcome::NotFound) {
        // A search that finds nothing waits through all 4 rounds of 4000 ms from the search
        // timing: 16000 ms.
        EXPECT_EQ(r.waitedMs, 16000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TargetText, testing::ValuesIn(kTargetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostSubnet, OnlyInterfacesThatAreUpCount) {
    std::vector<ff::InterfaceAddress> table(2);
    table[0].address = Ip(10, 77, 0, 1);
    table[0].mask = Ip(255, 255, 255, 0);
    table[0].up = true;
    table[1].address = Ip(192, 168, 127, 1);
    table[1].mask = Ip(255, 255, 255, 0);
    table[1].up = false;
    EXPECT_TRUE(OnHostSubnet(Ip(10, 77, 0, 200), table));
    EXPECT_FALSE(OnHostSubnet(Ip(10, 77, 1, 2), table));
    EXPECT_FALSE(OnHostSubnet(Ip(192, 168, 127, 254), table));
    EXPECT_FALSE(OnHostSubnet(Ip(10, 77, 0, 2), {}));
}

TEST(ModuleDescription, NamesModelMacAndAddress) {
    DeviceRecord r = Record(29090, Ip(192, 168, 127, 254));
    const uint8_t mac[6] = {0x00, 0x90, 0xE8, 0x0A, 0xBC, 0x01};
    std::copy(std::begin(mac), std::end(mac), r.macAddress);
    // The MAC is written as six uppercase two-digit hex bytes joined by colons, between the model
    // number and the dotted address.
    EXPECT_EQ(DescribeModule(r), "model 29090, MAC 00:90:E8:0A:BC:01, address 192.168.127.254");
}

}  // namespace
