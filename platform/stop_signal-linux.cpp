#include "platform/stop_signal.h"

#include <sys/signalfd.h>
#include <unistd.h>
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

}  // namespace ff
