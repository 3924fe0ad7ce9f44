// The real program against a simulated module across a veth pair: /updatefs,
// /cleanfs and /search as a person runs them, with the exact console output,
// the exit status, what the module ended up holding, the files left in the
// working directory, and the host's neighbour and route tables afterwards.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devlib/kst.h"
#include "platform/net.h"
#include "tests/lab/netns_lab.h"
#include "tests/unit/devlib_state.h"

using namespace ff;
namespace fs = std::filesystem;

namespace {

using ff::lab::Quote;
using ff::lab::ReadFile;

constexpr const char* kBanner = "\nQUOR - Folioforge Version 1.0\n";
constexpr const char* kPassword = "secret";
// Images carry their build time; a fixed one makes two packings comparable.
constexpr const char* kEpoch = "SOURCE_DATE_EPOCH=1700000000";

constexpr const char* kHostCidr = "10.81.0.1/24";
constexpr const char* kModuleIp = "10.81.0.2";
constexpr const char* kModuleCidr = "10.81.0.2/24";
constexpr const char* kNobodyIp = "10.81.0.9";  // in the host's subnet, nobody there

void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// The lines of `ip neigh` that only a program (not the kernel's own
// resolution) puts there.
std::string StaticNeighbours(const std::string& table) {
    std::istringstream in(table);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.find("PERMANENT") != std::string::npos) out += line + "\n";
    return out;
}

// A host namespace with one link to a module namespace, a working directory
// for the program and a store directory for the simulator.
class DeviceLab : public ff::testing_devlib::FreshLibraryState {
protected:
    void SetUp() override {
        FreshLibraryState::SetUp();
        FF_REQUIRE_LAB(lab);
        host = lab.AddNamespace("host");
        module = lab.AddNamespace("mod");
        FF_REQUIRE_LAB(lab);
        ASSERT_FALSE(host.empty());
        ASSERT_FALSE(module.empty());
        ASSERT_TRUE(lab.AddVeth(host, "h0", module, "m0"));

        // Short: the program takes arguments of at most 79 characters.
        static int serial = 0;
        dir = fs::path(testing::TempDir()) /
              ("ffd" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        fs::remove_all(dir);
        work = dir / "work";
        store = dir / "store";
        fs::create_directories(work);
        fs::create_directories(store);
    }

    void TearDown() override {
        if (!dir.empty() && !HasFailure()) fs::remove_all(dir);
        FreshLibraryState::TearDown();
    }

    void Link(const std::string& hostCidr, const std::string& moduleCidr) {
        ASSERT_TRUE(lab.AddAddress(host, "h0", hostCidr));
        ASSERT_TRUE(lab.AddAddress(module, "m0", moduleCidr));
    }

    // tavorsim in the module namespace; returns once both of its ports listen.
    void StartSim(const std::string& bind, std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"--store", store.string()});
        ASSERT_TRUE(lab.StartSimulator(module, bind, extra, {4800, 4900}))
            << "tavorsim did not open its ports on " << bind;
    }

    // The program in the host namespace, run from the working directory with
    // its output in a pipe, as a shell pipeline or a script would see it.
    // Standard error goes to its own file (ErrorText()), so that the output
    // compared is standard output alone.
    lab::CommandResult RunProgram(const std::vector<std::string>& args) {
        std::string line =
            "cd " + Quote(work.string()) + " && exec env " + kEpoch + " " + Quote(FF_FOLIOFORGE);
        for (const auto& a : args) line += " " + Quote(a);
        line += " 2>" + Quote((dir / "stderr.txt").string());
        return lab.Exec(host, line);
    }
    std::string ErrorText() { return ReadFile(dir / "stderr.txt"); }

    // A 256-byte image without files, as the program builds it for /cleanfs.
    std::string EmptyImage() {
        const fs::path scratch = dir / "scratch";
        fs::create_directories(scratch);
        const auto r = lab::RunCommand("cd " + Quote(scratch.string()) + " && env " + kEpoch + " " +
                                       Quote(FF_FOLIOFORGE) + " /makefs empty empty");
        EXPECT_EQ(r.status, 0) << r.output;
        return ReadFile(scratch / "empty");
    }

    // examples/www packed by the program itself.
    fs::path PackedSample() {
        const fs::path image = dir / "www.img";
        const auto r =
            lab::RunCommand("cd " + Quote(FF_SOURCE_DIR) + " && " + Quote(FF_FOLIOFORGE) +
                            " /makefs examples/www " + Quote(image.string()));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(fs::exists(image));
        return image;
    }

    lab::NetnsLab lab;
    std::string host, module;
    fs::path dir, work, store;
};

// What the module holds after the run.
enum class Stored { Sample, EmptyImage, Nothing };
// The file "empty" in the working directory after the run. /updatefs rows
// start with a file of that name that is not the program's and must survive.
enum class EmptyFile { Untouched, Absent };

constexpr const char* kForeignEmpty = "a file of the user's that happens to be called empty\n";

struct CommandCase {
    const char* name;
    std::vector<std::string> simArgs;  // besides --bind and --store
    // {image} the packed sample, {truncated} its first half, {garbage} a
    // file that is no image, {missing} a path with no file, {module} and
    // {nobody} addresses.
    std::vector<std::string> args;
    const char* messages;  // printed between the banner and the result line
    const char* resultLine;
    int status;
    Stored stored;
    EmptyFile emptyFile;
};

const std::string kUpdateOk = "upload web image file success!";
const std::string kUpdateFail = "upload web image file fail!";
const std::string kCleanOk = "clean file success!";
const std::string kCleanFail = "clean file fail!";
constexpr const char* kLoginFail = "Login fail, please check password!\n";

const CommandCase kCommandCases[] = {
    {"UpdateStoresTheImage",
     {"--password", kPassword},
     {"/updatefs", "{image}", "{module}", kPassword},
     "",
     kUpdateOk.c_str(),
     0,
     Stored::Sample,
     EmptyFile::Untouched},
    {"FifteenCharacterPassword",
     {"--password", "0123456789abcde"},
     {"/updatefs", "{image}", "{module}", "0123456789abcde"},
     "",
     kUpdateOk.c_str(),
     0,
     Stored::Sample,
     EmptyFile::Untouched},
    // The password is optional: the digest then covers the challenge alone.
    {"NoPasswordForAModuleWithout",
     {},
     {"/updatefs", "{image}", "{module}"},
     "",
     kUpdateOk.c_str(),
     0,
     Stored::Sample,
     EmptyFile::Untouched},
    // Modules of this product family take the password itself.
    {"PlainPasswordModule",
     {"--password", kPassword, "--product-code", "0x80004012"},
     {"/updatefs", "{image}", "{module}", kPassword},
     "",
     kUpdateOk.c_str(),
     0,
     Stored::Sample,
     EmptyFile::Untouched},
    {"CleanLeavesTheEmptyImageAndNoFile",
     {"--password", kPassword},
     {"/cleanfs", "{module}", kPassword},
     "",
     kCleanOk.c_str(),
     0,
     Stored::EmptyImage,
     EmptyFile::Absent},
    // A refused login takes the built file away too.
    {"CleanWrongPasswordLeavesNoFile",
     {"--password", kPassword},
     {"/cleanfs", "{module}", "wrong"},
     kLoginFail,
     kCleanFail.c_str(),
     1,
     Stored::Nothing,
     EmptyFile::Absent},
    {"SixteenCharacterPasswordRefused",
     {"--password", kPassword},
     {"/updatefs", "{image}", "{module}", "0123456789abcdef"},
     kLoginFail,
     kUpdateFail.c_str(),
     1,
     Stored::Nothing,
     EmptyFile::Untouched},
    {"ImageFileMissing",
     {"--password", kPassword},
     {"/updatefs", "{missing}", "{module}", kPassword},
     "Open file failed!\n",
     kUpdateFail.c_str(),
     1,
     Stored::Nothing,
     EmptyFile::Untouched},
    // The simulator checks what arrives as a module does.
    {"TruncatedImageIsALengthError",
     {"--password", kPassword},
     {"/updatefs", "{truncated}", "{module}", kPassword},
     "File length error!\n",
     kUpdateFail.c_str(),
     1,
     Stored::Nothing,
     EmptyFile::Untouched},
    {"ForeignFileIsAFormatError",
     {"--password", kPassword},
     {"/updatefs", "{garbage}", "{module}", kPassword},
     "File format error!\n",
     kUpdateFail.c_str(),
     1,
     Stored::Nothing,
     EmptyFile::Untouched},
    // The module's answers forced, each status to its message.
    {"ModuleReportsLengthError",
     {"--password", kPassword, "--tcp-fault", "status=0xFE", "--tcp-fault-code", "0x80010001"},
     {"/updatefs", "{image}", "{module}", kPassword},
     "File length error!\n",
     kUpdateFail.c_str(),
     1,
     Stored::Nothing,
     EmptyFile::Untouched},
    {"ModuleReportsFormatError",
     {"--password", kPassword, "--tcp-fault", "status=0xFC", "--tcp-fault-code", "0x80010001"},
     {"/updatefs", "{image}", "{module}", kPassword},
     "File format error!\n",
     kUpdateFail.c_str(),
     1,
     Stored::Nothing,
     EmptyFile::Untouched},
    {"ModuleClosesDuringUpload",
     {"--password", kPassword, "--tcp-fault", "close", "--tcp-fault-code", "0x80010001"},
     {"/updatefs", "{image}", "{module}", kPassword},
     "Fatal error!\n",
     kUpdateFail.c_str(),
     1,
     Stored::Nothing,
     EmptyFile::Untouched},
    // A failed upload still takes the built file away.
    {"ModuleClosesDuringClean",
     {"--password", kPassword, "--tcp-fault", "close", "--tcp-fault-code", "0x80010001"},
     {"/cleanfs", "{module}", kPassword},
     "Fatal error!\n",
     kCleanFail.c_str(),
     1,
     Stored::Nothing,
     EmptyFile::Absent},
    // Waits the search's four rounds of 4000 ms.
    {"NoModuleAtTheAddress",
     {"--password", kPassword},
     {"/updatefs", "{image}", "{nobody}", kPassword},
     "Cannot find device from \"10.81.0.9\".\n",
     kUpdateFail.c_str(),
     1,
     Stored::Nothing,
     EmptyFile::Untouched},
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class DeviceCommandLab : public DeviceLab, public testing::WithParamInterface<CommandCase> {};

TEST_P(DeviceCommandLab, PrintsExactTextAndLeavesModuleFilesAndTablesRight) {
    const CommandCase& c = GetParam();
    Link(kHostCidr, kModuleCidr);
    StartSim(kModuleIp, c.simArgs);

    const fs::path sample = PackedSample();
    const std::string sampleBytes = ReadFile(sample);
    ASSERT_GT(sampleBytes.size(), 256u);
    WriteFile(dir / "truncated.img", sampleBytes.substr(0, sampleBytes.size() / 2));
    WriteFile(dir / "garbage.img", std::string(sampleBytes.size(), 'x'));
    const bool update = c.args[0] == "/updatefs";
    if (update) WriteFile(work / "empty", kForeignEmpty);

    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        if (a == "{image}")
            args.push_back(sample.string());
        else if (a == "{truncated}")
            args.push_back((dir / "truncated.img").string());
        else if (a == "{garbage}")
            args.push_back((dir / "garbage.img").string());
        else if (a == "{missing}")
            args.push_back((dir / "missing.img").string());
        else if (a == "{module}")
            args.push_back(kModuleIp);
        else if (a == "{nobody}")
            args.push_back(kNobodyIp);
        else
            args.push_back(a);
    }

    const std::string neighboursBefore = StaticNeighbours(lab.Neighbours(host));
    const std::string routesBefore = lab.Routes(host);
    const auto run = RunProgram(args);
    EXPECT_EQ(run.output, std::string(kBanner) + c.messages + c.resultLine);
    EXPECT_EQ(run.status, c.status);

    const fs::path held = store / "image.bin";
    switch (c.stored) {
        case Stored::Sample:
            ASSERT_TRUE(fs::exists(held));
            EXPECT_TRUE(ReadFile(held) == sampleBytes)
                << "the module holds other bytes than were packed";
            break;
        case Stored::EmptyImage: {
            ASSERT_TRUE(fs::exists(held));
            const std::string bytes = ReadFile(held);
            EXPECT_EQ(bytes.size(), 256u);
            EXPECT_TRUE(bytes == EmptyImage());
            EXPECT_TRUE(fs::is_empty(store / "files"));
            break;
        }
        case Stored::Nothing:
            EXPECT_FALSE(fs::exists(held));
            break;
    }

    const fs::path emptyFile = work / "empty";
    switch (c.emptyFile) {
        case EmptyFile::Untouched:
            EXPECT_EQ(ReadFile(emptyFile), kForeignEmpty);
            break;
        case EmptyFile::Absent:
            EXPECT_FALSE(fs::exists(emptyFile));
            break;
    }
    // Nothing else appears in the working directory.
    for (const auto& entry : fs::directory_iterator(work))
        EXPECT_EQ(entry.path().filename(), "empty") << "left behind: " << entry.path();

    EXPECT_EQ(StaticNeighbours(lab.Neighbours(host)), neighboursBefore);
    EXPECT_EQ(lab.Routes(host), routesBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceCommandLab, testing::ValuesIn(kCommandCases),
                         [](const testing::TestParamInfo<CommandCase>& info) {
                             return info.param.name;
                         });

// A module outside every subnet of the host, named by its address: found by
// a broadcast that keeps only the module reporting that address, reached
// through the reach entries around each exchange, which are gone afterwards.
// Reading a module's image back: /pullfs writes it (or nothing), /checkfs
// compares it with a file. The module starts out holding the packed sample.
enum class Pulled { Sample, Nothing };

struct ReadBackCase {
    const char* name;
    std::vector<std::string> simFaults;
    std::vector<std::string> args;  // {image}, {garbage}, {module}, {pulled}
    std::string messages;           // "{image}" stands for the sample's path
    const char* resultLine;
    int status;
    Pulled pulled;
    const char* reason;  // part of standard error; "" when none is looked for
};

constexpr const char* kDownloadCode = "0x80020001";

const ReadBackCase kReadBackCases[] = {
    {"PullWritesTheModulesImage",
     {},
     {"/pullfs", "{module}", "{pulled}", kPassword},
     "",
     "pull web image file success!",
     0,
     Pulled::Sample,
     ""},
    {"PullRefusedLeavesNoFile",
     {"--tcp-fault", "status=0", "--tcp-fault-code", kDownloadCode},
     {"/pullfs", "{module}", "{pulled}", kPassword},
     "Fatal error!\n",
     "pull web image file fail!",
     1,
     Pulled::Nothing,
     "refused to send its image"},
    {"PullCutOffMidwayLeavesNoFile",
     {"--tcp-fault", "cut", "--tcp-fault-code", kDownloadCode},
     {"/pullfs", "{module}", "{pulled}", kPassword},
     "Fatal error!\n",
     "pull web image file fail!",
     1,
     Pulled::Nothing,
     "broke off"},
    {"PullWrongPassword",
     {},
     {"/pullfs", "{module}", "{pulled}", "wrong"},
     kLoginFail,
     "pull web image file fail!",
     1,
     Pulled::Nothing,
     "refused the password"},
    {"CheckIdentical",
     {},
     {"/checkfs", "{image}", "{module}", kPassword},
     "module holds {image}\n",
     "check web image file success!",
     0,
     Pulled::Nothing,
     ""},
    {"CheckDifferent",
     {},
     {"/checkfs", "{garbage}", "{module}", kPassword},
     "",
     "check web image file fail!",
     1,
     Pulled::Nothing,
     "first difference at offset 0 (header)"},
    {"CheckCutOffMidway",
     {"--tcp-fault", "cut", "--tcp-fault-code", kDownloadCode},
     {"/checkfs", "{image}", "{module}", kPassword},
     "Fatal error!\n",
     "check web image file fail!",
     1,
     Pulled::Nothing,
     "broke off"},
};

void PrintTo(const ReadBackCase& c, std::ostream* os) { *os << c.name; }

class ReadBackLab : public DeviceLab, public testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBackLab, PrintsExactTextAndWritesOnlyASoundImage) {
    const ReadBackCase& c = GetParam();
    Link(kHostCidr, kModuleCidr);
    const fs::path sample = PackedSample();
    std::vector<std::string> simArgs = {"--password", kPassword, "--image", sample.string()};
    simArgs.insert(simArgs.end(), c.simFaults.begin(), c.simFaults.end());
    StartSim(kModuleIp, simArgs);
    WriteFile(dir / "garbage.img", std::string(ReadFile(sample).size(), 'x'));
    const fs::path pulled = work / "pulled.img";

    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        if (a == "{image}")
            args.push_back(sample.string());
        else if (a == "{garbage}")
            args.push_back((dir / "garbage.img").string());
        else if (a == "{module}")
            args.push_back(kModuleIp);
        else if (a == "{pulled}")
            args.push_back(pulled.string());
        else
            args.push_back(a);
    }
    std::string messages = c.messages;
    if (const size_t at = messages.find("{image}"); at != std::string::npos)
        messages.replace(at, 7, sample.string());

    const auto run = RunProgram(args);
    EXPECT_EQ(run.output, std::string(kBanner) + messages + c.resultLine);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(ErrorText().find(c.reason), std::string::npos) << ErrorText();
    // Standard error is a file here: reasons only, no progress drawn over them.
    EXPECT_EQ(ErrorText().find('\r'), std::string::npos) << ErrorText();
    if (c.pulled == Pulled::Sample) {
        EXPECT_TRUE(ReadFile(pulled) == ReadFile(sample)) << "pulled other bytes than it holds";
    } else {
        EXPECT_FALSE(fs::exists(pulled));
    }
    // No partial or temporary file anywhere in the working directory.
    for (const auto& entry : fs::directory_iterator(work))
        EXPECT_EQ(entry.path(), pulled) << "left behind: " << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadBackLab, testing::ValuesIn(kReadBackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// On a terminal the search, the login and the transfer show how far they
// are on one redrawn line, which is gone before the result line.
TEST_F(DeviceLab, ProgressIsDrawnOnATerminalOnly) {
    Link(kHostCidr, kModuleCidr);
    StartSim(kModuleIp, {"--password", kPassword});
    const fs::path sample = PackedSample();
    const std::string command = "exec " + Quote(FF_FOLIOFORGE) + " /updatefs " +
                                Quote(sample.string()) + " " + kModuleIp + " " + kPassword;
    // script(1) gives the program a pseudo-terminal for all three streams.
    const auto run = lab.Exec(
        host, "cd " + Quote(work.string()) + " && script -qec " + Quote(command) + " /dev/null");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string& seen = run.output;
    for (const char* part : {"\rsearching: round 1 of 4", "\rlogging in to 10.81.0.2", "\rsending ",
                             "100%", "\r\x1b[K"})
        EXPECT_NE(seen.find(part), std::string::npos) << part << " not in: " << seen;
    // The result line starts on a line of its own, after the line was cleared.
    const size_t result = seen.find("upload web image file success!");
    ASSERT_NE(result, std::string::npos) << seen;
    EXPECT_EQ(seen.rfind("\r\x1b[K", result), seen.rfind('\r', result - 1));

    // The same run with standard error in a pipe shows none of it.
    const auto piped = RunProgram({"/updatefs", sample.string(), kModuleIp, kPassword});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(ErrorText().find('\r'), std::string::npos) << ErrorText();
    EXPECT_EQ(ErrorText().find("sending"), std::string::npos) << ErrorText();
}

TEST_F(DeviceLab, ModuleOnAForeignSubnetIsReachedByItsAddress) {
    Link("10.77.0.1/24", "192.168.127.254/24");
    ASSERT_EQ(lab.Exec(module, "ip route add 10.77.0.0/24 dev m0").status, 0);
    // The module's source lies outside every host route: accept it anyway,
    // as a host with a default route would.
    ASSERT_EQ(
        lab.Exec(host, "sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.h0.rp_filter=0")
            .status,
        0);
    StartSim("192.168.127.254", {"--password", kPassword});
    const fs::path sample = PackedSample();

    const std::string neighboursBefore = StaticNeighbours(lab.Neighbours(host));
    const std::string routesBefore = lab.Routes(host);
    const auto run = RunProgram({"/updatefs", sample.string(), "192.168.127.254", kPassword});
    EXPECT_EQ(run.output, std::string(kBanner) + kUpdateOk);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(ReadFile(store / "image.bin") == ReadFile(sample));
    EXPECT_NE(ErrorText().find("address 192.168.127.254)"), std::string::npos) << ErrorText();

    EXPECT_EQ(StaticNeighbours(lab.Neighbours(host)), neighboursBefore);
    EXPECT_EQ(lab.Routes(host), routesBefore);
}

// A target that names no module stops before any packet: with two modules
// listening, neither hears a thing.
struct MistakeCase {
    const char* name;
    std::vector<std::string> args;  // {image}: the packed sample
    const char* resultLine;
    const char* why;
};

const MistakeCase kMistakeCases[] = {
    {"TypoInTheAddress",
     {"/cleanfs", "10.99.0.2OO", kPassword},
     "clean file fail!",
     "folioforge: \"10.99.0.2OO\" is not an IPv4 address or a known host name\n"},
    {"SwappedArguments",
     {"/updatefs", "10.99.0.3", "{image}", kPassword},
     "upload web image file fail!",
     " is not an IPv4 address or a known host name\n"},
};

class MistakeLab : public DeviceLab, public testing::WithParamInterface<MistakeCase> {};

TEST_P(MistakeLab, TouchesNoModule) {
    Link("10.99.0.1/24", "10.99.0.2/24");
    const fs::path log = dir / "sim.log";
    StartSim("10.99.0.2", {"--modules", "2", "--password", kPassword, "--log", log.string()});
    const fs::path sample = PackedSample();
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args)
        args.push_back(a == "{image}" ? sample.string() : a);

    const auto run = RunProgram(args);
    EXPECT_EQ(run.output, std::string(kBanner) + GetParam().resultLine);
    EXPECT_EQ(run.status, 1);
    const std::string why = ErrorText();
    EXPECT_TRUE(why.ends_with(GetParam().why)) << why;
    EXPECT_EQ(ReadFile(log), "") << "a module heard the program";
    EXPECT_FALSE(fs::exists(store / "image.bin"));
}

INSTANTIATE_TEST_SUITE_P(Cases, MistakeLab, testing::ValuesIn(kMistakeCases),
                         [](const testing::TestParamInfo<MistakeCase>& info) {
                             return info.param.name;
                         });

// One broadcast with the program's four rounds of 4000 ms.
TEST_F(DeviceLab, SearchListsTheModelsWithALine) {
    Link(kHostCidr, kModuleCidr);
    StartSim(kModuleIp, {"--modules", "3", "--model", "29089,29090,29091"});

    const std::string routesBefore = lab.Routes(host);
    const auto run = RunProgram({"/search"});
    EXPECT_EQ(run.output, std::string(kBanner) +
                              "\n=====Model====\t=======IP=======\n"
                              "TavorlinkK2\t10.81.0.2\n"
                              "TavorlinkK2H\t10.81.0.3\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(StaticNeighbours(lab.Neighbours(host)), "");
    EXPECT_EQ(lab.Routes(host), routesBefore);
}

std::vector<DeviceRecord> gFound;
int32_t Collect(const DeviceRecord* r) {
    if (r) gFound.push_back(*r);
    return 1;
}

// A module that takes the connection and never sends a challenge: with the
// default timing the login gives up after six waits of 1000 ms.
TEST_F(DeviceLab, LoginWithoutChallengeTimesOutAfterSixWaits) {
    Link(kHostCidr, kModuleCidr);
    StartSim(kModuleIp, {"--password", kPassword, "--no-challenge"});

    gFound.clear();
    const auto [result, spent] = lab.InNamespace(host, [&] {
        kst_SetSearchTiming(500, 2);
        const int32_t searched = kst_EnumSearch(net::ParseIpv4(kModuleIp), &Collect);
        kst_SetSearchTiming(1000, 5);
        int32_t slot = -1;
        if (searched != KST_OK || gFound.size() != 1 || kst_Attach(&gFound[0], &slot) != KST_OK)
            return std::pair{int32_t{0}, std::chrono::steady_clock::duration{}};
        const auto start = std::chrono::steady_clock::now();
        const int32_t r = kst_Login(slot, kPassword);
        return std::pair{r, std::chrono::steady_clock::now() - start};
    });
    ASSERT_EQ(gFound.size(), 1u);
    EXPECT_EQ(result, KST_TIMEOUT);
    EXPECT_GE(spent, std::chrono::milliseconds(5900));
    EXPECT_LT(spent, std::chrono::milliseconds(9000));
}

}  // namespace
