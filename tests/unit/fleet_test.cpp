// Many modules in one command: reading a list file, which failures earn
// another attempt, the report's lines, and the fleet itself against a
// scripted library that many threads call at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/fleet_report.h"
#include "scratch_dir.h"
#include "session/fleet.h"
#include "session/target_list.h"
#include "session_fakes.h"

using namespace ff::session;
using session_fakes::Ip;

namespace {

// ---- the list file ----

struct ListCase {
    const char* name;
    const char* text;
    // Entries come out in file order; line numbers count from 1.
    const char* entries;  // "target|password|line;" per entry, "-" for no password
    // Empty when the file is accepted.
    const char* error;    // when refused: the message
};

const ListCase kListCases[] = {
    {"OnePerLine", "10.0.0.1\n10.0.0.2\n", "10.0.0.1|-|1;10.0.0.2|-|2;", ""},
    {"NoFinalNewline", "10.0.0.1", "10.0.0.1|-|1;", ""},
    {"PasswordAfterBlanks", "10.0.0.1 \t secret\r\n", "10.0.0.1|secret|1;", ""},
    {"CommentsAndBlankLines", "# plant A\n\n  \n10.0.0.1   # hall 2\n#10.0.0.9\n", "10.0.0.1|-|4;",
     ""},
    {"HashInsidePassword", "m1.plant a#b # note\n", "m1.plant|a#b|1;", ""},
    {"ThreeWords", "10.0.0.1 pw extra\n", "",
     "mods.txt:1: more than a target and a password on the line"},
    {"ControlCharacter",
     "10.0.0.1\n10.0.\x01"
     "0.2\n",
     "", "mods.txt:2: control character in the line"},
    {"ListInList", "@other.txt\n", "",
     "mods.txt:1: \"@other.txt\" is not an address or a host name"},
    {"AllInList", "all secret\n", "", "mods.txt:1: \"all\" is not an address or a host name"},
    {"LongWord", "10.0.0.1 0123456789abcdef\n", "",
     "mods.txt:1: a word of 16 characters; at most 15 are accepted"},
    {"OnlyComments", "# nothing yet\n\n", "", "mods.txt:2: no target in the file"},
    {"Empty", "", "", "mods.txt:0: no target in the file"},
};

class TargetListText : public testing::TestWithParam<ListCase> {};

TEST_P(TargetListText, ReadsEntriesOrNamesTheLine) {
    const ListCase& c = GetParam();
    // The third argument is the longest word accepted, as the LongWord case shows.
    const TargetListReading r = ReadTargetList("mods.txt", c.text, 15);
    EXPECT_EQ(r.error, c.error);
    // Entries are flattened to one string so a whole case is compared at once; a missing password
    // prints as "-".
    std::string got;
    for (const TargetEntry& e : r.entries)
        got += e.target + "|" + e.password.value_or("-") + "|" + std::to_string(e.line) + ";";
    EXPECT_EQ(got, c.entries);
}

INSTANTIATE_TEST_SUITE_P(Table, TargetListText, testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TargetForm, TellsListAllAndSingleApart) {
    EXPECT_EQ(FormOf("@mods.txt"), TargetForm::List);
    EXPECT_EQ(ListFileOf("@mods.txt"), "mods.txt");
    // Only the exact lowercase word all selects every module.
    EXPECT_EQ(FormOf("all"), TargetForm::All);
    // Only the exact word: a host may be called "All" or "all.plant".
    EXPECT_EQ(FormOf("All"), TargetForm::Single);
    EXPECT_EQ(FormOf("all.plant"), TargetForm::Single);
    EXPECT_EQ(FormOf("10.0.0.1"), TargetForm::Single);
    // An empty target is still classed as Single; this test does not check whether it is later
    // refused.
    EXPECT_EQ(FormOf(""), TargetForm::Single);
}

// ---- which failures are tried again ----

struct RetryCase {
    const char* name;
    Outcome outcome;
    int32_t code;
    bool retried;
};

// Timeouts and failed connections are always retried. KST_FATAL is retried during upload or
// download, where the connection dropped, but not at login, where the password was refused. Format
// and length errors, a user break, a module not found, a full attach table, a difference and a
// missing local file are final.
const RetryCase kRetryCases[] = {
    {"LoginTimeout", Outcome::LoginFailed, KST_TIMEOUT, true},
    {"ConnectRefused", Outcome::LoginFailed, KST_SOCKET_FAIL, true},
    {"PasswordRefused", Outcome::LoginFailed, KST_FATAL, false},
    {"QueryTimeout", Outcome::FsInfoFailed, KST_TIMEOUT, true},
    {"UploadTimeout", Outcome::UploadFailed, KST_TIMEOUT, true},
    {"UploadConnectionLost", Outcome::UploadFailed, KST_FATAL, true},
    {"DownloadConnectionLost", Outcome::DownloadFailed, KST_FATAL, true},
    {"FormatError", Outcome::UploadFailed, KST_FORMAT_ERROR, false},
    {"LengthError", Outcome::UploadFailed, KST_LENGTH_ERROR, false},
    {"Stopped", Outcome::UploadFailed, KST_USER_BREAK, false},
    {"NotFound", Outcome::NotFound, KST_OK, false},
    {"AttachTableFull", Outcome::AttachFailed, KST_TABLE_FULL, false},
    {"Differs", Outcome::Differs, KST_OK, false},
    {"LocalFileMissing", Outcome::DownloadFailed, KST_OPEN_FILE_FAIL, false},
};

class Retry : public testing::TestWithParam<RetryCase> {};

TEST_P(Retry, OnlyFailuresThatMayPass) {
    const RetryCase& c = GetParam();
    // Retryable judges the outcome together with the library code, since the same code can mean
    // different things at different steps.
    EXPECT_EQ(Retryable({c.outcome, c.code}), c.retried);
}

INSTANTIATE_TEST_SUITE_P(Table, Retry, testing::ValuesIn(kRetryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the report's lines ----

DeviceRecord Module(uint16_t model, uint32_t ip, uint8_t lastMacByte) {
    // Builds a record with the address as both ipAddress and sourceAddress and a MAC differing
    // only in its last byte, so lines can tell modules apart.
    DeviceRecord r{};
    r.modelId = model;
    r.ipAddress = r.sourceAddress = ip;
    const uint8_t mac[6] = {0x02, 0x54, 0x56, 0x00, 0x00, lastMacByte};
    std::copy(mac, mac + 6, r.macAddress);
    return r;
}

struct ReportCase {
    const char* name;
    ModuleReport report;
    const char* line;
    const char* json;
};

ModuleReport Done(Result result, uint32_t ms, int attempts = 1) {
    ModuleReport r;
    r.target = "10.0.0.5";
    r.line = 3;
    r.address = Ip(10, 0, 0, 5);
    r.module = Module(29089, Ip(10, 0, 0, 5), 5);
    r.result = result;
    r.elapsedMs = ms;
    r.attempts = attempts;
    return r;
}

// Only a Done or Interrupted module was reached, so other statuses drop the record and the report
// prints "-" for model and MAC.
ModuleReport With(ModuleReport r, ModuleStatus status) {
    r.status = status;
    if (status != ModuleStatus::Done && status != ModuleStatus::Interrupted) r.module = {};
    return r;
}

ModuleReport Duplicate() {
    // Zero attempts: a duplicate is never worked on itself.
    ModuleReport r = With(Done({}, 0, 0), ModuleStatus::Duplicate);
    r.line = 7;
    r.duplicateOf = "plc-5";
    r.duplicateLine = 3;
    return r;
}

// Seconds are elapsedMs over 1000 with two decimals: 1234 gives 1.23, 16020 gives 16.02 and 61000
// gives 61.00. Model 29089 prints as its label. A missing module gives "-" in the line and null in
// the JSON, and duplicateOf appears in the JSON only for duplicates.
const ReportCase kReportCases[] = {
    {"Ok", Done({}, 1234),
     "10.0.0.5\tTavorlinkK2\t02:54:56:00:00:05\tok\tupload web image file success!\t1.23\n",
     R"({"target":"10.0.0.5","line":3,"address":"10.0.0.5","model":29089,"label":"TavorlinkK2","mac":"02:54:56:00:00:05","result":"ok","message":"upload web image file success!","code":1,"attempts":1,"seconds":1.23})"
     "\n"},
    {"Refused", Done({Outcome::LoginFailed, KST_FATAL}, 40),
     "10.0.0.5\tTavorlinkK2\t02:54:56:00:00:05\trefused\tLogin fail, please check "
     "password!\t0.04\n",
     nullptr},
    {"TimeoutAfterRetries", Done({Outcome::UploadFailed, KST_TIMEOUT}, 61000, 3),
     "10.0.0.5\tTavorlinkK2\t02:54:56:00:00:05\ttimeout\tTimeout!\t61.00\n",
     R"({"target":"10.0.0.5","line":3,"address":"10.0.0.5","model":29089,"label":"TavorlinkK2","mac":"02:54:56:00:00:05","result":"timeout","message":"Timeout!","code":-2,"attempts":3,"seconds":61.00})"
     "\n"},
    {"NotFound", With(Done({Outcome::NotFound, KST_OK}, 16020, 0), ModuleStatus::NotFound),
     "10.0.0.5\t-\t-\tnot-found\tCannot find device from \"10.0.0.5\".\t16.02\n",
     R"({"target":"10.0.0.5","line":3,"address":"10.0.0.5","model":null,"label":null,"mac":null,"result":"not-found","message":"Cannot find device from \"10.0.0.5\".","code":1,"attempts":0,"seconds":16.02})"
     "\n"},
    {"Duplicate", Duplicate(),
     "10.0.0.5\t-\t-\tduplicate\tsame module as line 3 (plc-5), done once\t0.00\n",
     R"({"target":"10.0.0.5","line":7,"address":"10.0.0.5","model":null,"label":null,"mac":null,"result":"duplicate","message":"same module as line 3 (plc-5), done once","code":1,"attempts":0,"seconds":0.00,"duplicateOf":"plc-5"})"
     "\n"},
    {"Interrupted",
     With(Done({Outcome::UploadFailed, KST_USER_BREAK}, 500), ModuleStatus::Interrupted),
     "10.0.0.5\tTavorlinkK2\t02:54:56:00:00:05\tinterrupted\tUser break!\t0.50\n", nullptr},
    {"NotStarted", With(Done({}, 0, 0), ModuleStatus::NotStarted),
     "10.0.0.5\t-\t-\tnot-started\tnot started\t0.00\n", nullptr},
    {"ModelWithoutLabel",
     [] {
         ModuleReport r = Done({}, 10);
         // A model with no known label is printed as its number.
         r.module.modelId = 29091;
         return r;
     }(),
     "10.0.0.5\t29091\t02:54:56:00:00:05\tok\tupload web image file success!\t0.01\n", nullptr},
    {"BadTargetEscaped",
     [] {
         ModuleReport r = With(Done({Outcome::BadTarget, KST_OK}, 0, 0), ModuleStatus::BadTarget);
         r.target = "plc\x1b";
         // An address of 0 is written as null in the JSON.
         r.address = 0;
         return r;
     }(),
     "plc\\x1b\t-\t-\tbad-target\t\"plc\\x1b\" is not an IPv4 address or a known host name\t0.00\n",
     R"({"target":"plc\u001b","line":3,"address":null,"model":null,"label":null,"mac":null,"result":"bad-target","message":"\"plc\\x1b\" is not an IPv4 address or a known host name","code":1,"attempts":0,"seconds":0.00})"
     "\n"},
};

class ReportFormat : public testing::TestWithParam<ReportCase> {};

TEST_P(ReportFormat, LineAndJson) {
    const ReportCase& c = GetParam();
    // ReportMessage takes the success and failure texts of the command and uses the success text
    // for a good result, as the Ok case shows.
    const std::string message = ff::app::ReportMessage(c.report, "upload web image file success!",
                                                       "upload web image file fail!");
    EXPECT_EQ(ff::app::ReportLine(c.report, message), c.line);
    // A null json means the case checks only the text line.
    if (c.json) EXPECT_EQ(ff::app::ReportJson(c.report, message), c.json);
}

INSTANTIATE_TEST_SUITE_P(Table, ReportFormat, testing::ValuesIn(kReportCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReportSummary, CountsAndJson) {
    FleetSummary s;
    s.ok = 61;
    s.failed = 3;
    EXPECT_EQ(ff::app::SummaryLine(s), "61 ok, 3 failed");
    // The JSON summary is one object per line, ending in a newline like each module's line.
    EXPECT_EQ(ff::app::SummaryJson(s), "{\"summary\":true,\"ok\":61,\"failed\":3}\n");
}

// ---- the fleet against a scripted library ----

struct FakeModule {
    uint32_t ip;
    // False keeps the module out of every search answer, so it is reported as not found.
    bool answers = true;
    // Result returned by Login.
    int32_t login = KST_OK;
    std::vector<int32_t> uploads{KST_OK};  // per attempt; the last repeats
    // 29089 is the one model in kModels; any other value makes the module unwanted.
    uint16_t model = 29089;
};

// Called from many threads at once, so everything is under one lock.
struct FleetFake {
    // Guards every field below.
    std::mutex m;
    std::vector<FakeModule> modules;
    // Addresses passed to the last SearchList call.
    std::vector<uint32_t> listed;
    std::map<int32_t, uint32_t> slots;  // attached slot -> module address
    int32_t nextSlot = 0;
    size_t attaches = 0, detaches = 0;
    // Uploads running right now and the highest that number reached.
    int active = 0, peak = 0;
    // Upload attempts made so far for each module address.
    std::map<uint32_t, int> uploads;
    // One "address password" string per Login call.
    std::vector<std::string> passwords;
    // How long each Upload holds its slot, so parallel uploads overlap.
    std::chrono::milliseconds uploadTime{5};

    // Linear lookup returning nullptr when no module has the address; Login and Upload dereference
    // the result, so every attached address must be in modules.
    FakeModule* At(uint32_t ip) {
        for (FakeModule& f : modules)
            if (f.ip == ip) return &f;
        return nullptr;
    }
};
// The DeviceCalls are plain function pointers with no context, so they reach the fixture's state
// through this pointer, which is set in SetUp and cleared in TearDown.
FleetFake* gFake = nullptr;

void NoTiming(int32_t, int32_t) {}
// Fails on purpose, so a fleet that searched this way instead of through SearchList would find
// nothing.
int32_t NoSearch(uint32_t, kst_SearchCallbackEx, void*) { return KST_FATAL; }
int32_t SearchList(const uint32_t* a, int32_t n, kst_SearchCallbackEx callback, void* context) {
    std::vector<DeviceRecord> answers;
    {
        std::lock_guard lock(gFake->m);
        gFake->listed.assign(a, a + n);
        for (const FakeModule& f : gFake->modules) {
            // A module answers if its address is in the list, or if the list holds the broadcast
            // value 0xFFFFFFFF.
            const bool asked =
                std::find(a, a + n, f.ip) != a + n || std::find(a, a + n, 0xFFFFFFFFu) != a + n;
            if (asked && f.answers) {
                DeviceRecord r = Module(f.model, f.ip, uint8_t(f.ip >> 24));
                r.flags = KST_DEVICE_FLAG_ADDRESSED;
                answers.push_back(r);
            }
        }
    }
    // Callbacks run after the lock is released, since the non-recursive mutex would deadlock if a
    // callback came back into the fake.
    for (const DeviceRecord& r : answers) callback(context, &r);
    // A null record ends the search.
    callback(context, nullptr);
    return KST_OK;
}
int32_t Attach(const DeviceRecord* r, int32_t* slot) {
    std::lock_guard lock(gFake->m);
    *slot = gFake->nextSlot++;
    gFake->slots[*slot] = r->ipAddress;
    ++gFake->attaches;
    return KST_OK;
}
int32_t Detach(int32_t slot) {
    std::lock_guard lock(gFake->m);
    gFake->slots.erase(slot);
    ++gFake->detaches;
    return KST_OK;
}
int32_t FsInfo(int32_t, uint8_t*) { return KST_OK; }
int32_t Login(int32_t slot, const char* password) {
    std::lock_guard lock(gFake->m);
    // Records which password was used for which module, so the test can check per-entry passwords.
    gFake->passwords.push_back(ff::net::FormatIpv4(gFake->slots[slot]) + " " + password);
    return gFake->At(gFake->slots[slot])->login;
}
int32_t DeviceTiming(int32_t, int32_t, int32_t) { return KST_OK; }
int32_t Upload(int32_t slot, const char*) {
    int32_t result;
    {
        std::lock_guard lock(gFake->m);
        const uint32_t ip = gFake->slots[slot];
        const FakeModule& f = *gFake->At(ip);
        const int attempt = gFake->uploads[ip]++;
        // The attempt number picks the scripted result, clamped to the last one: {KST_TIMEOUT,
        // KST_OK} gives a timeout on attempt 0 and success on attempts 1, 2 and so on.
        result = f.uploads[std::min<size_t>(size_t(attempt), f.uploads.size() - 1)];
        gFake->peak = std::max(gFake->peak, ++gFake->active);
    }
    // The sleep runs outside the lock, so uploads on other threads overlap and peak measures real
    // concurrency.
    std::this_thread::sleep_for(gFake->uploadTime);
    std::lock_guard lock(gFake->m);
    --gFake->active;
    return result;
}
int MakeImage(std::string&, const std::string& image, const ff::webimage::MessageSink&) {
    // Writes a small file at the image path so that the path exists.
    std::ofstream(image) << "image";
    return 1;
}
std::vector<uint32_t> Resolve(const std::string& name) {
    if (name == "plc-5.plant") return {Ip(10, 0, 0, 5)};
    // A name resolving to two addresses is not used; the fleet reports it as a bad target.
    if (name == "twins.plant") return {Ip(10, 0, 0, 5), Ip(10, 0, 0, 6)};
    return {};
}
bool OnSubnet(uint32_t) { return true; }
int32_t Download(int32_t, const char*) { return KST_OK; }
int32_t Progress(int32_t, kst_ProgressCallback, void*) { return KST_OK; }

// Brace initialisation fills DeviceCalls in member order, so this list must follow that order.
const DeviceCalls kFleetCalls{&NoTiming,     &NoSearch, &Attach,     &FsInfo,  &Login,
                              &DeviceTiming, &Upload,   &MakeImage,  &Resolve, &OnSubnet,
                              &Download,     &Progress, &SearchList, &Detach};

class Collect : public FleetObserver {
public:
    // Called from worker threads, so it appends under the lock.
    void ModuleDone(const ModuleReport& r) override {
        std::lock_guard lock(m);
        reports.push_back(r);
    }
    // Returns the first report matching both target and status, or nullptr; tests call it only
    // after Run has returned.
    const ModuleReport* Of(const std::string& target, ModuleStatus status) const {
        for (const ModuleReport& r : reports)
            if (r.target == target && r.status == status) return &r;
        return nullptr;
    }
    std::mutex m;
    std::vector<ModuleReport> reports;
};

// The only model the fleet accepts here; modules of other models count as not found.
constexpr std::array<uint16_t, 1> kModels = {29089};

class FleetRun : public testing::Test {
protected:
    void SetUp() override {
        gFake = &fake;
        plan.image = "web.img";
        plan.password = "common";
        plan.options = {.models = kModels};
    }
    void TearDown() override { gFake = nullptr; }

    // Runs the plan against the fake and blocks until every entry is reported.
    FleetSummary Run() { return RunFleet(kFleetCalls, plan, collect); }
    void Entries(std::initializer_list<TargetEntry> entries) { plan.entries = entries; }

    FleetFake fake;
    FleetPlan plan;
    Collect collect;
};

TEST_F(FleetRun, MixedResultsEachReportedOnceWithTheirPasswords) {
    fake.modules = {{Ip(10, 0, 0, 1)},
                    {Ip(10, 0, 0, 2), true, KST_FATAL},
                    {Ip(10, 0, 0, 3), false},
                    {Ip(10, 0, 0, 5)},
                    {Ip(10, 0, 0, 7), true, KST_OK, {KST_FORMAT_ERROR}},
                    {Ip(10, 0, 0, 8), true, KST_OK, {KST_OK}, 999}};
    Entries({{"10.0.0.1", std::nullopt, 1},
             {"10.0.0.2", "own", 2},
             {"10.0.0.3", std::nullopt, 3},
             {"plc-5.plant", std::nullopt, 4},
             {"10.0.0.5", "other", 5},
             {"twins.plant", std::nullopt, 6},
             {"10.0.0.7", std::nullopt, 7},
             {"10.0.0.8", std::nullopt, 8}});
    const FleetSummary s = Run();
    EXPECT_EQ(s.ok, 2u);
    EXPECT_EQ(s.failed, 5u);
    // One report per entry, the duplicate and the bad target included.
    ASSERT_EQ(collect.reports.size(), 8u);
    EXPECT_TRUE(collect.Of("10.0.0.1", ModuleStatus::Done)->ok());
    EXPECT_EQ(collect.Of("10.0.0.2", ModuleStatus::Done)->result.outcome, Outcome::LoginFailed);
    EXPECT_NE(collect.Of("10.0.0.3", ModuleStatus::NotFound), nullptr);
    EXPECT_TRUE(collect.Of("plc-5.plant", ModuleStatus::Done)->ok());
    const ModuleReport* dup = collect.Of("10.0.0.5", ModuleStatus::Duplicate);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->duplicateOf, "plc-5.plant");
    EXPECT_EQ(dup->duplicateLine, 4u);
    EXPECT_NE(collect.Of("twins.plant", ModuleStatus::BadTarget), nullptr);
    EXPECT_EQ(collect.Of("10.0.0.7", ModuleStatus::Done)->result.code, KST_FORMAT_ERROR);
    // A module of a model the console does not know is not the one meant.
    EXPECT_NE(collect.Of("10.0.0.8", ModuleStatus::NotFound), nullptr);

    // The duplicate is done once, with the first entry's password.
    EXPECT_EQ(fake.uploads[Ip(10, 0, 0, 5)], 1);
    std::sort(fake.passwords.begin(), fake.passwords.end());
    EXPECT_EQ(fake.passwords, (std::vector<std::string>{"10.0.0.1 common", "10.0.0.2 own",
                                                        "10.0.0.5 common", "10.0.0.7 common"}));
    // One search for all: each address asked once, no broadcast.
    EXPECT_EQ(fake.listed.size(), 6u);
    EXPECT_EQ(std::count(fake.listed.begin(), fake.listed.end(), 0xFFFFFFFFu), 0);
    // Every slot given back.
    EXPECT_EQ(fake.attaches, fake.detaches);
    EXPECT_TRUE(fake.slots.empty());
}

struct AttemptCase {
    const char* name;
    std::vector<int32_t> uploads;
    int attempts;
    bool ok;
};

// Up to three attempts are made for failures that may pass; a final failure stops after one
// attempt even when the next would succeed.
const AttemptCase kAttemptCases[] = {
    {"FirstTime", {KST_OK}, 1, true},
    {"TimeoutThenOk", {KST_TIMEOUT, KST_OK}, 2, true},
    {"ResetTwiceThenOk", {KST_FATAL, KST_FATAL, KST_OK}, 3, true},
    {"TimeoutEveryTime", {KST_TIMEOUT}, 3, false},
    {"FormatErrorOnce", {KST_FORMAT_ERROR, KST_OK}, 1, false},
    {"LengthErrorOnce", {KST_LENGTH_ERROR, KST_OK}, 1, false},
};

class FleetAttempts : public FleetRun, public testing::WithParamInterface<AttemptCase> {};

TEST_P(FleetAttempts, RetriedOnlyWhatMayPass) {
    const AttemptCase& c = GetParam();
    fake.modules = {{Ip(10, 0, 0, 1), true, KST_OK, c.uploads}};
    Entries({{"10.0.0.1", std::nullopt, 0}});
    const FleetSummary s = Run();
    ASSERT_EQ(collect.reports.size(), 1u);
    EXPECT_EQ(collect.reports[0].attempts, c.attempts);
    // The fake's own count of uploads must match the attempts the report claims.
    EXPECT_EQ(fake.uploads[Ip(10, 0, 0, 1)], c.attempts);
    EXPECT_EQ(s.ok, c.ok ? 1u : 0u);
    EXPECT_EQ(fake.attaches, fake.detaches);
}

INSTANTIATE_TEST_SUITE_P(Table, FleetAttempts, testing::ValuesIn(kAttemptCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FleetRun, NeverMoreSessionsThanJobs) {
    for (uint8_t i = 1; i <= 40; ++i) fake.modules.push_back({Ip(10, 0, 1, i)});
    for (uint8_t i = 1; i <= 40; ++i)
        plan.entries.push_back({"10.0.1." + std::to_string(i), std::nullopt, i});
    // Longer uploads make overlap near certain, so peak reaching exactly 4 shows the limit is met
    // and not exceeded.
    fake.uploadTime = std::chrono::milliseconds(20);
    plan.jobs = 4;
    const FleetSummary s = Run();
    EXPECT_EQ(s.ok, 40u);
    EXPECT_EQ(fake.peak, 4);
    EXPECT_EQ(fake.attaches, 40u);
    EXPECT_TRUE(fake.slots.empty());
}

TEST_F(FleetRun, AllTakesEveryKnownModuleABroadcastFinds) {
    fake.modules = {
        {Ip(10, 0, 0, 1)}, {Ip(10, 0, 0, 2)}, {Ip(10, 0, 0, 3), true, KST_OK, {KST_OK}, 4}};
    plan.all = true;
    const FleetSummary s = Run();
    // All makes a single broadcast search.
    EXPECT_EQ(fake.listed, std::vector<uint32_t>{0xFFFFFFFFu});
    // Model 4 is not in kModels, so only two of the three modules are taken, and the third gets no
    // report at all.
    EXPECT_EQ(s.ok, 2u);
    EXPECT_EQ(s.failed, 0u);
    EXPECT_EQ(collect.reports.size(), 2u);
}

}  // namespace
