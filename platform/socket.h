#pragma once
// A socket's own handle type. On Linux sockets are descriptors; a Windows
// SOCKET is a kernel handle, named and closed differently, so nothing above
// the platform layer holds a socket as a file descriptor. Both fit an int:
// Windows keeps only the low 32 bits of a handle significant, so one list
// can hold sockets and the stop descriptor for a wait on either system.
#include <utility>

namespace ff::net {

using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;

// Owns one socket and closes it on destruction.
class Socket {
public:
    Socket() = default;
    explicit Socket(SocketHandle handle) noexcept : handle_(handle) {}
    Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, kNoSocket)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, kNoSocket));
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { reset(); }

    SocketHandle get() const noexcept { return handle_; }
    bool valid() const noexcept { return handle_ != kNoSocket; }
    SocketHandle release() noexcept { return std::exchange(handle_, kNoSocket); }
    void reset(SocketHandle handle = kNoSocket) noexcept;

private:
    SocketHandle handle_ = kNoSocket;
};

}  // namespace ff::net
