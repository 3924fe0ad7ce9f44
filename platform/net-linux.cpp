/*
 * Linux IPv4 socket layer over the POSIX calls: UDP sockets that can report and choose the local
 * address per datagram through IP_PKTINFO, TCP connect, listen, accept and send helpers, and
 * poll-based waits. Addresses travel in network byte order, ports in host order, and MakeAddr
 * builds every sockaddr_in. Interrupted calls are retried, and timed waits subtract the time
 * already spent. A non-blocking connect runs StartConnect, then WaitWritable, then
 * ConnectSucceeded.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/clock.h"

namespace ff::net {

namespace {

sockaddr_in MakeAddr(uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    return sa;
}

// A burst of 512 module replies of up to 2 KiB each must not be dropped.
constexpr int kUdpReceiveBuffer = 4 << 20;

}  // namespace

// inet_addr returns INADDR_NONE, all ones, for malformed text; a null pointer gives
// kBroadcastAddress.
uint32_t ParseIpv4(const char* text) { return text ? inet_addr(text) : kBroadcastAddress; }

// Reads the bytes in memory order, which for a network-order address is dotted order: 0x0100007F
// on a little-endian host is stored as 7F 00 00 01 and prints 127.0.0.1.
std::string FormatIpv4(uint32_t address) {
    const auto* b = reinterpret_cast<const uint8_t*>(&address);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

uint32_t LoopbackAddress() { return htonl(INADDR_LOOPBACK); }

Socket OpenUdp(uint32_t bindAddress, uint16_t port, Broadcast broadcast, PortSharing sharing) {
    Socket fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return {};
    int on = 1;
    if (sharing == PortSharing::Shared &&
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return {};
    if (broadcast == Broadcast::On &&
        setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        return {};
    // SO_RCVBUF is capped by the kernel's limit, so SO_RCVBUFFORCE is tried after it; without the
    // privilege it fails and the capped size stays.
    int size = kUdpReceiveBuffer;
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);  // best effort
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size,
               sizeof size);  // root may exceed rmem_max
    sockaddr_in sa = MakeAddr(bindAddress, port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return {};
    return fd;
}

bool SendTo(SocketHandle fd, uint32_t address, uint16_t port, std::span<const uint8_t> data) {
    sockaddr_in sa = MakeAddr(address, port);
    ssize_t n = ::sendto(fd, data.data(), data.size(), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return n == static_cast<ssize_t>(data.size());
}

// Lets the caller pick the local source address per datagram, for instance the localAddress a
// ReceiveFrom reported, by passing it as ipi_spec_dst in an IP_PKTINFO control message.
bool SendToFrom(SocketHandle fd, uint32_t address, uint16_t port, uint32_t source,
                std::span<const uint8_t> data) {
    sockaddr_in sa = MakeAddr(address, port);
    iovec iov{const_cast<uint8_t*>(data.data()), data.size()};
    // Sized by CMSG_SPACE for exactly one in_pktinfo and aligned for cmsghdr, so CMSG_FIRSTHDR
    // returns a header with room for it.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))]{};
    msghdr msg{};
    msg.msg_name = &sa;
    msg.msg_namelen = sizeof sa;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = source;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(data.size());
}

// Needed before ReceiveFrom can fill localAddress and interfaceIndex; without it no IP_PKTINFO
// message arrives and both keep their Datagram defaults.
bool EnablePacketInfo(SocketHandle fd) {
    int on = 1;
    return setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0;
}

RecvStatus ReceiveFrom(SocketHandle fd, std::span<uint8_t> buffer, size_t maxLength,
                       Datagram& out) {
    out = Datagram{};
    // With MSG_TRUNC the kernel reports the datagram's real length while it
    // copies only what fits, so an oversized one is recognised and consumed
    // without a scratch copy.
    sockaddr_in sa{};
    iovec iov{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))]{};
    msghdr msg{};
    msg.msg_name = &sa;
    msg.msg_namelen = sizeof sa;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_DONTWAIT makes this a check that never blocks, whatever mode the socket is in.
    ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
        // An interrupted call counts as Empty here rather than being retried.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return RecvStatus::Empty;
        return RecvStatus::Failed;
    }
    out.from = sa.sin_addr.s_addr;
    out.fromPort = ntohs(sa.sin_port);
    out.fullLength = static_cast<size_t>(n);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            out.localAddress = info.ipi_addr.s_addr;
            out.interfaceIndex = info.ipi_ifindex;
        }
    }
    // Decided on the real length: with maxLength 1500, a 1600-byte datagram is TooLarge and
    // already consumed; with a 2048-byte buffer and a larger maxLength, a 3000-byte one returns Ok
    // with length 2048 and fullLength 3000.
    if (out.fullLength > maxLength) return RecvStatus::TooLarge;
    out.length = std::min(out.fullLength, buffer.size());
    return RecvStatus::Ok;
}

// Returns the index of the first socket with data, an error or a hangup, -1 on timeout, -2 on a
// poll failure or an invalid descriptor; a negative timeout waits without limit.
int WaitReadable(std::span<const SocketHandle> fds, int timeoutMs) {
    std::vector<pollfd> p(fds.size());
    for (size_t i = 0; i < fds.size(); ++i) p[i] = pollfd{fds[i], POLLIN, 0};
    const uint32_t start = TickMs();
    int left = timeoutMs;
    for (;;) {
        int r = ::poll(p.data(), p.size(), left);
        if (r < 0) {
            if (errno != EINTR) return -2;
            // After EINTR the remaining time is recomputed from the start: with 1000 ms allowed
            // and 400 ms spent, poll resumes with 600.
            if (timeoutMs >= 0) {
                uint32_t spent = ElapsedMs(start, TickMs());
                if (spent >= static_cast<uint32_t>(timeoutMs)) return -1;
                left = timeoutMs - static_cast<int>(spent);
            }
            continue;
        }
        if (r == 0) return -1;
        for (size_t i = 0; i < p.size(); ++i) {
            // Checked in order, so the lowest ready index wins; POLLERR and POLLHUP count as
            // readable so the following receive reports the error.
            if (p[i].revents & (POLLIN | POLLERR | POLLHUP)) return static_cast<int>(i);
            if (p[i].revents & POLLNVAL) return -2;
        }
        return -1;
    }
}

int WaitWritable(SocketHandle fd, int timeoutMs) { return WaitWritable(fd, timeoutMs, -1); }

// Returns 1 when writable or failed, 2 when stopFd became readable, 0 on timeout, -1 on failure;
// the stop descriptor is checked first, so it wins when both are ready.
int WaitWritable(SocketHandle fd, int timeoutMs, int stopFd) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
    const nfds_t count = stopFd >= 0 ? 2 : 1;
    const uint32_t start = TickMs();
    int left = timeoutMs;
    for (;;) {
        int r = ::poll(p, count, left);
        if (r < 0) {
            if (errno != EINTR) return -1;
            uint32_t spent = ElapsedMs(start, TickMs());
            if (timeoutMs >= 0 && spent >= static_cast<uint32_t>(timeoutMs)) return 0;
            if (timeoutMs >= 0) left = timeoutMs - static_cast<int>(spent);
            continue;
        }
        if (r == 0) return 0;
        if (count == 2 && p[1].revents != 0) return 2;
        if (p[0].revents & POLLNVAL) return -1;
        return 1;  // writable, or an error that ConnectSucceeded will report
    }
}

Socket OpenTcp() { return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

bool SetNonBlocking(SocketHandle fd, bool on) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

ConnectStart StartConnect(SocketHandle fd, uint32_t address, uint16_t port) {
    sockaddr_in sa = MakeAddr(address, port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
        return ConnectStart::Connected;
    // An interrupted connect carries on in the background, so EINTR is treated as in progress and
    // its outcome shows through the wait and ConnectSucceeded.
    if (errno == EINPROGRESS || errno == EINTR) return ConnectStart::InProgress;
    return ConnectStart::Failed;
}

bool ConnectSucceeded(SocketHandle fd) {
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the connect's pending error, and reading it also clears it.
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

// Partial sends resume at the offset; on a non-blocking socket EAGAIN ends it with false, and
// MSG_NOSIGNAL makes a closed peer an EPIPE failure instead of SIGPIPE.
bool SendAll(SocketHandle fd, std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Each stall may wait up to stallTimeoutMs, so the limit applies per stall, not to the whole send.
bool SendAll(SocketHandle fd, std::span<const uint8_t> data, int stallTimeoutMs) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (WaitWritable(fd, stallTimeoutMs) != 1) return false;
            continue;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Returns the bytes taken, possibly fewer than given, 0 when the send buffer is full or data is
// empty, and -1 on any other error.
long SendNow(SocketHandle fd, std::span<const uint8_t> data) {
    for (;;) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

long Receive(SocketHandle fd, std::span<uint8_t> buffer) {
    for (;;) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : static_cast<long>(n);
    }
}

Socket Listen(uint32_t address, uint16_t port, int backlog) {
    Socket fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return {};
    int on = 1;
    // Its failure is ignored; bind then decides whether the port can be had.
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa = MakeAddr(address, port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return {};
    if (::listen(fd.get(), backlog) != 0) return {};
    return fd;
}

bool AllowListenerRebind(SocketHandle fd) {
    int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

Socket Accept(SocketHandle listenFd, uint32_t* peer) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    for (;;) {
        // accept4 sets close-on-exec together with the accept, so no child started meanwhile
        // inherits the connection.
        int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR) continue;
        if (fd >= 0 && peer) *peer = sa.sin_addr.s_addr;
        return Socket(fd);
    }
}

uint16_t LocalPort(SocketHandle fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

// Reads errno, so it must come before any other call can overwrite it.
std::string LastErrorText() { return std::strerror(errno); }

}  // namespace ff::net
