/*
 * Keeps a set of UDP broadcast sockets and runs the wait for a module's reply. A set binds either
 * one socket on the any-address or one per local address, up to kMaxSocketSet, and a datagram is
 * sent from each socket. PollReceive takes at most one datagram, without blocking, from the first
 * ready socket. WaitForReplyWithin alternates between polling and blocking on readiness: it drops
 * datagrams that are not the reply to the command and tag, and stops at the time limit or on the
 * stop descriptor. SocketSetTransport routes the UdpTransport interface to these functions.
 */
#include "devlib/udp_transport.h"

#include <algorithm>
#include <array>

#include "devlib/local_addresses.h"
#include "devlib/udp_wire.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/stop_signal.h"

namespace ff::devlib {

// Any earlier sockets are closed first. The result is SocketFail only when no address could be
// bound at all.
Result OpenSocketSetOn(SocketSet& set, std::span<const uint32_t> localAddresses) {
    CloseSocketSet(set);
    for (uint32_t address : localAddresses) {
        if (set.sockets.size() == kMaxSocketSet) break;
        net::Socket fd = net::OpenUdp(address, 0, net::Broadcast::On);
        if (!fd.valid()) continue;  // an address that cannot be bound is left out
        set.sockets.push_back(UdpSocket{std::move(fd), address});
    }
    return set.sockets.empty() ? Result::SocketFail : Result::Ok;
}

Result OpenSocketSet(SocketSet& set, Binding binding) {
    std::vector<uint32_t> addresses;
    if (binding == Binding::Single) {
        addresses.push_back(net::kAnyAddress);
    } else {
        for (int i = 0; i < LocalAddressCount(); ++i) addresses.push_back(LocalAddressAt(i));
    }
    // With no local addresses the set is also emptied, so a failed open never leaves old sockets
    // behind.
    if (addresses.empty()) {
        CloseSocketSet(set);
        return Result::SocketFail;
    }
    return OpenSocketSetOn(set, addresses);
}

void CloseSocketSet(SocketSet& set) { set.sockets.clear(); }

Result SendToAll(const SocketSet& set, uint32_t address, uint16_t port,
                 std::span<const uint8_t> datagram) {
    // The result is Ok as soon as at least one socket sent the datagram.
    bool sent = false;
    for (const auto& s : set.sockets)
        if (net::SendTo(s.fd.get(), address, port, datagram)) sent = true;
    return sent ? Result::Ok : Result::SocketFail;
}

namespace {

// The set's descriptors in set order, for one readiness check over all of them.
struct Descriptors {
    explicit Descriptors(const SocketSet& set)
        : count(std::min(set.sockets.size(), kMaxSocketSet)) {
        for (size_t i = 0; i < count; ++i) fds[i] = set.sockets[i].fd.get();
    }
    std::span<const net::SocketHandle> span() const { return std::span(fds).first(count); }
    std::array<net::SocketHandle, kMaxSocketSet> fds{};
    size_t count;
};

}  // namespace

Result PollReceive(const SocketSet& set, std::span<uint8_t> buffer, Arrival& out) {
    out = Arrival{};
    // A zero timeout makes this a poll. The value -2 is a failure, any other negative value means
    // nothing is ready, and a non-negative value is the index of the ready socket.
    const int ready = net::WaitReadable(Descriptors(set).span(), 0);
    if (ready == -2) return Result::SocketFail;
    if (ready < 0) return Result::Ok;
    const UdpSocket& s = set.sockets[size_t(ready)];
    net::Datagram d;
    switch (net::ReceiveFrom(s.fd.get(), buffer, wire::kMaxDatagram, d)) {
        case net::RecvStatus::Ok:
            out.length = d.length;
            out.from = d.from;
            out.localAddress = s.localAddress;
            return Result::Ok;
        // A datagram that is empty or too large is dropped and reported as Ok with length 0, so
        // the caller treats it as nothing received.
        case net::RecvStatus::Empty:
        case net::RecvStatus::TooLarge:
            return Result::Ok;
        case net::RecvStatus::Failed:
            break;
    }
    return Result::SocketFail;
}

Result SocketSetTransport::SendToAll(uint32_t address, uint16_t port,
                                     std::span<const uint8_t> datagram) {
    return devlib::SendToAll(set_, address, port, datagram);
}

Result SocketSetTransport::PollReceive(std::span<uint8_t> buffer, Arrival& out) {
    return devlib::PollReceive(set_, buffer, out);
}

Readiness SocketSetTransport::WaitReadable(uint32_t timeoutMs) {
    // Clamped so that a large unsigned timeout cannot turn negative as an int.
    const int limit = int(std::min<uint32_t>(timeoutMs, 0x7FFFFFFF));
    // The stop descriptor goes first, so that a flood of datagrams cannot hide it.
    const int stop = StopDescriptor();
    std::array<int, kMaxSocketSet + 1> fds{};
    const Descriptors sockets(set_);
    size_t count = 0;
    if (stop >= 0) fds[count++] = stop;
    for (net::SocketHandle fd : sockets.span()) fds[count++] = fd;
    const int r = net::WaitReadable(std::span(fds).first(count), limit);
    if (r == -2) return Readiness::Failed;
    if (r < 0) return Readiness::TimeOver;
    // Index 0 is the stop descriptor only when one exists; otherwise every index is a socket.
    return stop >= 0 && r == 0 ? Readiness::Stopped : Readiness::Ready;
}

Result WaitForReplyWithin(uint32_t startMs, uint32_t limitMs, UdpTransport& transport, Clock& clock,
                          uint8_t command, uint32_t tag, std::span<uint8_t> buffer, Arrival& out) {
    for (;;) {
        Arrival a;
        if (transport.PollReceive(buffer, a) != Result::Ok) return Result::SocketFail;
        if (a.length > 0 && wire::IsReplyTo(buffer.first(a.length), command, tag)) {
            // A shorter reply must not show bytes of a datagram dropped earlier.
            std::fill(buffer.begin() + ptrdiff_t(a.length), buffer.end(), uint8_t{0});
            out = a;
            return Result::Ok;
        }
        // Unsigned subtraction keeps the elapsed time right even if the millisecond counter wraps
        // between start and now.
        const uint32_t spent = clock.NowMs() - startMs;
        if (spent > limitMs) return Result::Timeout;
        // Also after a dropped datagram: the next one may already wait and
        // the wait returns at once, but a stop must be seen under a flood too.
        switch (transport.WaitReadable(limitMs - spent + 1)) {
            case Readiness::Failed:
                return Result::SocketFail;
            case Readiness::Stopped:
                return Result::UserBreak;
            case Readiness::Ready:
            case Readiness::TimeOver:
                break;
        }
    }
}

Result WaitForReply(const RequestTiming& timing, UdpTransport& transport, Clock& clock,
                    uint8_t command, uint32_t tag, std::span<uint8_t> buffer, Arrival& out) {
    // A zero or negative timeout gives a limit of 0: one poll and a 1 ms wait, then Timeout once
    // the clock has moved.
    const uint32_t limit = timing.timeoutMs > 0 ? uint32_t(timing.timeoutMs) : 0;
    return WaitForReplyWithin(clock.NowMs(), limit, transport, clock, command, tag, buffer, out);
}

}  // namespace ff::devlib
