// SIGINT, SIGTERM and SIGHUP while the program waits on a module: it stops
// within a moment, undoes the reach entries it added, removes its private
// files, says "User break!" where an upload ran and exits with 128 + N. A
// second signal (the lab's own SIGTERM on collecting it) lands in the cleanup
// and must not cut it short.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/lab/netns_lab.h"

using namespace ff;
namespace fs = std::filesystem;
using Ms = std::chrono::milliseconds;

namespace {

using ff::lab::Quote;
using ff::lab::ReadFile;

constexpr const char* kPassword = "secret";
// Large enough that the module is still busy with it when the signal comes;
// the simulator keeps the answer back, so the upload's wait is what is cut.
constexpr size_t kImageBytes = 30u * 1024 * 1024;

enum class Moment {
    SearchWait,  // a broadcast /search waiting for answers
    Login,       // a module that never answers the login challenge
    Upload,      // a module on a foreign subnet holding back the upload's answer
    Clean,       // /cleanfs with its private image, the answer held back
};

struct SignalCase {
    const char* name;
    int signo;
    Moment moment;
};

const SignalCase kCases[] = {
    {"IntDuringSearch", SIGINT, Moment::SearchWait},
    {"TermDuringSearch", SIGTERM, Moment::SearchWait},
    {"HupDuringSearch", SIGHUP, Moment::SearchWait},
    {"IntDuringLogin", SIGINT, Moment::Login},
    {"TermDuringLogin", SIGTERM, Moment::Login},
    {"HupDuringLogin", SIGHUP, Moment::Login},
    {"IntDuringUpload", SIGINT, Moment::Upload},
    {"TermDuringUpload", SIGTERM, Moment::Upload},
    {"HupDuringUpload", SIGHUP, Moment::Upload},
    {"IntDuringClean", SIGINT, Moment::Clean},
};

class SignalLab : public testing::TestWithParam<SignalCase> {
protected:
    void SetUp() override {
        FF_REQUIRE_LAB(lab);
        host = lab.AddNamespace("host");
        module = lab.AddNamespace("mod");
        FF_REQUIRE_LAB(lab);
        ASSERT_TRUE(lab.AddVeth(host, "h0", module, "m0"));
        static int serial = 0;
        dir = fs::path(testing::TempDir()) /
              ("ffs" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        fs::remove_all(dir);
        work = dir / "work";
        tmp = dir / "tmp";
        fs::create_directories(work);
        fs::create_directories(tmp);
        fs::create_directories(dir / "store");
    }
    void TearDown() override {
        if (!dir.empty() && !HasFailure()) fs::remove_all(dir);
    }

    void StartSim(const std::string& bind, const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {
            FF_TAVORSIM,  "--bind",  bind,       "--store", (dir / "store").string(),
            "--password", kPassword, "--no-http"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_GT(lab.Start(module, argv), 0);
        for (int i = 0; i < 500; ++i) {
            if (lab.Exec(module, "ss -Hln").output.find(bind + ":4900") != std::string::npos)
                return;
            std::this_thread::sleep_for(Ms(10));
        }
        FAIL() << "tavorsim did not open its ports on " << bind;
    }

    pid_t StartProgram(const std::vector<std::string>& args) {
        std::string line = "cd " + Quote(work.string()) +
                           " && exec env TMPDIR=" + Quote(tmp.string()) + " " +
                           Quote(FF_FOLIOFORGE);
        for (const auto& a : args) line += " " + Quote(a);
        line +=
            " >" + Quote((dir / "out.txt").string()) + " 2>" + Quote((dir / "err.txt").string());
        return lab.Start(host, {"sh", "-c", line});
    }

    // Waits until the program's standard error holds `text`.
    bool AwaitError(const std::string& text, int ms) {
        for (int i = 0; i < ms / 20; ++i) {
            if (ReadFile(dir / "err.txt").find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(Ms(20));
        }
        return false;
    }

    std::string Tagged() {
        return lab.Exec(host, "ip -4 neigh show proto 231; ip -4 route show table all proto 231")
            .output;
    }

    lab::NetnsLab lab;
    std::string host, module;
    fs::path dir, work, tmp;
};

TEST_P(SignalLab, StopsUndoesAndExitsWithTheSignal) {
    const SignalCase& c = GetParam();
    pid_t pid = -1;
    bool uploadRan = false;
    switch (c.moment) {
        case Moment::SearchWait:
            ASSERT_TRUE(lab.AddAddress(host, "h0", "10.81.0.1/24"));
            pid = StartProgram({"/search"});
            std::this_thread::sleep_for(Ms(500));
            break;
        case Moment::Login:
            ASSERT_TRUE(lab.AddAddress(host, "h0", "10.81.0.1/24"));
            ASSERT_TRUE(lab.AddAddress(module, "m0", "10.81.0.2/24"));
            StartSim("10.81.0.2", {"--no-challenge"});
            pid = StartProgram({"/cleanfs", "10.81.0.2", kPassword});
            ASSERT_TRUE(AwaitError("logging in", 10000)) << ReadFile(dir / "err.txt");
            std::this_thread::sleep_for(Ms(300));
            break;
        case Moment::Upload:
        case Moment::Clean: {
            // The module outside the host's subnet: reached through reach entries.
            ASSERT_TRUE(lab.AddAddress(host, "h0", "10.77.0.1/24"));
            ASSERT_TRUE(lab.AddAddress(module, "m0", "192.168.127.254/24"));
            ASSERT_EQ(lab.Exec(module, "ip route add 10.77.0.0/24 dev m0").status, 0);
            // The module's source lies outside every host route: accept it
            // anyway, as a host with a default route would.
            ASSERT_EQ(lab.Exec(host,
                               "sysctl -qw net.ipv4.conf.all.rp_filter=0 "
                               "net.ipv4.conf.h0.rp_filter=0")
                          .status,
                      0);
            StartSim("192.168.127.254", {"--tcp-fault", "never-answer", "--tcp-fault-code",
                                         "0x80010001", "--max-upload", "100000000"});
            const fs::path image = work / "big.img";
            // A sound image, or the program refuses it before it logs in.
            const fs::path site = dir / "site";
            fs::create_directories(site);
            std::ofstream(site / "big.bin", std::ios::binary) << std::string(kImageBytes, '\x5a');
            ASSERT_EQ(std::system(("'" FF_FOLIOFORGE "' /makefs '" + site.string() + "' '" +
                                   image.string() + "' >'" + (dir / "makefs.out").string() + "'")
                                      .c_str()),
                      0);
            pid = c.moment == Moment::Upload
                      ? StartProgram({"/updatefs", image.string(), "192.168.127.254", kPassword})
                      : StartProgram({"/cleanfs", "192.168.127.254", kPassword});
            ASSERT_TRUE(AwaitError("logging in", 40000)) << ReadFile(dir / "err.txt");
            std::this_thread::sleep_for(Ms(1500));
            // The test only means something while the entries exist.
            EXPECT_NE(Tagged(), "");
            uploadRan = true;
            break;
        }
    }
    ASSERT_GT(pid, 0);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, c.signo), 0);
    // Stop() adds a SIGTERM of its own at once: a second signal in the cleanup.
    const int status = lab.Stop(pid);
    const auto took = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - sent);

    EXPECT_EQ(status, 128 + c.signo) << ReadFile(dir / "err.txt");
    // 200 ms by design; the margin is for a loaded test machine.
    EXPECT_LT(took.count(), 1000) << "took " << took.count() << " ms";
    EXPECT_EQ(Tagged(), "");
    EXPECT_TRUE(fs::is_empty(tmp)) << "the private image directory was left behind";
    const std::string out = ReadFile(dir / "out.txt");
    if (uploadRan) {
        EXPECT_NE(out.find("User break!\n"), std::string::npos) << out;
    } else {
        EXPECT_EQ(out.find("User break!"), std::string::npos) << out;
    }
    EXPECT_NE(ReadFile(dir / "err.txt").find("stopped by SIG"), std::string::npos);
    // Nothing but what the test wrote is left in the working directory.
    for (const auto& e : fs::directory_iterator(work))
        EXPECT_EQ(e.path().filename(), "big.img") << e.path();
}

INSTANTIATE_TEST_SUITE_P(Moments, SignalLab, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
