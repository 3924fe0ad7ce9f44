#pragma once
// UDP side shared by the search and the command set: the group of sockets
// through which the host talks to modules, and the wait for a matching reply.
// The waiting loop runs on a transport and a clock it is handed, so a test
// can drive it with fakes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "devlib/kst.h"
#include "devlib/result.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace ff::devlib {

inline constexpr uint16_t kModulePort = 4800;
inline constexpr size_t kMaxSocketSet = 16;

struct UdpSocket {
    net::Socket fd;
    uint32_t localAddress = 0;  // bound address, 0 when unbound
};

// Up to 16 UDP sockets, each bound to port 0 with broadcasting on. Closes
// its sockets when it goes out of scope.
struct SocketSet {
    std::vector<UdpSocket> sockets;
};

enum class Binding { PerInterface, Single };

// PerInterface: one socket bound to each address of the local address list;
// Single: one unbound socket. Ok, or SocketFail when no socket could be opened.
Result OpenSocketSet(SocketSet& set, Binding binding);
// One socket bound to each given address (0: unbound). For callers that
// choose their interfaces themselves, e.g. a loopback-only set.
Result OpenSocketSetOn(SocketSet& set, std::span<const uint32_t> localAddresses);
void CloseSocketSet(SocketSet& set);

// Ok when at least one socket sent the datagram, SocketFail when none did.
Result SendToAll(const SocketSet& set, uint32_t address, uint16_t port,
                 std::span<const uint8_t> datagram);

struct Arrival {
    size_t length = 0;          // bytes copied into the buffer; 0: nothing taken
    uint32_t from = 0;          // sender
    uint32_t localAddress = 0;  // address of the socket that received it
};
// Takes at most one datagram without waiting: Ok (length 0 when nothing was
// ready or the datagram exceeded 2048 bytes), or SocketFail.
Result PollReceive(const SocketSet& set, std::span<uint8_t> buffer, Arrival& out);

// The seam between the waiting loops and the sockets.
class UdpTransport {
public:
    virtual ~UdpTransport() = default;
    virtual Result SendToAll(uint32_t address, uint16_t port,
                             std::span<const uint8_t> datagram) = 0;
    virtual Result PollReceive(std::span<uint8_t> buffer, Arrival& out) = 0;
    // Blocks until something may be readable or timeoutMs passed.
    virtual Readiness WaitReadable(uint32_t timeoutMs) = 0;
};

class SocketSetTransport final : public UdpTransport {
public:
    explicit SocketSetTransport(const SocketSet& set) : set_(set) {}
    Result SendToAll(uint32_t address, uint16_t port, std::span<const uint8_t> datagram) override;
    Result PollReceive(std::span<uint8_t> buffer, Arrival& out) override;
    Readiness WaitReadable(uint32_t timeoutMs) override;

private:
    const SocketSet& set_;
};

using ff::Clock;
using ff::SteadyClock;

// Waits up to timing.timeoutMs (a fresh clock each call) for a datagram that
// answers command with tag; others are dropped and do not lengthen the wait.
// On Ok the reply is in buffer and every byte past what arrived is zero.
// Timeout when the time is over, SocketFail on socket failure, UserBreak when
// the process is asked to stop. Sleeps in poll() between datagrams, never spins.
Result WaitForReply(const RequestTiming& timing, UdpTransport& transport, Clock& clock,
                    uint8_t command, uint32_t tag, std::span<uint8_t> buffer, Arrival& out);
// The same, until limitMs after the clock reading startMs: for a wait that
// several calls share, such as one search round.
Result WaitForReplyWithin(uint32_t startMs, uint32_t limitMs, UdpTransport& transport, Clock& clock,
                          uint8_t command, uint32_t tag, std::span<uint8_t> buffer, Arrival& out);

}  // namespace ff::devlib
