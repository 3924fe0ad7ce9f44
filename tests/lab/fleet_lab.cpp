// One device command on many simulated modules across a veth pair: a list
// file with comments and passwords of its own, "all", a mix of failures with
// their result words, retries counted in the simulator's log, a stop in the
// middle that leaves no reach entry, and a module named twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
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

constexpr const char* kBanner = "\nQUOR - Folioforge Version 1.0\n";
constexpr const char* kPassword = "secret";

// Splits on '\n' with getline, so a trailing newline adds no empty last entry: "a\nb\n" gives
// {"a", "b"}, and "" gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A report line without its seconds, which vary.
std::string WithoutSeconds(const std::string& line) { return line.substr(0, line.rfind('\t')); }

// The report's module lines (without seconds), sorted: they come as modules end.
std::vector<std::string> ModuleLines(const std::string& out) {
    // Keeps only lines with exactly five tabs, i.e. six fields: address, label, MAC, result word,
    // message and seconds. The banner and the "N ok, M failed" summary have no tabs and drop out.
    // After WithoutSeconds each kept row has five fields.
    std::vector<std::string> rows;
    for (const std::string& l : Lines(out))
        if (std::count(l.begin(), l.end(), '\t') == 5) rows.push_back(WithoutSeconds(l));
    std::sort(rows.begin(), rows.end());
    return rows;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The next search starts one past the last match, so overlapping matches count: Count("aaa",
    // "aa") is 2.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Host h0 10.84.0.1/24; the modules' addresses on m0 in the module namespace.
class FleetLab : public testing::Test {
protected:
    void SetUp() override {
        // Skips before any namespace is made when the lab cannot run here (for example, not root).
        FF_REQUIRE_LAB(lab);
        host = lab.AddNamespace("host");
        module = lab.AddNamespace("mod");
        // Checked again because a failing `ip netns add` marks the lab unusable only then.
        FF_REQUIRE_LAB(lab);
        ASSERT_TRUE(lab.AddVeth(host, "h0", module, "m0"));
        ASSERT_TRUE(lab.AddAddress(host, "h0", "10.84.0.1/24"));
        // The pid and the static serial keep the directory apart from other processes and from
        // earlier fixtures in this process.
        static int serial = 0;
        dir = fs::path(testing::TempDir()) /
              ("fff" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        // A directory of the same name may remain from an earlier failed run, because TearDown
        // keeps it on failure.
        fs::remove_all(dir);
        work = dir / "w";
        fs::create_directories(work);
        fs::create_directories(dir / "s");
        const fs::path site = dir / "site";
        fs::create_directories(site);
        std::ofstream(site / "index.html") << "<h1>fleet</h1>\n";
        std::ofstream(site / "data.bin", std::ios::binary) << std::string(300000, '\x33');
        image = work / "www.img";
        ASSERT_EQ(lab::RunCommand(Quote(FF_FOLIOFORGE) + " /makefs " + Quote(site.string()) + " " +
                                  Quote(image.string()))
                      .status,
                  0);
    }
    void TearDown() override {
        // On failure the directory stays, so err.txt, the logs and the stored files can be
        // inspected. It is empty when SetUp skipped early.
        if (!dir.empty() && !HasFailure()) fs::remove_all(dir);
    }

    // Addresses first.last .. first.(last + count - 1) on m0.
    void Addresses(const std::string& prefix, int first, int count) {
        // Each address is added as a /24 on m0; for example, ("10.84.0.", 11, 3) adds .11, .12 and
        // .13.
        for (int i = first; i < first + count; ++i)
            ASSERT_TRUE(lab.AddAddress(module, "m0", prefix + std::to_string(i) + "/24"));
    }

    // `count` simulators from `bind` up, storing under s/<name>/<address>
    // and logging to s/<name>.log; returns once the last one listens.
    void StartSims(const std::string& name, const std::string& prefix, int first, int count,
                   std::vector<std::string> extra) {
        const std::string bind = prefix + std::to_string(first);
        const std::string last = prefix + std::to_string(first + count - 1);
        std::vector<std::string> argv = {FF_TAVORSIM,
                                         "--bind",
                                         bind,
                                         "--count",
                                         std::to_string(count),
                                         "--store",
                                         (dir / "s" / name).string(),
                                         "--log",
                                         Log(name).string(),
                                         "--no-http"};
        // Extra arguments such as a password or a first MAC come after the fixed ones. Per the
        // expected reports, the MAC then counts up per address: .21 and .22 report 02:01 and
        // 02:02.
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_GT(lab.Start(module, argv), 0);
        // Polls the listening sockets every 10 ms for up to about 5 s.
        for (int i = 0; i < 500; ++i) {
            if (lab.Exec(module, "ss -Hln").output.find(last + ":4900") != std::string::npos)
                return;
            std::this_thread::sleep_for(Ms(10));
        }
        FAIL() << "tavorsim did not open its ports up to " << last;
    }
    fs::path Log(const std::string& name) const { return dir / "s" / (name + ".log"); }
    // Per the expectations below, a simulator serving a single address stores directly under
    // s/<name>/image.bin, with no address directory.
    fs::path Stored(const std::string& name, const std::string& address) const {
        return dir / "s" / name / address / "image.bin";
    }

    std::string ProgramLine(const std::vector<std::string>& args) const {
        std::string line = "cd " + Quote(work.string()) + " && exec " + Quote(FF_FOLIOFORGE);
        for (const auto& a : args) line += " " + Quote(a);
        return line;
    }
    lab::CommandResult Run(const std::vector<std::string>& args) {
        // The program's stderr goes to err.txt inside the namespace, so the result's output holds
        // only its stdout. The checks on the report's first and last lines depend on that.
        return lab.Exec(host, ProgramLine(args) + " 2>" + Quote((dir / "err.txt").string()));
    }
    std::string Tagged() {
        // Lists the host's neighbour and route entries carrying protocol tag 231. An empty result
        // means none remain.
        return lab.Exec(host, "ip -4 neigh show proto 231; ip -4 route show table all proto 231")
            .output;
    }

    lab::NetnsLab lab;
    std::string host, module;
    fs::path dir, work, image;
};

TEST_F(FleetLab, ListFileWithCommentsPasswordsAndAModuleNamedTwice) {
    Addresses("10.84.0.", 11, 3);
    Addresses("10.84.0.", 21, 1);
    StartSims("a", "10.84.0.", 11, 3, {"--password", kPassword});
    StartSims("b", "10.84.0.", 21, 1, {"--password", "other", "--mac", "02:54:56:00:02:01"});
    // Covers '#' comments, a blank line, leading spaces, tabs and per-line passwords. The line for
    // .21 carries "other", the password of simulator b. Lines without a password use the one on
    // the command line.
    std::ofstream(work / "mods.txt") << "# hall A\n"
                                        "10.84.0.11\n"
                                        "   10.84.0.12   secret   # the common one, given again\n"
                                        "\n"
                                        "10.84.0.21 other\n"
                                        "10.84.0.13\t# the command line's password\n"
                                        "10.84.0.11   # named again\n";
    // "@mods.txt" names the list file instead of a single module.
    const auto r = Run({"/updatefs", "www.img", "@mods.txt", kPassword});
    EXPECT_EQ(r.status, 0) << r.output << ReadFile(dir / "err.txt");
    EXPECT_EQ(r.output.rfind(kBanner, 0), 0u) << r.output;
    // Five module rows give "4 ok, 0 failed": the duplicate row counts as neither ok nor failed.
    EXPECT_TRUE(r.output.ends_with("\n4 ok, 0 failed")) << r.output;
    const std::string ok = "\tTavorlinkK2\t";
    EXPECT_EQ(ModuleLines(r.output),
              (std::vector<std::string>{
                  "10.84.0.11\t-\t-\tduplicate\tsame module as line 2 (10.84.0.11), done once",
                  "10.84.0.11" + ok + "02:54:56:00:00:01\tok\tupload web image file success!",
                  "10.84.0.12" + ok + "02:54:56:00:00:02\tok\tupload web image file success!",
                  "10.84.0.13" + ok + "02:54:56:00:00:03\tok\tupload web image file success!",
                  "10.84.0.21" + ok + "02:54:56:00:02:01\tok\tupload web image file success!",
              }));
    const std::string bytes = ReadFile(image);
    for (const char* a : {"10.84.0.11", "10.84.0.12", "10.84.0.13"})
        EXPECT_EQ(ReadFile(Stored("a", a)), bytes) << a;
    EXPECT_EQ(ReadFile(dir / "s" / "b" / "image.bin"), bytes);
    // Named twice, uploaded once.
    EXPECT_EQ(Count(ReadFile(Log("a")), "{\"sim\":\"10.84.0.11\",\"event\":\"upload\""), 1u);

    // One file per module, named by its address.
    const auto pulled = Run({"/pullfs", "@mods.txt", "back.img", kPassword, "/jobs=2"});
    EXPECT_EQ(pulled.status, 0) << pulled.output << ReadFile(dir / "err.txt");
    EXPECT_TRUE(pulled.output.ends_with("\n4 ok, 0 failed")) << pulled.output;
    for (const char* a : {"10.84.0.11", "10.84.0.12", "10.84.0.13", "10.84.0.21"})
        EXPECT_EQ(ReadFile(work / (std::string("back.img-") + a)), bytes) << a;
}

TEST_F(FleetLab, AllWithJsonLines) {
    Addresses("10.84.0.", 11, 5);
    StartSims("a", "10.84.0.", 11, 5, {"--password", kPassword});
    // "all" targets every module the search finds, here the five simulators. /json gives one
    // object per module followed by one summary object: six lines.
    const auto r = Run({"/cleanfs", "all", kPassword, "/jobs=2", "/json"});
    EXPECT_EQ(r.status, 0) << r.output << ReadFile(dir / "err.txt");
    const std::vector<std::string> lines = Lines(r.output);
    ASSERT_EQ(lines.size(), 6u) << r.output;
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(lines[i].rfind("{\"target\":\"10.84.0.1", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find("\"result\":\"ok\",\"message\":\"clean file success!\""),
                  std::string::npos)
            << lines[i];
    }
    EXPECT_EQ(lines[5], "{\"summary\":true,\"ok\":5,\"failed\":0}");
    // Each simulator's stored file is expected to exist after the clean command.
    for (int i = 11; i <= 15; ++i)
        EXPECT_TRUE(fs::exists(Stored("a", "10.84.0." + std::to_string(i)))) << i;

    // /search in the same form.
    const auto found = Run({"/search", "/json"});
    EXPECT_EQ(found.status, 0);
    // The search prints one JSON line per module found, with no summary line.
    EXPECT_EQ(Lines(found.output).size(), 5u) << found.output;
    EXPECT_NE(found.output.find(
                  "{\"address\":\"10.84.0.13\",\"model\":29089,\"label\":\"TavorlinkK2\",\"mac\":"
                  "\"02:54:56:00:00:03\"}\n"),
              std::string::npos)
        << found.output;
}

TEST_F(FleetLab, MixedFailuresHaveTheirWordsAndOnlyPassingOnesAreRetried) {
    Addresses("10.84.0.", 11, 4);
    Addresses("10.84.0.", 21, 2);
    Addresses("10.84.0.", 31, 1);
    // Four groups: four with the right password, two with a different one, one whose TCP exchange
    // fails, and .41, which has no address or simulator at all.
    StartSims("good", "10.84.0.", 11, 4, {"--password", kPassword});
    StartSims("refuse", "10.84.0.", 21, 2, {"--password", "other", "--mac", "02:54:56:00:02:01"});
    StartSims("drop", "10.84.0.", 31, 1,
              {"--password", kPassword, "--mac", "02:54:56:00:03:01", "--tcp-fault", "close",
               "--tcp-fault-code", "0x80010001"});
    std::ofstream list(work / "mods.txt");
    for (const char* a : {"10.84.0.11", "10.84.0.12", "10.84.0.13", "10.84.0.14", "10.84.0.21",
                          "10.84.0.22", "10.84.0.31", "10.84.0.41"})
        list << a << "\n";
    list.close();
    const auto start = std::chrono::steady_clock::now();
    const auto r = Run({"/updatefs", "www.img", "@mods.txt", kPassword});
    const auto took = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start);
    // Any failed module makes the exit status 1.
    EXPECT_EQ(r.status, 1) << r.output;
    // Refused, failed and not-found all count as failed: 4 + 4 rows.
    EXPECT_TRUE(r.output.ends_with("\n4 ok, 4 failed")) << r.output;
    const std::string k2 = "\tTavorlinkK2\t";
    EXPECT_EQ(
        ModuleLines(r.output),
        (std::vector<std::string>{
            "10.84.0.11" + k2 + "02:54:56:00:00:01\tok\tupload web image file success!",
            "10.84.0.12" + k2 + "02:54:56:00:00:02\tok\tupload web image file success!",
            "10.84.0.13" + k2 + "02:54:56:00:00:03\tok\tupload web image file success!",
            "10.84.0.14" + k2 + "02:54:56:00:00:04\tok\tupload web image file success!",
            "10.84.0.21" + k2 + "02:54:56:00:02:01\trefused\tLogin fail, please check password!",
            "10.84.0.22" + k2 + "02:54:56:00:02:02\trefused\tLogin fail, please check password!",
            "10.84.0.31" + k2 + "02:54:56:00:03:01\tfailed\tFatal error!",
            "10.84.0.41\t-\t-\tnot-found\tCannot find device from \"10.84.0.41\".",
        }));
    // The broken upload was tried three times; a refused password once.
    const std::string dropLog = ReadFile(Log("drop"));
    // A fault after a successful login is retried, giving three connects. A refused password is
    // not retried: one connect per address.
    EXPECT_EQ(Count(dropLog, "\"event\":\"connect\""), 3u) << dropLog;
    const std::string refuseLog = ReadFile(Log("refuse"));
    EXPECT_EQ(Count(refuseLog, "{\"sim\":\"10.84.0.21\",\"event\":\"connect\""), 1u);
    EXPECT_EQ(Count(refuseLog, "{\"sim\":\"10.84.0.22\",\"event\":\"connect\""), 1u);
    // The silent module costs one search, while the others are worked on.
    EXPECT_LT(took.count(), 25000) << took.count() << " ms";
}

TEST_F(FleetLab, StopMidFleetReportsEveryModuleAndLeavesNoReachEntry) {
    // Two modules on the host's subnet answer at once; four outside it hold
    // their upload's answer back. Those are found by broadcast and reached
    // through reach entries; each has a link address of its own (a macvlan
    // with the MAC it reports), so the entries lead to it.
    Addresses("10.84.0.", 11, 2);
    StartSims("good", "10.84.0.", 11, 2, {"--password", kPassword});
    for (int i = 1; i <= 4; ++i) {
        const std::string mv = "mv" + std::to_string(i);
        ASSERT_EQ(lab.Exec(module, "ip link add " + mv +
                                       " link m0 type macvlan mode bridge && "
                                       "ip link set " +
                                       mv + " address 02:54:56:00:05:0" + std::to_string(i) +
                                       " && ip addr add 10.85.0." + std::to_string(i) + "/32 dev " +
                                       mv + " && ip link set " + mv + " up")
                      .status,
                  0);
    }
    // Reverse-path filtering is turned off on the host. Otherwise packets from 10.85.0.x arriving
    // on h0, which has no route back to them, would be dropped.
    ASSERT_EQ(lab.Exec(host,
                       "sysctl -qw net.ipv4.conf.all.rp_filter=0 "
                       "net.ipv4.conf.h0.rp_filter=0")
                  .status,
              0);
    // Their search answers come late, so that the two on the subnet are the
    // first ones the workers take.
    StartSims("hold", "10.85.0.", 1, 4,
              {"--password", kPassword, "--mac", "02:54:56:00:05:01", "--tcp-fault", "never-answer",
               "--tcp-fault-code", "0x80010001", "--delay", "300", "--fault-code", "1"});
    std::ofstream(work / "mods.txt")
        << "10.84.0.11\n10.84.0.12\n10.85.0.1\n10.85.0.2\n10.85.0.3\n10.85.0.4\n";
    const fs::path out = dir / "out.txt";
    // Started in the background, with stdout in out.txt, so the report can be read while the run
    // is still going.
    const pid_t pid = lab.Start(
        host, {"sh", "-c",
               ProgramLine({"/updatefs", "www.img", "@mods.txt", kPassword, "/jobs=2"}) + " >" +
                   Quote(out.string()) + " 2>" + Quote((dir / "err.txt").string())});
    ASSERT_GT(pid, 0);
    // Both workers held by modules outside the subnet, after the two that answer.
    bool held = false;
    // Polls every 20 ms for up to 10 s. Holding means two ok rows have been printed and two tagged
    // PERMANENT neighbour entries exist, one per worker. Route lines never contain PERMANENT, so
    // only neighbour entries are counted.
    for (int i = 0; i < 500 && !held; ++i) {
        std::this_thread::sleep_for(Ms(20));
        held = Count(ReadFile(out), "\tok\t") == 2 && Count(Tagged(), "PERMANENT") == 2;
    }
    ASSERT_TRUE(held) << ReadFile(out) << Tagged();
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    // Stop sends SIGTERM only after SIGINT. The expected status of 128 + SIGINT is the program's
    // own exit code after handling SIGINT.
    EXPECT_EQ(lab.Stop(pid), 128 + SIGINT) << ReadFile(dir / "err.txt");
    // Stopping must also remove the reach entries made for the held modules.
    EXPECT_EQ(Tagged(), "");
    const std::string text = ReadFile(out);
    std::map<std::string, int> words;
    for (const std::string& l : ModuleLines(text)) {
        std::vector<std::string> fields;
        std::istringstream in(l);
        for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
        // Five fields remain once the seconds are cut off.
        ASSERT_EQ(fields.size(), 5u) << l;
        ++words[fields[3]];
        if (fields[3] == "ok") {
            // Only modules on the host's subnet can have finished.
            EXPECT_EQ(fields[0].rfind("10.84.0.", 0), 0u) << l;
        }
    }
    // The two held modules count as interrupted; the two never taken count as not-started.
    EXPECT_EQ(words,
              (std::map<std::string, int>{{"ok", 2}, {"interrupted", 2}, {"not-started", 2}}))
        << text;
    // Interrupted and not-started rows count as failed: 2 ok, 4 failed.
    EXPECT_TRUE(text.ends_with("\n2 ok, 4 failed")) << text;
    EXPECT_NE(ReadFile(dir / "err.txt").find("stopped by SIGINT"), std::string::npos);
}

}  // namespace
