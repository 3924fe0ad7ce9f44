// The console's device commands driven through scripted library calls: the
// order of the calls, the arguments they get and every message, without a
// module or a network.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/device_calls.h"
#include "app/device_image.h"
#include "app/device_list.h"
#include "app/output.h"

namespace fs = std::filesystem;
using namespace ff::app;

namespace {

// Address in network byte order from its four bytes in storage order.
uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

DeviceRecord Record(uint16_t model, uint32_t ip = 0) {
    DeviceRecord r{};
    r.modelId = model;
    r.ipAddress = ip;
    r.sourceAddress = ip;
    return r;
}

// ---- The scripted library: what each call answers, and a log of the calls. ----

struct Script {
    int32_t search = KST_OK;
    std::vector<DeviceRecord> answers;  // handed to the callback, one round
    int32_t attach = KST_OK;
    int32_t slot = 0;
    int32_t fsInfo = KST_OK;
    int makeImage = 1;
    int32_t login = KST_OK;
    int32_t deviceTiming = KST_OK;
    int32_t update = KST_OK;
};

Script gScript;
std::vector<std::string> gCalls;
bool gEmptyPresentAtUpload = false;

void FakeSetSearchTiming(int32_t ms, int32_t retries) {
    gCalls.push_back("searchTiming " + std::to_string(ms) + " " + std::to_string(retries));
}
int32_t FakeEnumSearch(uint32_t ip, kst_SearchCallback callback) {
    gCalls.push_back("search " + FormatIp(ip));
    for (const DeviceRecord& r : gScript.answers) callback(&r);
    callback(nullptr);
    return gScript.search;
}
int32_t FakeAttach(const DeviceRecord* record, int32_t* slotOut) {
    gCalls.push_back("attach " + FormatIp(record->ipAddress));
    *slotOut = gScript.attach == KST_OK ? gScript.slot : -2;
    return gScript.attach;
}
int32_t FakeGetFsInfo(int32_t slot, uint8_t*) {
    gCalls.push_back("fsInfo " + std::to_string(slot));
    return gScript.fsInfo;
}
int32_t FakeLogin(int32_t slot, const char* password) {
    gCalls.push_back("login " + std::to_string(slot) + " '" + password + "'");
    return gScript.login;
}
int32_t FakeSetDeviceTiming(int32_t slot, int32_t ms, int32_t retries) {
    gCalls.push_back("deviceTiming " + std::to_string(slot) + " " + std::to_string(ms) + " " +
                     std::to_string(retries));
    return gScript.deviceTiming;
}
int32_t FakeUpdateFs(int32_t slot, const char* image) {
    gCalls.push_back("update " + std::to_string(slot) + " " + image);
    gEmptyPresentAtUpload = fs::exists("empty");
    return gScript.update;
}
int FakeMakeWebImage(std::string& directory, const std::string& image,
                     const ff::webimage::MessageSink&) {
    gCalls.push_back("make " + directory + " " + image);
    if (gScript.makeImage == 1) std::ofstream(image) << "image";
    return gScript.makeImage;
}

const DeviceCalls kFake{&FakeSetSearchTiming, &FakeEnumSearch,  &FakeAttach,
                        &FakeGetFsInfo,       &FakeLogin,       &FakeSetDeviceTiming,
                        &FakeUpdateFs,        &FakeMakeWebImage};

// Runs each case in a fresh working directory, since "empty" is made there.
class DeviceCommand : public testing::Test {
protected:
    void SetUp() override {
        gScript = Script{};
        gCalls.clear();
        gEmptyPresentAtUpload = false;
        TheFoundDeviceList() = FoundDeviceList{};
        std::string pattern = (fs::temp_directory_path() / "ff-devices-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        previous_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
        TheFoundDeviceList() = FoundDeviceList{};
    }

    fs::path dir_, previous_;
};

// ---- FormatIp and CollectDevice ----

struct IpCase {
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

class FormatIpCase : public testing::TestWithParam<IpCase> {};

TEST_P(FormatIpCase, DottedInStorageOrder) {
    EXPECT_EQ(FormatIp(GetParam().address), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, FormatIpCase, testing::ValuesIn(kIpCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ModelCase {
    uint16_t model;
    bool collected;
};

const ModelCase kModelCases[] = {{29089, true},  {29090, true},  {29091, true}, {29092, true},
                                 {29088, false}, {29093, false}, {0, false},    {0xFFFF, false}};

class CollectModel : public testing::TestWithParam<ModelCase> {
protected:
    void SetUp() override { TheFoundDeviceList() = FoundDeviceList{}; }
    void TearDown() override { TheFoundDeviceList() = FoundDeviceList{}; }
};

TEST_P(CollectModel, KeepsOnlyKnownModelsAndResetsIndexes) {
    FoundDeviceList& list = TheFoundDeviceList();
    for (FoundDevice& s : list.slots) s.deviceIndex = 7;
    DeviceRecord r = Record(GetParam().model, Ip(10, 0, 0, 9));
    r.macAddress[5] = 0x42;
    EXPECT_EQ(CollectDevice(&r), 1);
    EXPECT_EQ(list.count, GetParam().collected ? 1 : 0);
    if (GetParam().collected) {
        EXPECT_EQ(std::memcmp(&list.slots[0].record, &r, sizeof r), 0);
    }
    for (const FoundDevice& s : list.slots) EXPECT_EQ(s.deviceIndex, -1);
}

INSTANTIATE_TEST_SUITE_P(Table, CollectModel, testing::ValuesIn(kModelCases), [](const auto& info) {
    return "Model" + std::to_string(info.param.model);
});

TEST(CollectDeviceEdges, EndOfRoundCallChangesNothing) {
    TheFoundDeviceList() = FoundDeviceList{};
    FoundDeviceList& list = TheFoundDeviceList();
    for (FoundDevice& s : list.slots) s.deviceIndex = 7;
    EXPECT_EQ(CollectDevice(nullptr), 1);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.slots[0].deviceIndex, 7);
}

TEST(CollectDeviceEdges, FullListDropsLaterDevices) {
    TheFoundDeviceList() = FoundDeviceList{};
    FoundDeviceList& list = TheFoundDeviceList();
    for (uint8_t i = 0; i < kFoundDeviceSlots; ++i) {
        const DeviceRecord r = Record(29089, Ip(10, 0, 1, i));
        ASSERT_EQ(CollectDevice(&r), 1);
    }
    const DeviceRecord extra = Record(29090, Ip(10, 0, 2, 1));
    EXPECT_EQ(CollectDevice(&extra), 1);  // the search goes on
    EXPECT_EQ(list.count, kFoundDeviceSlots);
    EXPECT_EQ(list.slots[99].record.ipAddress, Ip(10, 0, 1, 99));
    TheFoundDeviceList() = FoundDeviceList{};
}

// ---- ListDevices ----

struct ListCase {
    const char* name;
    int32_t search;
    std::vector<DeviceRecord> answers;
    std::string printed;
    int result;
    int32_t countAfter;  // emptied after a listing, kept on the failure paths
};

const std::string kHead = "\n=====Model====\t=======IP=======\n";

const ListCase kListCases[] = {
    {"SearchFails",
     KST_SOCKET_FAIL,
     {Record(29089, Ip(10, 0, 0, 7))},
     "Enumberate search fail.\n",
     0,
     1},
    {"NoneAnswered", KST_OK, {}, "No network enabler found!\n", 0, 0},
    {"OnlyOtherModels",
     KST_OK,
     {Record(1234, Ip(10, 0, 0, 1))},
     "No network enabler found!\n",
     0,
     0},
    {"TwoModulesInAnswerOrder",
     KST_OK,
     {Record(29089, Ip(192, 168, 127, 254)), Record(4, Ip(10, 0, 0, 3)),
      Record(29090, Ip(10, 0, 0, 7))},
     kHead + "TavorlinkK2\t192.168.127.254\nTavorlinkK2H\t10.0.0.7\n",
     1,
     0},
    {"ModelsWithoutLine",
     KST_OK,
     {Record(29091, Ip(10, 0, 0, 1)), Record(29092, Ip(10, 0, 0, 2))},
     kHead,
     1,
     0},
};

class ListDevicesCase : public DeviceCommand, public testing::WithParamInterface<ListCase> {};

TEST_P(ListDevicesCase, PrintsTableOrFailure) {
    gScript.search = GetParam().search;
    gScript.answers = GetParam().answers;
    int result = -1;
    std::string printed;
    {
        OutputCapture capture;
        result = ListDevices(kFake);
        printed = capture.text();
    }
    EXPECT_EQ(printed, GetParam().printed);
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"searchTiming 4000 4", "search 255.255.255.255"}));
    EXPECT_EQ(TheFoundDeviceList().count, GetParam().countAfter);
}

INSTANTIATE_TEST_SUITE_P(Table, ListDevicesCase, testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- UpdateDeviceImage ----

struct UpdateCase {
    const char* name;
    Script script;
    std::string printed;
    int result;
    size_t calls;  // how far down the full sequence the run gets
};

Script With(void (*change)(Script&)) {
    Script s;
    s.answers = {Record(29089, Ip(10, 0, 0, 5))};
    s.slot = 0;
    change(s);
    return s;
}

const std::vector<std::string> kFullSequence = {
    "searchTiming 4000 4", "search 10.0.0.5",        "attach 10.0.0.5",  "fsInfo 0",
    "login 0 'secret'",    "deviceTiming 0 20000 5", "update 0 web.img",
};

const UpdateCase kUpdateCases[] = {
    {"Uploaded", With([](Script&) {}), "", 1, 7},
    {"SearchFails", With([](Script& s) { s.search = KST_TIMEOUT; }),
     "Cannot find device from \"10.0.0.5\".\n", 0, 2},
    {"OnlyUnknownModelAnswered", With([](Script& s) { s.answers = {Record(4, Ip(10, 0, 0, 5))}; }),
     "Cannot find device from \"10.0.0.5\".\n", 0, 2},
    {"AttachFails", With([](Script& s) { s.attach = KST_TABLE_FULL; }), "Attach device fail\n", 0,
     3},
    {"FsInfoFails", With([](Script& s) { s.fsInfo = KST_TIMEOUT; }), "kst_GetFsInfo fail\n", 0, 4},
    {"LoginFails", With([](Script& s) { s.login = KST_INVALID_PARAMETER; }),
     "Login fail, please check password!\n", 0, 5},
    {"DeviceTimingFails", With([](Script& s) { s.deviceTiming = KST_INVALID_PARAMETER; }), "", 0,
     6},
    {"UploadFatal", With([](Script& s) { s.update = KST_FATAL; }), "Fatal error!\n", 0, 7},
    {"UploadTimeout", With([](Script& s) { s.update = KST_TIMEOUT; }), "Timeout!\n", 0, 7},
    {"UploadSocket", With([](Script& s) { s.update = KST_SOCKET_FAIL; }), "Socket fail!\n", 0, 7},
    {"UploadUserBreak", With([](Script& s) { s.update = KST_USER_BREAK; }), "User break!\n", 0, 7},
    {"UploadInvalid", With([](Script& s) { s.update = KST_INVALID_PARAMETER; }),
     "Invalid parameter!\n", 0, 7},
    {"UploadNoFile", With([](Script& s) { s.update = KST_OPEN_FILE_FAIL; }), "Open file failed!\n",
     0, 7},
    {"UploadLength", With([](Script& s) { s.update = KST_LENGTH_ERROR; }), "File length error!\n",
     0, 7},
    {"UploadFormat", With([](Script& s) { s.update = KST_FORMAT_ERROR; }), "File format error!\n",
     0, 7},
    {"UploadNotLoggedIn", With([](Script& s) { s.update = KST_NOT_LOGGED_IN; }),
     "Please call kst_Login first!\n", 0, 7},
    {"UploadMinusEight", With([](Script& s) { s.update = -8; }), "Upgrage fail!\n", 0, 7},
    {"UploadTableFull", With([](Script& s) { s.update = KST_TABLE_FULL; }), "Upgrage fail!\n", 0,
     7},
    {"UploadZero", With([](Script& s) { s.update = 0; }), "Upgrage fail!\n", 0, 7},
};

class UpdateImage : public DeviceCommand, public testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateImage, RunsTheSequenceUpToTheFirstFailure) {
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
    const std::vector<std::string> expected(kFullSequence.begin(),
                                            kFullSequence.begin() + GetParam().calls);
    EXPECT_EQ(gCalls, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, UpdateImage, testing::ValuesIn(kUpdateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceCommand, EmptyAddressStopsBeforeTheSearch) {
    OutputCapture capture;
    EXPECT_EQ(UpdateDeviceImage("web.img", "", "pw", kFake), 0);
    EXPECT_EQ(capture.text(), "IP address is empty.\n");
    EXPECT_EQ(gCalls, std::vector<std::string>{"searchTiming 4000 4"});
}

TEST_F(DeviceCommand, AddressThatIsNoAddressSearchesByBroadcast) {
    gScript.answers = {Record(29090, Ip(10, 0, 0, 8))};
    OutputCapture capture;
    EXPECT_EQ(UpdateDeviceImage("web.img", "module-1", "", kFake), 1);
    ASSERT_GE(gCalls.size(), 3u);
    EXPECT_EQ(gCalls[1], "search 255.255.255.255");
    EXPECT_EQ(gCalls[2], "attach 10.0.0.8");  // the first module collected
}

TEST_F(DeviceCommand, AttachWritesSlotIntoFirstEntryAndEmptiesList) {
    gScript.answers = {Record(29089, Ip(10, 0, 0, 5)), Record(29090, Ip(10, 0, 0, 6))};
    gScript.slot = 0;
    OutputCapture capture;
    EXPECT_EQ(UpdateDeviceImage("web.img", "10.0.0.5", "", kFake), 1);
    EXPECT_EQ(TheFoundDeviceList().slots[0].deviceIndex, 0);
    EXPECT_EQ(TheFoundDeviceList().count, 0);
}

// The reserved source name "empty": built in the working directory before the
// login, present during the upload, removed after it whatever it returned.
struct CleanCase {
    const char* name;
    void (*change)(Script&);
    bool emptyLeftBehind;
    int result;
};

const CleanCase kCleanCases[] = {
    {"Uploaded", [](Script&) {}, false, 1},
    {"UploadRefused", [](Script& s) { s.update = KST_FORMAT_ERROR; }, false, 0},
    {"WrongPassword", [](Script& s) { s.login = KST_INVALID_PARAMETER; }, true, 0},
};

class CleanImage : public DeviceCommand, public testing::WithParamInterface<CleanCase> {};

TEST_P(CleanImage, BuildsAndRemovesTheEmptyImage) {
    gScript = With(GetParam().change);
    OutputCapture capture;
    EXPECT_EQ(UpdateDeviceImage("empty", "10.0.0.5", "secret", kFake), GetParam().result);
    EXPECT_EQ(gCalls[4], "make empty empty");
    EXPECT_EQ(gCalls[5], "login 0 'secret'");
    if (gCalls.size() == kFullSequence.size() + 1) {
        EXPECT_EQ(gCalls.back(), "update 0 empty");
        EXPECT_TRUE(gEmptyPresentAtUpload);
    }
    EXPECT_EQ(fs::exists("empty"), GetParam().emptyLeftBehind);
}

INSTANTIATE_TEST_SUITE_P(Table, CleanImage, testing::ValuesIn(kCleanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceCommand, EmptyImageThatCannotBeBuiltIsNotUploaded) {
    gScript = With([](Script& s) { s.makeImage = 0; });
    std::ofstream("empty") << "someone else's file";
    OutputCapture capture;
    EXPECT_EQ(UpdateDeviceImage("empty", "10.0.0.5", "secret", kFake), 0);
    EXPECT_EQ(gCalls.back(), "make empty empty");
    EXPECT_TRUE(fs::exists("empty"));
}

TEST_F(DeviceCommand, OtherImageLeavesFileNamedEmptyAlone) {
    gScript = With([](Script&) {});
    std::ofstream("empty") << "keep";
    OutputCapture capture;
    EXPECT_EQ(UpdateDeviceImage("web.img", "10.0.0.5", "secret", kFake), 1);
    EXPECT_EQ(gCalls, kFullSequence);
    std::string content;
    std::getline(std::ifstream("empty"), content);
    EXPECT_EQ(content, "keep");
}

}  // namespace
