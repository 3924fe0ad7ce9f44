#pragma once
// Thin socket layer: the only place that talks to the BSD socket API.
// Addresses are IPv4 values in network byte order (first octet in the lowest
// byte on this little-endian host, as inet_addr gives them); ports are host order.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/socket.h"

namespace ff::net {

inline constexpr uint32_t kAnyAddress = 0;
inline constexpr uint32_t kBroadcastAddress = 0xFFFFFFFFu;

// inet_addr semantics: text that is not an address gives 0xFFFFFFFF.
uint32_t ParseIpv4(const char* text);
// Dotted form, the four stored bytes in storage order.
std::string FormatIpv4(uint32_t address);
uint32_t LoopbackAddress();  // 127.0.0.1 in network order

// ---- UDP ----
enum class Broadcast { Off, On };
// Shared: SO_REUSEADDR, so that a socket bound to one address and one bound to
// the wildcard address can hold the same port (a peer that takes broadcasts too).
enum class PortSharing { Exclusive, Shared };
// A UDP socket bound to address:port (0 = any), with a receive buffer big
// enough for a burst of replies. Invalid on failure.
Socket OpenUdp(uint32_t bindAddress, uint16_t port, Broadcast broadcast,
               PortSharing sharing = PortSharing::Exclusive);
bool SendTo(SocketHandle fd, uint32_t address, uint16_t port, std::span<const uint8_t> data);
// Sends from a chosen local source address (IP_PKTINFO), for a socket bound to
// the wildcard address that must answer as one particular host.
bool SendToFrom(SocketHandle fd, uint32_t address, uint16_t port, uint32_t source,
                std::span<const uint8_t> data);

enum class RecvStatus { Ok, Empty, TooLarge, Failed };
struct Datagram {
    size_t length = 0;      // bytes copied into the caller's buffer
    size_t fullLength = 0;  // size of the datagram on the wire
    uint32_t from = 0;
    uint16_t fromPort = 0;
    uint32_t localAddress = 0;  // destination address of the datagram (IP_PKTINFO), when enabled
    int interfaceIndex = 0;     // interface it arrived on (IP_PKTINFO), when enabled
};
// Takes one datagram without waiting; at most buffer.size() bytes are copied.
// A datagram larger than maxLength is consumed and reported as TooLarge with
// length 0: whatever it left in the buffer is not part of any result.
RecvStatus ReceiveFrom(SocketHandle fd, std::span<uint8_t> buffer, size_t maxLength, Datagram& out);
// Asks the kernel to report each datagram's destination address.
bool EnablePacketInfo(SocketHandle fd);

// ---- readiness ----
// Index of the first readable descriptor in order, -1 on timeout, -2 on failure.
// timeoutMs < 0 waits without limit. EINTR is retried with the time left.
int WaitReadable(std::span<const SocketHandle> fds, int timeoutMs);
// 1 writable, 0 timeout, -1 failure.
int WaitWritable(SocketHandle fd, int timeoutMs);
// The same, watching `stopFd` too (when >= 0): 2 when it became readable.
int WaitWritable(SocketHandle fd, int timeoutMs, int stopFd);

// ---- TCP ----
Socket OpenTcp();
enum class ConnectStart { Connected, InProgress, Failed };
ConnectStart StartConnect(SocketHandle fd, uint32_t address,
                          uint16_t port);  // fd must be non-blocking
bool ConnectSucceeded(SocketHandle fd);    // after writability: no pending socket error
bool SetNonBlocking(SocketHandle fd, bool on);
// Sends every byte (blocking socket); false when the peer is gone or on failure.
bool SendAll(SocketHandle fd, std::span<const uint8_t> data);
// The same, but gives up (false) once the peer has taken nothing for
// stallTimeoutMs: a peer that stops reading cannot hold the caller forever.
bool SendAll(SocketHandle fd, std::span<const uint8_t> data, int stallTimeoutMs);
// One send without blocking: bytes taken, 0 when the socket is full, -1
// when the peer is gone or the send failed.
long SendNow(SocketHandle fd, std::span<const uint8_t> data);
// One receive: >0 bytes, 0 peer closed, -1 failure.
long Receive(SocketHandle fd, std::span<uint8_t> buffer);
Socket Listen(uint32_t address, uint16_t port, int backlog = 16);
// For a listener another library binds: it may take its port again while
// connections of an earlier run linger, but never share it with a second
// live listener (SO_REUSEADDR only, not SO_REUSEPORT).
bool AllowListenerRebind(SocketHandle fd);
Socket Accept(SocketHandle listenFd, uint32_t* peer = nullptr);
uint16_t LocalPort(SocketHandle fd);

// Text of the last failed call (strerror of errno), for messages.
std::string LastErrorText();

}  // namespace ff::net
