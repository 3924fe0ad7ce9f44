#include "platform/socket.h"

#include <mutex>
#include <set>

#include "platform/winsock-win32.h"

namespace ff::win32 {

namespace {

std::mutex gModeLock;
std::set<SOCKET>& NonBlocking() {
    static std::set<SOCKET> sockets;
    return sockets;
}

}  // namespace

bool StartWinsock() {
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

void MarkNonBlocking(SOCKET s, bool on) {
    const std::lock_guard<std::mutex> hold(gModeLock);
    if (on)
        NonBlocking().insert(s);
    else
        NonBlocking().erase(s);
}

bool IsMarkedNonBlocking(SOCKET s) {
    const std::lock_guard<std::mutex> hold(gModeLock);
    return NonBlocking().count(s) != 0;
}

}  // namespace ff::win32

namespace ff::net {

void Socket::reset(SocketHandle handle) noexcept {
    if (handle_ != kNoSocket && handle_ != handle) {
        const SOCKET s = win32::ToSocket(handle_);
        // The value may come back for a new socket at once: it must not
        // inherit this one's mode.
        win32::MarkNonBlocking(s, false);
        ::closesocket(s);
    }
    handle_ = handle;
}

}  // namespace ff::net
