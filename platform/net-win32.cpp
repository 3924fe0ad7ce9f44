#include "platform/net.h"

#include "platform/winsock-win32.h"

#include <mswsock.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/clock.h"

namespace ff::net {

namespace {

using win32::FromSocket;
using win32::ToSocket;

sockaddr_in MakeAddr(uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    return sa;
}

// A burst of 512 module replies of up to 2 KiB each must not be dropped.
constexpr int kUdpReceiveBuffer = 4 << 20;
// The largest UDP payload over IPv4: every datagram fits whole, so its real
// length is known without a truncation flag.
constexpr size_t kMaxUdpPayload = 65507;

bool WouldBlock() { return ::WSAGetLastError() == WSAEWOULDBLOCK; }

// A new socket that child processes do not inherit (a started simulator or
// browser must not hold the module's port).
SOCKET NewSocket(int type, int protocol) {
    if (!win32::StartWinsock()) return INVALID_SOCKET;
    return ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

bool SetMode(SOCKET s, bool nonBlocking) {
    u_long on = nonBlocking ? 1 : 0;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

// Runs one send or receive that must not wait, whatever mode the caller
// gave the socket, and gives that mode back.
template <typename Call>
auto WithoutWaiting(SOCKET s, Call call) {
    const bool nonBlocking = win32::IsMarkedNonBlocking(s);
    if (!nonBlocking) SetMode(s, true);
    const auto result = call();
    const int error = ::WSAGetLastError();
    if (!nonBlocking) SetMode(s, false);
    ::WSASetLastError(error);
    return result;
}

LPFN_WSARECVMSG RecvMsgFunction(SOCKET s) {
    static LPFN_WSARECVMSG function = nullptr;
    if (function) return function;
    GUID id = WSAID_WSARECVMSG;
    LPFN_WSARECVMSG found = nullptr;
    DWORD bytes = 0;
    if (::WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &found, sizeof found,
                   &bytes, nullptr, nullptr) == 0)
        function = found;
    return function;
}

}  // namespace

uint32_t ParseIpv4(const char* text) { return text ? inet_addr(text) : kBroadcastAddress; }

std::string FormatIpv4(uint32_t address) {
    const auto* b = reinterpret_cast<const uint8_t*>(&address);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

uint32_t LoopbackAddress() { return htonl(INADDR_LOOPBACK); }

Socket OpenUdp(uint32_t bindAddress, uint16_t port, Broadcast broadcast, PortSharing sharing) {
    const SOCKET s = NewSocket(SOCK_DGRAM, IPPROTO_UDP);
    Socket fd(FromSocket(s));
    if (!fd.valid()) return {};
    BOOL on = TRUE;
    const char* onValue = reinterpret_cast<const char*>(&on);
    // SO_REUSEADDR lets two sockets share a port as on Linux; without it
    // Windows would refuse the second bind, which is what Exclusive wants.
    if (sharing == PortSharing::Shared && setsockopt(s, SOL_SOCKET, SO_REUSEADDR, onValue, sizeof on) != 0)
        return {};
    if (sharing == PortSharing::Exclusive)
        setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, onValue, sizeof on);  // best effort
    if (broadcast == Broadcast::On && setsockopt(s, SOL_SOCKET, SO_BROADCAST, onValue, sizeof on) != 0)
        return {};
    int size = kUdpReceiveBuffer;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    // A datagram that meets a closed port would otherwise make the next
    // receive on this socket fail with WSAECONNRESET.
    BOOL report = FALSE;
    DWORD bytes = 0;
    ::WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &bytes, nullptr, nullptr);
    sockaddr_in sa = MakeAddr(bindAddress, port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return {};
    return fd;
}

bool SendTo(SocketHandle fd, uint32_t address, uint16_t port, std::span<const uint8_t> data) {
    sockaddr_in sa = MakeAddr(address, port);
    const int n = ::sendto(ToSocket(fd), reinterpret_cast<const char*>(data.data()), int(data.size()),
                           0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return n == static_cast<int>(data.size());
}

bool SendToFrom(SocketHandle fd, uint32_t address, uint16_t port, uint32_t source,
                std::span<const uint8_t> data) {
    sockaddr_in sa = MakeAddr(address, port);
    WSABUF buf{ULONG(data.size()), reinterpret_cast<char*>(const_cast<uint8_t*>(data.data()))};
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))]{};
    WSAMSG msg{};
    msg.name = reinterpret_cast<sockaddr*>(&sa);
    msg.namelen = sizeof sa;
    msg.lpBuffers = &buf;
    msg.dwBufferCount = 1;
    msg.Control = WSABUF{ULONG(sizeof control), control};
    WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = WSA_CMSG_LEN(sizeof(IN_PKTINFO));
    IN_PKTINFO info{};
    info.ipi_addr.s_addr = source;
    std::memcpy(WSA_CMSG_DATA(c), &info, sizeof info);
    DWORD sent = 0;
    if (::WSASendMsg(ToSocket(fd), &msg, 0, &sent, nullptr, nullptr) != 0) return false;
    return sent == data.size();
}

bool EnablePacketInfo(SocketHandle fd) {
    DWORD on = 1;
    return setsockopt(ToSocket(fd), IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0;
}

RecvStatus ReceiveFrom(SocketHandle fd, std::span<uint8_t> buffer, size_t maxLength,
                       Datagram& out) {
    out = Datagram{};
    const SOCKET s = ToSocket(fd);
    const LPFN_WSARECVMSG recvMsg = RecvMsgFunction(s);
    if (!recvMsg) return RecvStatus::Failed;
    // Winsock reports only that a datagram was cut, not how long it was: it
    // is taken whole into scratch space and copied from there.
    thread_local std::vector<uint8_t> scratch(kMaxUdpPayload);
    sockaddr_in sa{};
    WSABUF buf{ULONG(scratch.size()), reinterpret_cast<char*>(scratch.data())};
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))]{};
    WSAMSG msg{};
    msg.name = reinterpret_cast<sockaddr*>(&sa);
    msg.namelen = sizeof sa;
    msg.lpBuffers = &buf;
    msg.dwBufferCount = 1;
    msg.Control = WSABUF{ULONG(sizeof control), control};
    DWORD n = 0;
    const int r = WithoutWaiting(s, [&] { return recvMsg(s, &msg, &n, nullptr, nullptr); });
    if (r != 0) {
        const int error = ::WSAGetLastError();
        if (error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAECONNRESET)
            return RecvStatus::Empty;
        return RecvStatus::Failed;
    }
    out.from = sa.sin_addr.s_addr;
    out.fromPort = ntohs(sa.sin_port);
    out.fullLength = n;
    if (msg.Control.len > 0) {
        for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&msg); c; c = WSA_CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                IN_PKTINFO info{};
                std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
                out.localAddress = info.ipi_addr.s_addr;
                out.interfaceIndex = int(info.ipi_ifindex);
            }
        }
    }
    if (out.fullLength > maxLength) return RecvStatus::TooLarge;
    out.length = std::min(out.fullLength, buffer.size());
    std::copy_n(scratch.begin(), out.length, buffer.begin());
    return RecvStatus::Ok;
}

int WaitReadable(std::span<const SocketHandle> fds, int timeoutMs) {
    std::vector<WSAPOLLFD> p(fds.size());
    for (size_t i = 0; i < fds.size(); ++i) p[i] = WSAPOLLFD{ToSocket(fds[i]), POLLRDNORM, 0};
    const int r = ::WSAPoll(p.data(), ULONG(p.size()), timeoutMs < 0 ? -1 : timeoutMs);
    if (r < 0) return -2;
    if (r == 0) return -1;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i].revents & (POLLRDNORM | POLLERR | POLLHUP)) return static_cast<int>(i);
        if (p[i].revents & POLLNVAL) return -2;
    }
    return -1;
}

int WaitWritable(SocketHandle fd, int timeoutMs) { return WaitWritable(fd, timeoutMs, -1); }

// select() rather than WSAPoll: a connection the peer refuses shows in the
// exception set, where WSAPoll of Windows 10 before version 2004 reports
// nothing and the wait would last until its timeout.
int WaitWritable(SocketHandle fd, int timeoutMs, int stopFd) {
    const SOCKET s = ToSocket(fd), stop = ToSocket(stopFd);
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    if (stopFd >= 0) FD_SET(stop, &readable);
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int r = ::select(0, &readable, &writable, &failed, timeoutMs < 0 ? nullptr : &limit);
    if (r == SOCKET_ERROR) return -1;
    if (r == 0) return 0;
    if (stopFd >= 0 && FD_ISSET(stop, &readable)) return 2;
    return 1;  // writable, or a failed connect that ConnectSucceeded will report
}

Socket OpenTcp() { return Socket(FromSocket(NewSocket(SOCK_STREAM, IPPROTO_TCP))); }

bool SetNonBlocking(SocketHandle fd, bool on) {
    const SOCKET s = ToSocket(fd);
    if (!SetMode(s, on)) return false;
    win32::MarkNonBlocking(s, on);
    return true;
}

ConnectStart StartConnect(SocketHandle fd, uint32_t address, uint16_t port) {
    sockaddr_in sa = MakeAddr(address, port);
    if (::connect(ToSocket(fd), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
        return ConnectStart::Connected;
    if (WouldBlock() || ::WSAGetLastError() == WSAEINPROGRESS) return ConnectStart::InProgress;
    return ConnectStart::Failed;
}

bool ConnectSucceeded(SocketHandle fd) {
    int err = 0;
    int len = sizeof err;
    return getsockopt(ToSocket(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) ==
               0 &&
           err == 0;
}

bool SendAll(SocketHandle fd, std::span<const uint8_t> data) {
    const SOCKET s = ToSocket(fd);
    size_t done = 0;
    while (done < data.size()) {
        const int chunk = int(std::min<size_t>(data.size() - done, 1u << 30));
        const int n = ::send(s, reinterpret_cast<const char*>(data.data() + done), chunk, 0);
        if (n < 0) {
            // A socket the caller made non-blocking is waited for here.
            if (WouldBlock() && WaitWritable(fd, -1) == 1) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool SendAll(SocketHandle fd, std::span<const uint8_t> data, int stallTimeoutMs) {
    size_t done = 0;
    while (done < data.size()) {
        const long n = SendNow(fd, data.subspan(done));
        if (n < 0) return false;
        if (n == 0) {
            if (WaitWritable(fd, stallTimeoutMs) != 1) return false;
            continue;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

long SendNow(SocketHandle fd, std::span<const uint8_t> data) {
    const SOCKET s = ToSocket(fd);
    const int chunk = int(std::min<size_t>(data.size(), 1u << 30));
    const int n = WithoutWaiting(
        s, [&] { return ::send(s, reinterpret_cast<const char*>(data.data()), chunk, 0); });
    if (n >= 0) return n;
    return WouldBlock() ? 0 : -1;
}

long Receive(SocketHandle fd, std::span<uint8_t> buffer) {
    const SOCKET s = ToSocket(fd);
    const int chunk = int(std::min<size_t>(buffer.size(), 1u << 30));
    for (;;) {
        const int n = ::recv(s, reinterpret_cast<char*>(buffer.data()), chunk, 0);
        if (n >= 0) return n;
        // Blocking as on Linux: a socket the caller made non-blocking is
        // waited for, so the call means the same whatever the mode.
        if (!WouldBlock()) return -1;
        const SocketHandle one[] = {fd};
        if (WaitReadable(one, -1) < 0) return -1;
    }
}

Socket Listen(uint32_t address, uint16_t port, int backlog) {
    const SOCKET s = NewSocket(SOCK_STREAM, IPPROTO_TCP);
    Socket fd(FromSocket(s));
    if (!fd.valid()) return {};
    // On Windows SO_REUSEADDR would let a second live listener take the
    // port; exclusive use is what Linux gives by default, and a port held
    // only by connections of an earlier run is free here anyway.
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in sa = MakeAddr(address, port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return {};
    if (::listen(s, backlog) != 0) return {};
    return fd;
}

bool AllowListenerRebind(SocketHandle fd) {
    // See Listen: on Windows the rebind needs nothing, and SO_REUSEADDR
    // would allow more than is wanted.
    BOOL on = TRUE;
    return setsockopt(ToSocket(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                      reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

Socket Accept(SocketHandle listenFd, uint32_t* peer) {
    sockaddr_in sa{};
    int len = sizeof sa;
    const SOCKET s = ::accept(ToSocket(listenFd), reinterpret_cast<sockaddr*>(&sa), &len);
    if (s == INVALID_SOCKET) return {};
    // An accepted socket takes the listener's mode on Windows; on Linux it
    // starts blocking, and the callers expect that.
    SetMode(s, false);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    if (peer) *peer = sa.sin_addr.s_addr;
    return Socket(FromSocket(s));
}

uint16_t LocalPort(SocketHandle fd) {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (getsockname(ToSocket(fd), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

std::string LastErrorText() { return win32::ErrorText(unsigned(::WSAGetLastError())); }

}  // namespace ff::net
