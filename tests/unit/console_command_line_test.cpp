// The console program as a caller sees it: run build/folioforge with its
// output in a pipe and compare what it prints, byte for byte, and its exit
// status. No case here means to send anything; cases that name a device
// command run in a network namespace of their own, so that even a broken
// command table could not broadcast on the host's networks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/output.h"
#include "webimage/combiner.h"
#include "webimage/image_format.h"
#include "webimage/packer.h"
#include "webimage_test_util.h"

namespace fs = std::filesystem;
using fftest::Bytes;

namespace {

const std::string kBanner = "\nQUOR - Folioforge Version 1.0\n";

struct RunResult {
    int exitStatus = -1;  // -1 unless the program exited normally
    std::string out;
    std::string err;
};

enum class Reader {
    Pipe,             // someone reads the output: the program has a console
    File,             // own session (no terminal), output into a file (a cron log): a console
    Socket,           // own session, output into a socket (a launcher's journal): no console
    Closed,           // standard output closed, but a terminal of its own: a console
    ErrorOnTerminal,  // output into a pipe, standard error on a terminal (err holds what it shows)
};

// Variables set (value) or removed (nullopt) in the child's environment.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// One run of the program. The child is killed and reaped on every way out,
// so a hanging run fails its test instead of the whole suite.
class Subprocess {
public:
    Subprocess(const std::vector<std::string>& args, const fs::path& workDir, Reader reader,
               const fs::path& outFile, const EnvChanges& env) {
        std::array<int, 2> out{-1, -1}, err{-1, -1};
        const int made = reader == Reader::Socket
                             ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out.data())
                             : pipe2(out.data(), O_CLOEXEC);
        if (made != 0 || pipe2(err.data(), O_CLOEXEC) != 0) return;
        std::string terminal;
        if (reader == Reader::ErrorOnTerminal) {
            // Opened here and held by the child until it ends, so that the
            // master never reads as hung up before the child has written.
            const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
                if (master >= 0) close(master);
                return;
            }
            close(err[0]);
            close(err[1]);
            err = {master, open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC)};
        }
        if (reader == Reader::Closed) {
            terminalFd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (terminalFd_ < 0 || grantpt(terminalFd_) != 0 || unlockpt(terminalFd_) != 0) return;
            terminal = ptsname(terminalFd_);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(FF_FOLIOFORGE));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // Best effort; cases that need it check PrivateNetworkAvailable first.
            unshare(CLONE_NEWNET);
            // Images built in different runs are then byte-identical.
            setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
            for (const auto& [name, value] : env) {
                if (value)
                    setenv(name.c_str(), value->c_str(), 1);
                else
                    unsetenv(name.c_str());
            }
            const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
            dup2(devNull, STDIN_FILENO);
            dup2(err[1], STDERR_FILENO);
            if (reader == Reader::Closed) {
                // The first terminal a session leader opens becomes its controlling one.
                setsid();
                close(open(terminal.c_str(), O_RDWR | O_CLOEXEC));
                close(STDOUT_FILENO);
            } else if (reader == Reader::File) {
                setsid();
                dup2(open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600),
                     STDOUT_FILENO);
            } else if (reader == Reader::Socket) {
                setsid();
                dup2(out[1], STDOUT_FILENO);
            } else {
                dup2(out[1], STDOUT_FILENO);
            }
            if (chdir(workDir.c_str()) != 0) _exit(127);
            execv(FF_FOLIOFORGE, argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
    }
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;
    ~Subprocess() {
        if (terminalFd_ >= 0) close(terminalFd_);
        if (outFd_ >= 0) close(outFd_);
        if (errFd_ >= 0) close(errFd_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Reads both streams to their end and waits for the exit, within timeoutMs.
    RunResult Finish(int timeoutMs) {
        RunResult r;
        if (pid_ <= 0) return r;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (outFd_ >= 0 || errFd_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return r;  // the destructor kills it
            std::array<pollfd, 2> p{pollfd{outFd_, POLLIN, 0}, pollfd{errFd_, POLLIN, 0}};
            if (poll(p.data(), p.size(), static_cast<int>(left.count())) < 0) return r;
            Drain(p[0], outFd_, r.out);
            Drain(p[1], errFd_, r.err);
        }
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_) {
            pid_ = -1;
            if (WIFEXITED(status)) r.exitStatus = WEXITSTATUS(status);
        }
        return r;
    }

private:
    static void Drain(const pollfd& p, int& fd, std::string& into) {
        if (fd < 0 || p.revents == 0) return;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
        } else {
            close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int terminalFd_ = -1;  // pseudo-terminal master for Reader::Closed
};

class TempDir {
public:
    TempDir() {
        // Not $TMPDIR: arguments are limited to 79 characters, so paths stay short.
        std::string pattern = "/tmp/ff-console-XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    bool empty() const { return fs::is_empty(path_); }

private:
    fs::path path_;
};

// Whether a child can get a network namespace of its own (root, or a user
// namespace setup that allows it).
bool PrivateNetworkAvailable() {
    static const bool available = [] {
        const pid_t pid = fork();
        if (pid == 0) _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }();
    return available;
}

RunResult RunFolioforge(const std::vector<std::string>& args, const fs::path& workDir,
                        Reader reader = Reader::Pipe, const fs::path& outFile = {},
                        const EnvChanges& env = {}) {
    Subprocess p(args, workDir, reader, outFile, env);
    return p.Finish(20000);
}

const std::string kLong79(79, 'a');
const std::string kLong80(80, 'a');

// ---- Usage path: the banner, the usage text and nothing run. ----

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int exitStatus;
    bool nearDeviceWord = false;  // would search if the words were matched loosely
    std::string err = "";         // the one stderr line, when there is a cause to name
};

const std::string kOver80 = "holds 80 characters; at most 79 are accepted\n";

const UsageCase kUsageCases[] = {
    {"NoArguments", {}, 2},
    {"BlanksAndControlsOnly", {" \t", "\x01 "}, 2},
    {"Help", {"/help"}, 0},
    {"QuestionMark", {"/?"}, 0},
    {"HelpIgnoresExtraWords", {"/help", "/makefs", "x", "y"}, 0},
    {"DoubleDashHelp", {"--help"}, 0},
    {"DashH", {"-h", "/search"}, 0},
    {"DoubleDashHelpIsCaseSensitive", {"--HELP"}, 2},
    {"SingleDashVersion", {"-version"}, 2},
    {"WordsAreCaseSensitive", {"/Search"}, 2, true},
    {"UpperCaseMakefs", {"/MAKEFS", "dir", "img"}, 2},
    {"UnknownWord", {"/pack", "dir", "img"}, 2},
    {"WordWithoutSlash", {"search"}, 2},
    {"MakefsWithoutArguments", {"/makefs"}, 2},
    {"MakefsWithoutImage", {"/makefs", "dir"}, 2},
    {"UpdatefsWithoutArguments", {"/updatefs"}, 2},
    {"UpdatefsWithoutAddress", {"/updatefs", "img"}, 2},
    {"CleanfsWithoutAddress", {"/cleanfs"}, 2},
    {"CombineWithoutArguments", {"/combine"}, 2},
    {"CombineWithoutFirmware", {"/combine", "img"}, 2},
    {"CombineWithoutOutput", {"/combine", "img", "in.rom"}, 2},
    {"RequiredArgumentOf80",
     {"/makefs", kLong80, "img"},
     2,
     false,
     "folioforge: argument 1 of /makefs (\"aaaaaaaaaaaaaaaaaaaa...\") " + kOver80},
    {"SecondArgumentOf80",
     {"/combine", "img", kLong80, "out.rom"},
     2,
     false,
     "folioforge: argument 2 of /combine (\"aaaaaaaaaaaaaaaaaaaa...\") " + kOver80},
    {"OptionalPasswordOf80",
     {"/cleanfs", "10.0.0.5", kLong80},
     2,
     false,
     "folioforge: argument 2 of /cleanfs (\"aaaaaaaaaaaaaaaaaaaa...\") " + kOver80},
    {"UpdatefsPasswordOf80",
     {"/updatefs", "img", "10.0.0.5", kLong80},
     2,
     false,
     "folioforge: argument 3 of /updatefs (\"aaaaaaaaaaaaaaaaaaaa...\") " + kOver80},
    {"ListWithoutImage", {"/list"}, 2},
    {"VerifyWithoutFile", {"/verify"}, 2},
    {"UnpackWithoutDirectory", {"/unpack", "img"}, 2},
    // The console's option words are not arguments: without them the
    // command lacks its own.
    {"OptionsAreNotArguments", {"/updatefs", "img", "/json", "/jobs=4"}, 2},
    {"JobsZero",
     {"/updatefs", "img", "@m.txt", "/jobs=0"},
     2,
     false,
     "folioforge: /jobs takes a number from 1 to 64: \"0\"\n"},
    {"JobsAboveLimit",
     {"/cleanfs", "all", "/jobs=65"},
     2,
     false,
     "folioforge: /jobs takes a number from 1 to 64: \"65\"\n"},
    {"JobsNotANumber",
     {"/pullfs", "all", "out", "/jobs=x"},
     2,
     false,
     "folioforge: /jobs takes a number from 1 to 64: \"x\"\n"},
};

class ConsoleUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(ConsoleUsage, PrintsBannerAndUsageOnly) {
    if (GetParam().nearDeviceWord && !PrivateNetworkAvailable())
        GTEST_SKIP() << "needs a private network namespace";
    TempDir dir;
    const RunResult r = RunFolioforge(GetParam().args, dir.path());
    EXPECT_EQ(r.exitStatus, GetParam().exitStatus);
    EXPECT_EQ(r.out, kBanner + std::string(ff::app::UsageText()));
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_TRUE(dir.empty()) << "the usage path must not run anything";
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleUsage, testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleUsageText, IsTheFixedTextLineByLine) {
    // The usage text is a published interface: scripts and people compare it.
    const std::string expected =
        "Usage:\n"
        "\tFolioforge [Command][Parameters]\n"
        "\n"
        "Folioforge Command\n"
        "\t/?, /help\tDisplay usage information.\n"
        "\t/makefs\t\tPacks all files in weblist into a file system image.\n"
        "\t/updatefs\tUpdate image file to the device.\n"
        "\t/cleanfs\tClean device image file.\n"
        "\t/combine\tCombine image file with device firmware.\n"
        "\t/search\t\tSearch Tavorlink device with broadcasting.\n"
        "\n"
        "Folioforge Parameter\n"
        "\t/makefs dirpath output_image\n"
        "\t\tdirpath : The directory which contain files to be pack.\n"
        "\t\toutput_image : output image file name.\n"
        "\t/updatefs source_image target_ip [password]\n"
        "\t\tsource_image : The file to be updated.\n"
        "\t\ttarget_ip : Tavorlink device IP address.\n"
        "\t\tpassword : Tavorlink device password.[option]\n"
        "\t/cleanfs target_ip\n"
        "\t\ttarget_ip : Tavorlink device IP address.\n"
        "\t/combine webimage inputfw outputfw\n"
        "\t\twebimage : Packed web image file.\n"
        "\t\tinputfw : Oringinal firmware file.\n"
        "\t\toutputfw :Output firmware file.\n"
        "Examples:\n"
        "\tFolioforge /makefs c:\\webfiles webfile\n"
        "\tFolioforge /updatefs webfile 192.168.127.254\n"
        "\tFolioforge /cleanfs 192.168.127.254\n"
        "\tFolioforge /combine webfile Tavorlink_K2_V1_3.rom Tavorlink_K2_V1_4.rom\n"
        "\tFolioforge /search\n";
    // Later commands only follow it.
    const std::string later =
        "\t/list image\n"
        "\t\timage : Web image or firmware file whose files and sections are listed.\n"
        "\t/verify file\n"
        "\t\tfile : Web image or firmware file to be checked.\n"
        "\t/unpack image dirpath\n"
        "\t\timage : Web image or firmware file.\n"
        "\t\tdirpath : New or empty directory for the files.\n"
        "\t/pullfs target_ip output_image [password]\n"
        "\t\ttarget_ip : Tavorlink device IP address.\n"
        "\t\toutput_image : File that receives the device's web image.\n"
        "\t\tpassword : Tavorlink device password.[option]\n"
        "\t/checkfs source_image target_ip [password]\n"
        "\t\tsource_image : Web image compared with the one the device holds.\n"
        "\t\ttarget_ip : Tavorlink device IP address.\n"
        "\t\tpassword : Tavorlink device password.[option]\n";
    EXPECT_EQ(ff::app::UsageText(), expected + later);
}

// ---- Commands that run: their messages, then the result line without a newline. ----

struct ResultCase {
    const char* name;
    std::vector<std::string> args;
    std::string printed;  // after the banner
    int exitStatus;
};

// Device commands are run here only with an empty address, which fails
// before any search; everything else about them is tested with stand-ins.
const ResultCase kResultCases[] = {
    {"CleanfsEmptyAddress", {"/cleanfs", ""}, "IP address is empty.\nclean file fail!", 1},
    {"CleanfsIgnoresExtraWords",
     {"/cleanfs", "", "pw", "extra", kLong80},
     "IP address is empty.\nclean file fail!",
     1},
    {"CleanfsPasswordOf79", {"/cleanfs", "", kLong79}, "IP address is empty.\nclean file fail!", 1},
    {"UpdatefsEmptyAddress",
     {"/updatefs", "img", ""},
     "IP address is empty.\nupload web image file fail!",
     1},
    {"UpdatefsIgnoresExtraWords",
     {"/updatefs", "img", "", "pw", "more", "words"},
     "IP address is empty.\nupload web image file fail!",
     1},
};

class ConsoleResult : public testing::TestWithParam<ResultCase> {};

TEST_P(ConsoleResult, PrintsMessagesAndResultLine) {
    if (!PrivateNetworkAvailable()) GTEST_SKIP() << "needs a private network namespace";
    TempDir dir;
    const RunResult r = RunFolioforge(GetParam().args, dir.path());
    EXPECT_EQ(r.exitStatus, GetParam().exitStatus);
    EXPECT_EQ(r.out, kBanner + GetParam().printed);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleResult, testing::ValuesIn(kResultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- /makefs and /combine: the front end adds the banner before and the
// result line after exactly what the operation reports, and exits with the
// operation's outcome. The expectation comes from calling the operation
// itself with the same arguments, so these cases hold whatever the packer
// and combiner decide about a given input. ----

// A firmware with a 96-byte header and two sections of 20 and 12 bytes.
void WriteFirmware(const fs::path& file) {
    std::vector<unsigned char> fw(96 + 20 + 12, 0xA5);
    auto putLe32 = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) fw[off + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    putLe32(8, static_cast<uint32_t>(fw.size()));
    fw[12] = 96;
    fw[14] = 2;
    putLe32(64, 1), putLe32(68, 96), putLe32(72, 20), putLe32(76, 0);
    putLe32(80, 2), putLe32(84, 116), putLe32(88, 12), putLe32(92, 0);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(fw.data()), static_cast<std::streamsize>(fw.size()));
}

struct OperationCase {
    const char* name;
    // "<dir>" is a fresh directory holding a copy of the sample site ("www"),
    // a firmware ("fw.rom") and the site packed by the packer ("packed").
    std::vector<std::string> args;
};

const OperationCase kOperationCases[] = {
    {"MakefsMissingDirectory", {"/makefs", "<dir>/nothing", "<dir>/img"}},
    {"MakefsSampleSite", {"/makefs", "<dir>/www", "<dir>/img"}},
    {"MakefsSampleSiteTrailingSlash", {"/makefs", "<dir>/www/", "<dir>/img", "ignored"}},
    {"CombineMissingImage", {"/combine", "<dir>/none", "<dir>/fw.rom", "<dir>/out.rom"}},
    {"CombineMissingFirmware", {"/combine", "<dir>/fw.rom", "<dir>/none", "<dir>/out.rom"}},
    {"CombinePackedImage", {"/combine", "<dir>/packed", "<dir>/fw.rom", "<dir>/out.rom"}},
};

std::string Expand(std::string arg, const fs::path& dir) {
    if (arg.rfind("<dir>", 0) == 0) return dir.string() + arg.substr(5);
    return arg;
}

// A copy of the sample site: the source tree may lie deeper than an argument can name.
void CopySampleSite(const fs::path& dir) {
    fs::copy(fs::path(FF_SOURCE_DIR) / "examples" / "www", dir / "www");
}

// Every case starts from the same files ("packed" is absent when the packer
// refuses the site).
void Prepare(const fs::path& dir) {
    CopySampleSite(dir);
    WriteFirmware(dir / "fw.rom");
    std::string www = (dir / "www").string();
    ff::webimage::MakeWebImage(www, (dir / "packed").string(), [](std::string_view) {});
}

class ConsoleOperation : public testing::TestWithParam<OperationCase> {};

TEST_P(ConsoleOperation, WrapsTheOperationsOwnMessages) {
    TempDir direct, viaConsole;
    std::vector<std::string> directArgs, consoleArgs;
    for (const std::string& a : GetParam().args) {
        directArgs.push_back(Expand(a, direct.path()));
        consoleArgs.push_back(Expand(a, viaConsole.path()));
    }
    Prepare(direct.path());
    Prepare(viaConsole.path());

    int result = 0;
    std::string messages;
    {
        ff::app::OutputCapture capture;
        if (directArgs[0] == "/makefs")
            result = ff::webimage::MakeWebImage(directArgs[1], directArgs[2], ff::app::PrintSink());
        else
            result = ff::webimage::CombineWebImage(directArgs[1], directArgs[2], directArgs[3],
                                                   ff::app::PrintSink());
        messages = capture.text();
    }
    // Messages may name the files; the two runs differ only in their directory.
    for (size_t at; (at = messages.find(direct.path().string())) != std::string::npos;)
        messages.replace(at, direct.path().string().size(), viaConsole.path().string());

    const RunResult r = RunFolioforge(consoleArgs, viaConsole.path());
    const bool makefs = consoleArgs[0] == "/makefs";
    const std::string line =
        result == 1 ? (makefs ? "pack file success!" : "Combine web image into firmware success!")
                    : (makefs ? "pack file fail!" : "Combine web image into firmware fail!");
    EXPECT_EQ(r.out, kBanner + messages + line);
    EXPECT_EQ(r.exitStatus, result == 1 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleOperation, testing::ValuesIn(kOperationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An argument of 79 characters reaches the operation (80 takes the usage path above).
TEST(ConsoleArgumentLimit, SeventyNineCharactersReachTheOperation) {
    TempDir dir;
    const std::string image =
        (dir.path() / std::string(79 - dir.path().string().size() - 1, 'i')).string();
    ASSERT_EQ(image.size(), 79u);
    const RunResult r =
        RunFolioforge({"/makefs", (dir.path() / "missing").string(), image}, dir.path());
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out.find("Usage:"), std::string::npos);
    ASSERT_GE(r.out.size(), 15u);
    EXPECT_EQ(r.out.substr(r.out.size() - 15), "pack file fail!");
}

// ---- --version: one line, for people and packaging scripts alike. ----

TEST(ConsoleVersion, OneLineWithOrWithoutReader) {
    for (const Reader reader : {Reader::Pipe, Reader::File}) {
        TempDir dir;
        const fs::path outFile = dir.path() / "stdout.txt";
        RunResult r = RunFolioforge({"--version", "/search"}, dir.path(), reader, outFile);
        if (reader == Reader::File) {
            std::ifstream in(outFile);
            r.out.assign(std::istreambuf_iterator<char>(in), {});
        }
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, "folioforge " FF_VERSION "\n");
        EXPECT_EQ(r.err, "");
    }
}

// ---- Without anyone reading (no terminal, output into a socket) nothing is printed. ----

TEST(ConsoleWithoutReader, UsagePathIsSilent) {
    TempDir dir;
    const RunResult r = RunFolioforge({"/bogus"}, dir.path(), Reader::Socket);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// ---- A log file is read later: with no terminal, output into a regular file
// gets the console's texts, display or not, and never a dialog. A display
// that is named is one no server answers, so a dialog wrongly chosen ends at
// once with its message on stderr instead of waiting for a click. ----

std::string UnusedDisplay() {
    int n = 90;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
           fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        ++n;
    return ":" + std::to_string(n);
}

struct LogFileCase {
    const char* name;
    EnvChanges env;
};

const LogFileCase kLogFileCases[] = {
    {"NoDisplay", {{"DISPLAY", {}}, {"WAYLAND_DISPLAY", {}}, {"QT_QPA_PLATFORM", {}}}},
    {"WithDisplay",
     {{"DISPLAY", UnusedDisplay()}, {"WAYLAND_DISPLAY", {}}, {"QT_QPA_PLATFORM", {}}}},
};

class ConsoleLogFile : public testing::TestWithParam<LogFileCase> {};

TEST_P(ConsoleLogFile, GetsTheConsoleOutput) {
    TempDir dir;
    CopySampleSite(dir.path());
    std::string messages;
    {
        ff::app::OutputCapture capture;
        std::string www = (dir.path() / "www").string();
        ASSERT_EQ(ff::webimage::MakeWebImage(www, (dir.path() / "direct.img").string(),
                                             ff::app::PrintSink()),
                  1);
        messages = capture.text();
    }
    const fs::path log = dir.path() / "log.txt";
    const RunResult r =
        RunFolioforge({"/makefs", "www", "img"}, dir.path(), Reader::File, log, GetParam().env);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    std::ifstream in(log, std::ios::binary);
    const std::string written(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(written, kBanner + messages + "pack file success!");
    EXPECT_TRUE(fs::exists(dir.path() / "img"));
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleLogFile, testing::ValuesIn(kLogFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With standard output closed, the first file the program opened would take
// its place and receive the program's messages. The image must come out as
// it does when the output goes to a pipe (or, both times, not at all).
TEST(ConsoleClosedOutput, MessagesNeverLandInTheImage) {
    TempDir dir;
    CopySampleSite(dir.path());
    const fs::path piped = dir.path() / "piped.img", closed = dir.path() / "closed.img";
    const RunResult a = RunFolioforge({"/makefs", "www", "piped.img"}, dir.path());
    const RunResult b = RunFolioforge({"/makefs", "www", "closed.img"}, dir.path(), Reader::Closed);
    EXPECT_EQ(a.exitStatus, b.exitStatus);
    ASSERT_EQ(fs::exists(piped), fs::exists(closed));
    if (fs::exists(piped)) {
        auto read = [](const fs::path& p) {
            std::ifstream in(p, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        EXPECT_TRUE(read(piped) == read(closed)) << "the closed-output image differs";
    }
}

// ---- /list, /verify and /unpack on the packed sample site ----

class ConsoleImage : public testing::Test {
protected:
    void SetUp() override {
        CopySampleSite(dir_.path());
        const RunResult r = Run({"/makefs", "www", "site.img"});
        ASSERT_EQ(r.exitStatus, 0) << r.out;
    }
    RunResult Run(const std::vector<std::string>& args) { return RunFolioforge(args, dir_.path()); }
    fs::path At(const std::string& name) const { return dir_.path() / name; }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    TempDir dir_;
};

TEST_F(ConsoleImage, ListShowsEveryFileAndTheChecksums) {
    const RunResult r = Run({"/list", "site.img"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(kBanner + "name\tsize\ttime\toffset\nindex.html\t", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nscript.js\t"), std::string::npos);
    EXPECT_NE(r.out.find("holds, data checksum 0x"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("does not hold"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("list image file success!")) << r.out;
}

TEST_F(ConsoleImage, UnpackThenMakefsGivesTheSameImage) {
    ASSERT_EQ(Run({"/unpack", "site.img", "out"}).exitStatus, 0);
    const RunResult r = Run({"/makefs", "out", "again.img"});
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(Read(At("site.img")) == Read(At("again.img"))) << "images differ";
}

TEST_F(ConsoleImage, UnpackIntoAnEmptyDirectory) {
    fs::create_directory(At("empty"));
    EXPECT_EQ(Run({"/unpack", "site.img", "empty"}).exitStatus, 0);
    EXPECT_TRUE(fs::exists(At("empty/index.html")));
}

// Refusals change nothing on disk: no directory, no leftover beside it.
struct UnpackRefusal {
    const char* name;
    std::function<void(const fs::path&)> setup;  // in the work directory
    std::string image;
    std::string target;
    std::string why;  // a part of the stderr line
};

Bytes WithName(Bytes image, size_t entry, std::string_view name) {
    std::fill_n(image.begin() + long(256 + entry * 64), 48, 0);
    std::copy(name.begin(), name.end(), image.begin() + long(256 + entry * 64));
    const uint16_t n = fftest::Le16(image, 58);
    const uint32_t sum =
        ff::webimage::ByteSum(std::span<const uint8_t>(image).subspan(256, size_t(n) * 64));
    for (int i = 0; i < 4; ++i) image[40 + i] = uint8_t(sum >> (8 * i));
    return image;
}

const UnpackRefusal kUnpackRefusals[] = {
    {"DirectoryNotEmpty", [](const fs::path& d) { fftest::WriteAll(d / "www/x", {}); }, "site.img",
     "www", "www is not empty"},
    {"TargetIsAFile", [](const fs::path&) {}, "site.img", "www/index.html",
     "exists and is not a directory"},
    {"DotDotName",
     [](const fs::path& d) {
         fftest::WriteAll(d / "bad.img", WithName(fftest::ReadAll(d / "site.img"), 1, ".."));
     },
     "bad.img", "out", "the name \"..\" could leave"},
    {"HiddenName",
     [](const fs::path& d) {
         fftest::WriteAll(d / "bad.img", WithName(fftest::ReadAll(d / "site.img"), 3, ".profile"));
     },
     "bad.img", "out", "the name \".profile\""},
    {"SlashName",
     [](const fs::path& d) {
         fftest::WriteAll(d / "bad.img", WithName(fftest::ReadAll(d / "site.img"), 0, "../x"));
     },
     "bad.img", "out", "no '/' and no control character"},
    {"DuplicateName",  // the second write fails: nothing of the first stays
     [](const fs::path& d) {
         fftest::WriteAll(d / "bad.img",
                          WithName(fftest::ReadAll(d / "site.img"), 1, "index.html"));
     },
     "bad.img", "out", "out/index.html: File exists"},
    {"NotAnImage", [](const fs::path&) {}, "www/index.html", "out", "offset 0: signature"},
    {"MissingImage", [](const fs::path&) {}, "none.img", "out", "none.img: No such file"},
};

class ConsoleUnpackRefusal : public ConsoleImage,
                             public testing::WithParamInterface<UnpackRefusal> {};

TEST_P(ConsoleUnpackRefusal, LeavesNothingAndSaysWhy) {
    GetParam().setup(dir_.path());
    std::vector<std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) before.push_back(e.path());
    std::sort(before.begin(), before.end());
    const RunResult r = Run({"/unpack", GetParam().image, GetParam().target});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, kBanner + "unpack image file fail!");
    EXPECT_EQ(r.err.rfind("folioforge: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().why), std::string::npos) << r.err;
    std::vector<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) after.push_back(e.path());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleUnpackRefusal, testing::ValuesIn(kUnpackRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

struct VerifyCase {
    const char* name;
    std::function<void(const fs::path&)> setup;  // writes "file"
    int exitStatus;
    std::string err;
};

const VerifyCase kVerifyCases[] = {
    {"SoundImage", [](const fs::path& d) { fs::copy_file(d / "site.img", d / "file"); }, 0, ""},
    {"DataByteChanged",
     [](const fs::path& d) {
         Bytes b = fftest::ReadAll(d / "site.img");
         b[b.size() - 40] ^= 1;
         fftest::WriteAll(d / "file", b);
     },
     1, "folioforge: file: offset 44: data checksum: expected 0x"},
    {"Truncated",
     [](const fs::path& d) {
         Bytes b = fftest::ReadAll(d / "site.img");
         b.resize(b.size() - 16);
         fftest::WriteAll(d / "file", b);
     },
     1, "folioforge: file: offset 60: data size against the file length: expected "},
    {"FirmwareWithoutImage", [](const fs::path& d) { WriteFirmware(d / "file"); }, 0, ""},
    {"TextFile", [](const fs::path& d) { fftest::WriteAll(d / "file", fftest::Text("hello")); }, 1,
     "folioforge: file: offset 0: length: expected at least 256 bytes, found 5 bytes\n"},
};

class ConsoleVerify : public ConsoleImage, public testing::WithParamInterface<VerifyCase> {};

TEST_P(ConsoleVerify, JudgesTheFile) {
    GetParam().setup(dir_.path());
    const RunResult r = Run({"/verify", "file"});
    EXPECT_EQ(r.exitStatus, GetParam().exitStatus);
    EXPECT_EQ(r.err.rfind(GetParam().err, 0), 0u) << r.err;
    EXPECT_EQ(r.out, kBanner + (GetParam().exitStatus == 0 ? "verify image file success!"
                                                           : "verify image file fail!"));
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleVerify, testing::ValuesIn(kVerifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The combined sample firmware lists its sections, then the image's files.
TEST_F(ConsoleImage, ListOfACombinedFirmware) {
    WriteFirmware(At("fw.rom"));
    ASSERT_EQ(Run({"/combine", "site.img", "fw.rom", "out.rom"}).exitStatus, 0);
    const RunResult r = Run({"/list", "out.rom"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(
        r.out.rfind(
            kBanner + "section\ttag\toffset\tlength\n1\t1\t112\t20\n2\t2\t144\t12\n3\t3\t160\t", 0),
        0u)
        << r.out;
    EXPECT_NE(r.out.find("web image at offset 160\nname\tsize\ttime\toffset\nindex.html\t"),
              std::string::npos)
        << r.out;
}

// ---- /makefs says why on stderr; its fixed stdout lines stay as they are ----

struct MakefsWhyCase {
    const char* name;
    std::function<void(const fs::path&)> setup;  // in the work directory
    std::string directory;
    std::string stdoutEnd;  // the last message and the result line
    std::string why;        // a part of the one stderr line
};

const MakefsWhyCase kMakefsWhyCases[] = {
    {"MissingDirectory", [](const fs::path&) {}, "none", "Open web files fail.\npack file fail!",
     "none: No such file or directory"},
    {"EmptyDirectory", [](const fs::path& d) { fs::create_directory(d / "site"); }, "site",
     "Open web files fail.\npack file fail!", "site: the directory holds no files"},
    {"FileGivenAsDirectory",
     [](const fs::path& d) { fftest::WriteAll(d / "site", fftest::Text("x")); }, "site",
     "Open web files fail.\npack file fail!", "site: is a regular file, not a directory"},
    {"Subdirectory",
     [](const fs::path& d) {
         fs::create_directories(d / "site/css");
         fftest::WriteAll(d / "site/a.html", fftest::Text("x"));
     },
     "site", "site/css open fail !\npack file fail!",
     "site/css is a directory: a web image holds a flat list of files"},
    {"NameForgingALine",
     [](const fs::path& d) {
         fs::create_directory(d / "site");
         fftest::WriteAll(d / "site/a\npack file success!", fftest::Text("x"));
     },
     "site", "File name a\\npack file success! holds a control character.\npack file fail!", ""},
};

class ConsoleMakefsWhy : public testing::TestWithParam<MakefsWhyCase> {};

TEST_P(ConsoleMakefsWhy, NamesTheCause) {
    TempDir dir;
    GetParam().setup(dir.path());
    const RunResult r = RunFolioforge({"/makefs", GetParam().directory, "img"}, dir.path());
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(r.out.ends_with(GetParam().stdoutEnd)) << r.out;
    // No line of the output is a forged result line.
    EXPECT_EQ(r.out.find("\npack file success!"), std::string::npos) << r.out;
    if (GetParam().why.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.err.rfind("folioforge: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(GetParam().why), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "img"));
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleMakefsWhy, testing::ValuesIn(kMakefsWhyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- /makefs counts the packed files on a terminal only ----

struct MakefsProgressCase {
    const char* name;
    size_t files;                 // f00, f01, ... in the directory "site"
    std::optional<size_t> dirAt;  // that name is a subdirectory instead: the packing fails there
    Reader reader;
    bool counted;  // standard error shows "packing: k of n files"
};

const MakefsProgressCase kMakefsProgressCases[] = {
    {"ManyFilesOnATerminal", 12, std::nullopt, Reader::ErrorOnTerminal, true},
    {"FewFilesOnATerminal", 8, std::nullopt, Reader::ErrorOnTerminal, false},
    {"ManyFilesIntoAPipe", 12, std::nullopt, Reader::Pipe, false},
    {"FailureOnATerminal", 12, 9, Reader::ErrorOnTerminal, true},
};

class ConsoleMakefsProgress : public testing::TestWithParam<MakefsProgressCase> {};

TEST_P(ConsoleMakefsProgress, CountsOnlyOnATerminal) {
    const MakefsProgressCase& c = GetParam();
    TempDir dir;
    fs::create_directory(dir.path() / "site");
    for (size_t k = 0; k < c.files; ++k) {
        const fs::path entry = dir.path() / "site" / ((k < 10 ? "f0" : "f") + std::to_string(k));
        if (c.dirAt == k)
            fs::create_directory(entry);
        else
            fftest::WriteAll(entry, fftest::Text(entry.filename().string()));
    }
    const size_t packed = c.dirAt.value_or(c.files);
    std::string expected = kBanner;
    for (size_t k = 0; k < packed; ++k)
        expected += "Packing... " + std::string(k < 10 ? "f0" : "f") + std::to_string(k) + "\n";
    expected +=
        c.dirAt ? "Packing... f09\nsite/f09 open fail !\npack file fail!" : "pack file success!";

    const RunResult r = RunFolioforge({"/makefs", "site", "img"}, dir.path(), c.reader);
    // Standard output is the same, byte for byte, wherever standard error goes.
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.exitStatus, c.dirAt ? 1 : 0);
    if (!c.counted) {
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("packing"), std::string::npos) << r.err;
        return;
    }
    const std::string total = " of " + std::to_string(c.files) + " files\x1b[K";
    for (size_t k = 1; k <= packed; ++k) {
        EXPECT_NE(r.err.find("\rpacking: " + std::to_string(k) + total), std::string::npos)
            << k << " not in: " << r.err;
    }
    EXPECT_EQ(r.err.find("packing: " + std::to_string(packed + 1)), std::string::npos) << r.err;
    // Cleared at the end, and before the reason of a failure.
    if (c.dirAt) {
        EXPECT_NE(r.err.find("\r\x1b[Kfolioforge: site/f09 is a directory"), std::string::npos)
            << r.err;
    } else {
        EXPECT_TRUE(r.err.ends_with("\r\x1b[K")) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleMakefsProgress, testing::ValuesIn(kMakefsProgressCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
