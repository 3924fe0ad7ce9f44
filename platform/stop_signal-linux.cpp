#include "platform/stop_signal.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace ff {

UniqueFd OpenStopSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return {};
    return UniqueFd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
}

int TakeStopSignal(int fd) {
    signalfd_siginfo info{};
    ssize_t n = ::read(fd, &info, sizeof info);
    return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

namespace {

// Written by the handler, so both must be lock-free and set up before it runs.
std::atomic<int> gStopSignal{0};
std::atomic<int> gStopRead{-1};
std::atomic<int> gStopWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnStopSignal(int signo) {
    int expected = 0;
    if (!gStopSignal.compare_exchange_strong(expected, signo)) return;
    const int saved = errno;
    // The byte is never read: the pipe stays readable, so no wait after the
    // stop can start to sleep.
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gStopWrite.load(), &byte, 1);
    errno = saved;
}

}  // namespace

bool InstallStopHandlers() {
    if (gStopRead.load() >= 0) return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    gStopWrite.store(fds[1]);
    gStopRead.store(fds[0]);
    struct sigaction sa {};
    sa.sa_handler = &OnStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : kStopSignals) sigaddset(&sa.sa_mask, s);
    // No SA_RESTART: a blocking call returns EINTR and its loop looks at the
    // descriptor at once instead of after its timeout.
    sa.sa_flags = 0;
    bool ok = true;
    for (int s : kStopSignals) ok = ::sigaction(s, &sa, nullptr) == 0 && ok;
    return ok;
}

void LeaveStopSignalsToRunThread() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kStopSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ReleaseStopHandlers() {
    for (int s : kStopSignals) ::signal(s, SIG_DFL);
}

int StopDescriptor() { return gStopRead.load(); }

int StopSignalNumber() { return gStopSignal.load(); }

}  // namespace ff
