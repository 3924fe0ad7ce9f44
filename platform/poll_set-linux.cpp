/*
 * Linux poll set: PollWait turns each entry's wants into a pollfd, makes one poll call and copies
 * the reported events back, and SendSome makes one send that never blocks.
 */
#include "platform/poll_set.h"

#include <poll.h>
#include <sys/socket.h>
#include <cerrno>
#include <vector>

namespace ff::net {

int PollWait(std::span<PollEntry> entries, int timeoutMs) {
    std::vector<pollfd> p(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        short events = 0;
        if (entries[i].wantRead) events |= POLLIN;
        if (entries[i].wantWrite) events |= POLLOUT;
        p[i] = pollfd{entries[i].fd, events, 0};
    }
    int r = ::poll(p.data(), p.size(), timeoutMs);
    // EINTR returns 0, like a timeout, so the caller re-checks its state; the entries then keep
    // their earlier results.
    if (r < 0) return errno == EINTR ? 0 : -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].readable = (p[i].revents & POLLIN) != 0;
        entries[i].writable = (p[i].revents & POLLOUT) != 0;
        entries[i].failed = (p[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
    return r;
}

long SendSome(int fd, std::span<const uint8_t> data) {
    for (;;) {
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE, and MSG_DONTWAIT makes this one
        // call non-blocking whatever the socket's mode.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

}  // namespace ff::net
