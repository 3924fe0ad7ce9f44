// Unit and dialog tests run in a network namespace of their own that holds
// only the loopback interface. The library opens one socket per host address
// and a simulator answers the address a request came from; in the test's own
// namespace that address can only be 127.0.0.1, so nothing a test sends or
// provokes is ever addressed to a real interface.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool WriteFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool BringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    return ok;
}

// Root enters a new network namespace directly; anyone else through a user
// namespace of their own, where they are root.
bool EnterPrivateNetwork() {
    if (::unshare(CLONE_NEWNET) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
        WriteFile("/proc/self/setgroups", "deny");
        if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    return BringLoopbackUp();
}

// Before main, so before any thread: a namespace change applies to the
// calling thread and is inherited only by what it starts afterwards.
const bool gPrivateNetwork = [] {
    const bool ok = EnterPrivateNetwork();
    if (!ok)
        std::fprintf(stderr,
                     "note: no private network namespace (%s); tests use this host's namespace\n",
                     std::strerror(errno));
    return ok;
}();

}  // namespace
