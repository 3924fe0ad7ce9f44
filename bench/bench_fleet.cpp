// One command on many modules, in network namespaces this program makes and
// removes: tavorsim --count in a module namespace, the fleet run in this
// process from a host namespace it enters (so that its descriptors and peak
// memory are this process's own).
// Each simulated module takes 200 ms to store an image, as a module writing
// its flash does.
//  (a) 64 modules, a 1 MiB image, 8 at once: wall time / (one module's
//      upload x 64 / 8), target <= 1.2; all 64 stores identical to the image.
//  (b) 512 modules (the device table's size), 8 at once: all succeed; peak
//      RSS after 64 and after 512 (it grows with the jobs, not the modules);
//      descriptors open before and after.
//  (c) 64 modules of which 8 are silent and 4 refuse the password: wall /
//      (1.3 x the all-good run + the one search wait the silent ones share),
//      target <= 1.0; the others succeed.
// Needs root for the namespaces; skipped without it. Nothing is sent outside
// the namespaces made here.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_netns.h"
#include "platform/net.h"
#include "session/device_calls.h"
#include "session/fleet.h"

namespace fs = std::filesystem;
using WallClock = std::chrono::steady_clock;
using namespace ff::session;

namespace {

constexpr std::array<uint16_t, 1> kModels = {29089};
constexpr const char* kPassword = "secret";
constexpr uint32_t kStoreMs = 200;

using ff::bench::Namespaces;
using ff::bench::Shell;

// tavorsim --count N in a namespace; ready once every listening line came.
class Simulators {
public:
    bool Start(const std::string& ns, size_t count, std::vector<std::string> args) {
        const char* build = std::getenv("FF_BUILD_DIR");
        args.insert(args.begin(),
                    {"ip", "netns", "exec", ns, std::string(build ? build : "build") + "/tavorsim",
                     "--count", std::to_string(count), "--no-http"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        size_t lines = 0;
        char c;
        while (lines < count && read(fds[0], &c, 1) == 1) lines += c == '\n';
        close(fds[0]);
        return lines == count;
    }
    ~Simulators() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

std::string Address(uint32_t hostOrder) {
    return std::to_string(hostOrder >> 24) + "." + std::to_string((hostOrder >> 16) & 255) + "." +
           std::to_string((hostOrder >> 8) & 255) + "." + std::to_string(hostOrder & 255);
}

// Module i of a range starting at 10.86.1.1.
std::string ModuleAddress(size_t i) { return Address(0x0A560101u + uint32_t(i)); }

class Quiet : public FleetObserver {
public:
    void ModuleDone(const ModuleReport& r) override {
        if (!r.ok()) ++failed;
    }
    size_t failed = 0;
};

struct Run {
    double seconds;
    FleetSummary summary;
};

Run Fleet(const std::string& image, size_t first, size_t count, int jobs) {
    FleetPlan plan;
    plan.image = image;
    plan.password = kPassword;
    plan.jobs = jobs;
    plan.options = {.models = kModels, .uploadTiming = kLongUploadTiming};
    for (size_t i = first; i < first + count; ++i) plan.entries.push_back({ModuleAddress(i), std::nullopt, 0});
    Quiet quiet;
    const auto start = WallClock::now();
    const FleetSummary s = RunFleet(LibraryCalls(), plan, quiet);
    return {std::chrono::duration<double>(WallClock::now() - start).count(), s};
}

long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

size_t OpenDescriptors() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
    return n;
}

bool MakeImage(const fs::path& dir, const fs::path& image, size_t bytes) {
    const char* build = std::getenv("FF_BUILD_DIR");
    const fs::path site = dir / ("site" + std::to_string(bytes));
    fs::create_directories(site);
    std::ofstream(site / "index.html") << "<h1>fleet</h1>\n";
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) data[i] = char((i * 7919) >> 8);
    std::ofstream(site / "data.bin", std::ios::binary) << data;
    // Into a pipe: the program run without anyone reading its output would
    // go on to its dialog.
    Shell(std::string("SOURCE_DATE_EPOCH=1700000000 ") + (build ? build : "build") +
          "/folioforge /makefs " + site.string() + " " + image.string() + " | cat");
    return fs::exists(image);
}

// In pieces, so that the check does not add to the peak memory measured.
bool SameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    if (!x || !y) return false;
    std::vector<char> p(64 * 1024), q(64 * 1024);
    for (;;) {
        x.read(p.data(), std::streamsize(p.size()));
        y.read(q.data(), std::streamsize(q.size()));
        if (x.gcount() != y.gcount()) return false;
        if (!std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
        if (x.gcount() == 0) return true;
    }
}

}  // namespace

int main() {
    if (geteuid() != 0) {
        std::puts("bench_fleet: skipped (network namespaces need root)");
        return 0;
    }
    Namespaces namespaces("ffbf");
    const std::string host = namespaces.Add("h");
    const std::string mod = namespaces.Add("m");
    const fs::path dir = fs::temp_directory_path() / ("ff-bench-fleet-" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{dir};
    constexpr size_t kAll = 512 + 12;  // modules 0..511, then 4 that refuse; 8 silent addresses
    if (host.empty() || mod.empty() ||
        Shell("ip -n " + host + " link add h0 type veth peer name m0 netns " + mod) != 0 ||
        Shell("ip -n " + host + " addr add 10.86.0.1/16 dev h0") != 0 ||
        Shell("ip -n " + host + " link set h0 up") != 0 ||
        Shell("ip -n " + mod + " link set m0 up") != 0) {
        std::puts("bench_fleet: FAIL: cannot build the namespace lab");
        return 1;
    }
    {
        std::ofstream batch(dir / "addresses");
        for (size_t i = 0; i < kAll; ++i)
            batch << "addr add " << ModuleAddress(i) << "/16 dev m0\n";
    }
    if (Shell("ip -n " + mod + " -batch " + (dir / "addresses").string()) != 0) {
        std::puts("bench_fleet: FAIL: cannot add the module addresses");
        return 1;
    }
    const fs::path image = dir / "1mib.img";
    const fs::path small = dir / "64kib.img";
    if (!MakeImage(dir, image, 1 << 20) || !MakeImage(dir, small, 64 << 10)) {
        std::puts("bench_fleet: FAIL: cannot pack the images");
        return 1;
    }
    Simulators good, refusing;
    // A module takes its time to write an image into its flash; without
    // that, a simulated upload is all CPU, and 8 at once on a machine of
    // fewer cores could only measure the cores.
    if (!good.Start(mod, 512,
                    {"--bind", ModuleAddress(0), "--password", kPassword, "--store",
                     (dir / "store").string(), "--store-ms", std::to_string(kStoreMs)}) ||
        !refusing.Start(
            mod, 4,
            {"--bind", ModuleAddress(512), "--password", "other", "--mac", "02:54:56:01:00:01"})) {
        std::puts("bench_fleet: FAIL: tavorsim did not start");
        return 1;
    }
    // Everything from here on in the host namespace.
    const int nsFd = open(("/run/netns/" + host).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0) {
        std::puts("bench_fleet: FAIL: cannot enter the host namespace");
        return 1;
    }
    close(nsFd);

    // (a)
    Fleet(image, 0, 1, 1);  // neighbour entries and caches warm
    double one = 1e9;
    for (int i = 0; i < 3; ++i) one = std::min(one, Fleet(image, 0, 1, 1).seconds);
    const size_t fdsBefore = OpenDescriptors();
    const Run a = Fleet(image, 0, 64, 8);
    const long rss64 = PeakRssKb();
    size_t identical = 0;
    for (size_t i = 0; i < 64; ++i)
        identical += SameBytes(dir / "store" / ModuleAddress(i) / "image.bin", image);
    std::printf(
        "64 modules, 1 MiB, J=8: %.2f s; one upload %.3f s; wall / (one x 64/8) = %.2f "
        "(target <= 1.2); %zu ok, %zu failed; %zu of 64 stores identical\n",
        a.seconds, one, a.seconds / (one * 64 / 8), a.summary.ok, a.summary.failed, identical);

    // (b)
    const Run b = Fleet(small, 0, 512, 8);
    const long rss512 = PeakRssKb();
    const size_t fdsAfter = OpenDescriptors();
    std::printf(
        "512 modules, 64 KiB, J=8: %.2f s; %zu ok, %zu failed; peak RSS %ld kB after 64, "
        "%ld kB after 512 (ratio %.2f); descriptors %zu before, %zu after\n",
        b.seconds, b.summary.ok, b.summary.failed, rss64, rss512, double(rss512) / double(rss64),
        fdsBefore, fdsAfter);

    // (c): modules 0..51 good, 512..515 refuse, 516..523 silent (no simulator).
    FleetPlan plan;
    plan.image = image;
    plan.password = kPassword;
    plan.jobs = 8;
    plan.options = {.models = kModels, .uploadTiming = kLongUploadTiming};
    for (size_t i = 0; i < 52; ++i) plan.entries.push_back({ModuleAddress(i), std::nullopt, 0});
    for (size_t i = 512; i < 524; ++i) plan.entries.push_back({ModuleAddress(i), std::nullopt, 0});
    Quiet quiet;
    const auto start = WallClock::now();
    const FleetSummary c = RunFleet(LibraryCalls(), plan, quiet);
    const double mixed = std::chrono::duration<double>(WallClock::now() - start).count();
    const double wait = double(kSearchTiming.timeoutMs) * double(kSearchTiming.retries) / 1000.0;
    std::printf(
        "64 modules, 8 silent, 4 refusing, J=8: %.2f s; %zu ok, %zu failed; wall / (1.3 x "
        "%.2f s + %.0f s wait) = %.2f (target <= 1.0)\n",
        mixed, c.ok, c.failed, a.seconds, wait, mixed / (1.3 * a.seconds + wait));

    const bool ok = a.summary.ok == 64 && identical == 64 && b.summary.ok == 512 && c.ok == 52 &&
                    c.failed == 12 && fdsAfter <= fdsBefore;
    if (!ok) std::puts("bench_fleet: FAIL: a run did not end as expected");
    return ok ? 0 : 1;
}
