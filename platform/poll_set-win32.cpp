/*
 * Windows poll set over WSAPoll: PollWait passes WSAPoll only the entries that have something to
 * watch, and `where` records each one's index so results map back to the caller's entries.
 * SendSome sends once without blocking. A socket not recorded by MarkNonBlocking is switched to
 * non-blocking for that one call and then back.
 */
#include "platform/poll_set.h"

#include "platform/winsock-win32.h"

#include <algorithm>
#include <vector>

namespace ff::net {

int PollWait(std::span<PollEntry> entries, int timeoutMs) {
    std::vector<WSAPOLLFD> p(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        short events = 0;
        if (entries[i].wantRead) events |= POLLRDNORM;
        if (entries[i].wantWrite) events |= POLLWRNORM;
        // WSAPoll refuses the whole call for an entry with nothing to watch or
        // a negative descriptor; such an entry is simply left out.
        p[i] = WSAPOLLFD{entries[i].fd >= 0 && events ? win32::ToSocket(entries[i].fd)
                                                     : INVALID_SOCKET,
                         events, 0};
    }
    std::vector<WSAPOLLFD> watched;
    std::vector<size_t> where;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i].fd == INVALID_SOCKET) continue;
        watched.push_back(p[i]);
        where.push_back(i);
    }
    // Cleared first, so entries left out of the wait report nothing ready.
    for (PollEntry& e : entries) e.readable = e.writable = e.failed = false;
    // With nothing to watch, the call only sleeps out the timeout (forever when negative) and
    // reports a timeout.
    if (watched.empty()) {
        ::Sleep(timeoutMs < 0 ? INFINITE : DWORD(timeoutMs));
        return 0;
    }
    const int r = ::WSAPoll(watched.data(), ULONG(watched.size()), timeoutMs < 0 ? -1 : timeoutMs);
    if (r < 0) return ::WSAGetLastError() == WSAEINTR ? 0 : -1;
    for (size_t k = 0; k < watched.size(); ++k) {
        PollEntry& e = entries[where[k]];
        e.readable = (watched[k].revents & POLLRDNORM) != 0;
        e.writable = (watched[k].revents & POLLWRNORM) != 0;
        e.failed = (watched[k].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
    return r;
}

long SendSome(int fd, std::span<const uint8_t> data) {
    const SOCKET s = win32::ToSocket(fd);
    const bool nonBlocking = win32::IsMarkedNonBlocking(s);
    u_long on = 1;
    if (!nonBlocking) ::ioctlsocket(s, FIONBIO, &on);
    const int n = ::send(s, reinterpret_cast<const char*>(data.data()),
                         int(std::min<size_t>(data.size(), 1u << 30)), 0);
    // Read before the second ioctlsocket, which could overwrite the error.
    const int error = ::WSAGetLastError();
    u_long off = 0;
    if (!nonBlocking) ::ioctlsocket(s, FIONBIO, &off);
    if (n >= 0) return n;
    return error == WSAEWOULDBLOCK ? 0 : -1;
}

}  // namespace ff::net
