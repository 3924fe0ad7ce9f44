// Discovery against the simulator.
//  (a) A search addressed to a present module on 127.0.0.1 ends with its
//      first answer: wall time should be one round trip (target < 20 ms),
//      never a round of waiting.
//  (b) A broadcast search against one simulator emulating 512 modules, in
//      network namespaces this program makes and removes: all 512 found in
//      one kst_EnumSearch, which ends at the 512th; wall time against the
//      least a search that runs out its rounds takes (rounds x wait), and the
//      client's CPU time against the wall time (target < 2 %). A second
//      search with 511 modules runs all its rounds: there the ratio shows the
//      rounds cost nothing on top, and the CPU share that waiting is idle.
// Namespaces need root; without it (a) runs on the loopback of this
// namespace through a loopback-only socket set and (b) is skipped. No
// datagram ever leaves 127.0.0.0/8 or the namespaces made here.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devlib/kst.h"
#include "devlib/search.h"
#include "devlib/udp_transport.h"
#include "bench/bench_netns.h"
#include "platform/net.h"

using WallClock = std::chrono::steady_clock;

namespace {

using ff::bench::Namespaces;
using ff::bench::Shell;

// tavorsim started inside a namespace (or here, for an empty one); ready
// once it has printed its listening line.
class Simulator {
public:
    bool Start(const std::string& ns, std::vector<std::string> args) {
        const char* build = std::getenv("FF_BUILD_DIR");
        args.insert(args.begin(), std::string(build ? build : "build") + "/tavorsim");
        if (!ns.empty()) args.insert(args.begin(), {"ip", "netns", "exec", ns});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line_ += c;
        close(fds[0]);
        return line_.rfind("listening ", 0) == 0;
    }
    ~Simulator() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // listening udp=ADDR:PORT tcp=ADDR:PORT modules=N
    uint16_t UdpPort() const {
        const auto at = line_.find("udp=");
        const auto colon = at == std::string::npos ? at : line_.find(':', at);
        return colon == std::string::npos
                   ? 0
                   : static_cast<uint16_t>(std::atoi(line_.c_str() + colon + 1));
    }

private:
    pid_t pid_ = -1;
    std::string line_;
};

// Runs fn on a thread that has entered ns; false when it could not.
template <typename Fn>
bool InNamespace(const std::string& ns, Fn&& fn) {
    bool entered = false;
    std::thread worker([&] {
        const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        if (entered) fn();
    });
    worker.join();
    return entered;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

constexpr size_t kMaxModules = 512;  // a search ends when it holds this many

size_t gFound = 0;
int32_t Count(const DeviceRecord* r) {
    if (r) ++gFound;
    return 1;
}

struct Sample {
    int32_t result = 0;
    size_t found = 0;
    double wall = 0;  // seconds
    double cpu = 0;   // seconds of the searching thread
};

Sample TimedSearch(uint32_t ip) {
    Sample s;
    gFound = 0;
    const double cpu = ThreadCpuSeconds();
    const auto start = WallClock::now();
    s.result = kst_EnumSearch(ip, &Count);
    s.wall = std::chrono::duration<double>(WallClock::now() - start).count();
    s.cpu = ThreadCpuSeconds() - cpu;
    s.found = gFound;
    return s;
}

void PrintAddressed(const char* how, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf(
        "addressed search (%s): best %.3f ms, median %.3f ms, worst %.3f ms over %zu (target < 20 "
        "ms)\n",
        how, ms.front(), ms[ms.size() / 2], ms.back(), ms.size());
}

constexpr int kAddressedRuns = 101;

// (a) as a caller does it: kst_EnumSearch in a namespace whose only
// interface is the loopback, so the host side binds 127.0.0.1 too.
bool AddressedInNamespace(Namespaces& spaces) {
    const std::string ns = spaces.Add("lo");
    Simulator sim;
    if (ns.empty() || !sim.Start(ns, {"--bind", "127.0.0.1", "--no-broadcast"})) {
        std::printf("addressed search: FAILED to start the simulator in a namespace\n");
        return false;
    }
    std::vector<double> ms;
    bool ok = true;
    InNamespace(ns, [&] {
        kst_SetSearchTiming(1000, 4);
        for (int i = 0; i < kAddressedRuns && ok; ++i) {
            const Sample s = TimedSearch(ff::net::LoopbackAddress());
            ok = s.result == KST_OK && s.found == 1;
            ms.push_back(s.wall * 1e3);
        }
    });
    if (!ok || ms.empty()) {
        std::printf("addressed search: FAILED (no answer)\n");
        return false;
    }
    PrintAddressed("kst_EnumSearch, 127.0.0.1", ms);
    return true;
}

// (a) without root: the same search loop over a socket set bound to the
// loopback only, to a simulator on a port of the kernel's choice.
bool AddressedOnLoopback() {
    Simulator sim;
    if (!sim.Start(
            "", {"--bind", "127.0.0.1", "--udp-port", "0", "--tcp-port", "0", "--no-broadcast"}) ||
        sim.UdpPort() == 0) {
        std::printf("addressed search: FAILED to start the simulator\n");
        return false;
    }
    using namespace ff::devlib;
    std::vector<double> ms;
    for (int i = 0; i < kAddressedRuns; ++i) {
        const auto start = WallClock::now();
        SocketSet set;
        const std::array<uint32_t, 1> loopback = {ff::net::LoopbackAddress()};
        if (OpenSocketSetOn(set, loopback) != Result::Ok) return false;
        SocketSetTransport transport(set);
        size_t found = 0;
        const SearchParams params{ff::net::LoopbackAddress(), sim.UdpPort(),
                                  RequestTiming{1000, 4}};
        const Result r = RunSearch(transport, SteadyClock(), params, [&](const DeviceRecord* d) {
            if (d) ++found;
            return 1;
        });
        if (r != Result::Ok || found != 1) {
            std::printf("addressed search: FAILED (no answer)\n");
            return false;
        }
        ms.push_back(std::chrono::duration<double>(WallClock::now() - start).count() * 1e3);
    }
    PrintAddressed("search loop on a loopback socket set, not root", ms);
    return true;
}

// (b): host and module namespaces joined by a veth pair; the simulator
// answers for `modules` modules behind 10.90.0.2.
bool Broadcast(Namespaces& spaces, int modules, int waitMs, int rounds, int runs) {
    const std::string tag = std::to_string(modules);
    const std::string host = spaces.Add("h" + tag);
    const std::string module = spaces.Add("m" + tag);
    if (host.empty() || module.empty() ||
        Shell("ip -n " + host + " link add h0 type veth peer name m0 netns " + module) != 0 ||
        Shell("ip -n " + host + " addr add 10.90.0.1/24 dev h0") != 0 ||
        Shell("ip -n " + module + " addr add 10.90.0.2/24 dev m0") != 0 ||
        Shell("ip -n " + host + " link set h0 up") != 0 ||
        Shell("ip -n " + module + " link set m0 up") != 0) {
        std::printf("broadcast %d modules: FAILED to build the namespaces\n", modules);
        return false;
    }
    Simulator sim;
    if (!sim.Start(module, {"--bind", "10.90.0.2", "--modules", tag})) {
        std::printf("broadcast %d modules: FAILED to start the simulator\n", modules);
        return false;
    }
    std::vector<Sample> samples;
    InNamespace(host, [&] {
        kst_SetSearchTiming(waitMs, rounds);
        for (int i = 0; i < runs; ++i) samples.push_back(TimedSearch(ff::net::kBroadcastAddress));
    });
    if (samples.empty()) {
        std::printf("broadcast %d modules: FAILED to enter the namespace\n", modules);
        return false;
    }
    std::sort(samples.begin(), samples.end(),
              [](const Sample& a, const Sample& b) { return a.wall < b.wall; });
    const Sample& s = samples[samples.size() / 2];
    const double minimum = rounds * waitMs / 1e3;
    if (s.found == kMaxModules) {
        // Ended at the last module it can hold: nothing was waited for, so
        // the CPU time is the work per reply.
        std::printf(
            "broadcast %d modules: found %zu in %.2f ms (median of %d), wall / (%d rounds x %d ms) "
            "= %.5f; "
            "client CPU %.2f ms, %.2f us per module\n",
            modules, s.found, s.wall * 1e3, runs, rounds, waitMs, s.wall / minimum, s.cpu * 1e3,
            s.cpu * 1e6 / double(s.found));
    } else {
        std::printf(
            "broadcast %d modules: found %zu in %.1f ms, all rounds run: wall / (%d rounds x %d "
            "ms) = %.3f; "
            "client CPU %.2f ms = %.3f %% of wall (target < 2 %%)\n",
            modules, s.found, s.wall * 1e3, rounds, waitMs, s.wall / minimum, s.cpu * 1e3,
            100 * s.cpu / s.wall);
    }
    const bool allFound = std::all_of(samples.begin(), samples.end(), [&](const Sample& x) {
        return x.result == KST_OK && x.found == static_cast<size_t>(modules);
    });
    if (!allFound)
        std::printf("broadcast %d modules: FAILED, not every search found every module\n", modules);
    return allFound;
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    int status = 0;
    if (geteuid() != 0) {
        if (!AddressedOnLoopback()) status = 1;
        std::printf("broadcast 512 modules: skipped (network namespaces need root)\n");
        return status;
    }
    Namespaces spaces("ffb");
    if (!AddressedInNamespace(spaces)) status = 1;
    // Ends at the 512th module, long before its rounds would.
    if (!Broadcast(spaces, 512, 4000, 4, 5)) status = 1;
    // Runs out its rounds: 1 with news, 3 without.
    if (!Broadcast(spaces, 511, 500, 4, 1)) status = 1;
    return status;
}
