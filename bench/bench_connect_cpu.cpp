// Client CPU time while a connect to a silent address runs into its timeout.
// The silent address is a loopback listener whose accept queue is full and
// which never accepts: the kernel drops every further SYN, so the connect
// stays pending for the whole budget, as with a module that is switched off.
// A connect loop that polls without sleeping would use one whole core here.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "devlib/result.h"
#include "devlib/tcp_exchange.h"
#include "platform/net.h"
#include "platform/unique_fd.h"

namespace {

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Silent {
    ff::net::Socket listener;
    std::vector<ff::net::Socket> fillers;
    uint16_t port = 0;
};

bool MakeSilent(Silent& s) {
    s.listener = ff::net::Socket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(s.listener.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
    if (listen(s.listener.get(), 0) != 0) return false;
    getsockname(s.listener.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    s.port = ntohs(sa.sin_port);
    for (int i = 0; i < 16; ++i) {
        ff::net::Socket c(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        connect(c.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        pollfd p{c.get(), POLLOUT, 0};
        const bool completed = poll(&p, 1, 200) > 0;
        s.fillers.push_back(std::move(c));
        if (!completed) return true;  // the queue is full: SYNs are dropped from here on
    }
    return false;
}

}  // namespace

int main() {
    Silent silent;
    if (!MakeSilent(silent)) {
        std::printf("could not build a silent loopback address\n");
        return 1;
    }
    const RequestTiming timing{500, 6};  // 3 s budget
    ff::net::Socket fd;
    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const ff::devlib::Result r =
        ff::devlib::TcpConnect(ff::net::LoopbackAddress(), fd, timing, silent.port);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = CpuSeconds() - cpu0;
    std::printf("connect to silent address: result %s (expect Timeout), budget %d ms x %d\n",
                std::string(ff::devlib::ResultName(r)).c_str(), timing.timeoutMs, timing.retries);
    std::printf("wall %.3f s, client CPU %.4f s, CPU/wall %.4f\n", wall, cpu,
                wall > 0 ? cpu / wall : 0.0);

    // Baseline in the same run, kept short: the same pending connect asked
    // about with zero-wait polls and no sleep, for a quarter of a second.
    ff::net::Socket spin = ff::net::OpenTcp();
    ff::net::SetNonBlocking(spin.get(), true);
    ff::net::StartConnect(spin.get(), ff::net::LoopbackAddress(), silent.port);
    const double spinCpu0 = CpuSeconds();
    const auto spin0 = std::chrono::steady_clock::now();
    double spinWall = 0;
    while ((spinWall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - spin0).count()) <
           0.25)
        if (ff::net::WaitWritable(spin.get(), 0) != 0) break;
    const double spinCpu = CpuSeconds() - spinCpu0;
    std::printf("baseline spin loop: wall %.3f s, CPU %.4f s, CPU/wall %.3f; ratio to it %.4f\n",
                spinWall, spinCpu, spinWall > 0 ? spinCpu / spinWall : 0.0,
                spinCpu > 0 && wall > 0 ? (cpu / wall) / (spinCpu / spinWall) : 0.0);
    return r == ff::devlib::Result::Timeout ? 0 : 1;
}
