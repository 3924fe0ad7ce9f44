/*
 * SocketStream waits on a socket the caller owns and turns each platform wait result into a
 * Readiness. SocketConnection opens its own non-blocking TCP socket for one connect attempt. The
 * calls go Begin, then WaitDone and Succeeded when the attempt is in progress, then Take.
 */
#include "devlib/stream_transport.h"

#include <algorithm>

#include "platform/net.h"
#include "platform/stop_signal.h"

namespace ff::devlib {

namespace {

// Clamps so that a large uint32 timeout cannot turn negative when cast to int.
int PollLimit(uint32_t ms) { return int(std::min<uint32_t>(ms, INT32_MAX)); }

// Codes 1, 0 and 2 are Ready, TimeOver and Stopped; any other value is Failed.
Readiness FromWritable(int w) {
    switch (w) {
        case 1:
            return Readiness::Ready;
        case 0:
            return Readiness::TimeOver;
        case 2:
            return Readiness::Stopped;
        default:
            return Readiness::Failed;
    }
}

}  // namespace

long SocketStream::SendSome(std::span<const uint8_t> bytes) { return net::SendNow(fd_, bytes); }

Readiness SocketStream::WaitWritable(uint32_t timeoutMs) {
    return FromWritable(net::WaitWritable(fd_, PollLimit(timeoutMs), StopDescriptor()));
}

Readiness SocketStream::WaitReadable(uint32_t timeoutMs) {
    // The stop descriptor goes first: a peer that keeps the socket readable
    // must not hide it.
    const int stop = StopDescriptor();
    const int both[] = {stop, fd_};
    // When StopDescriptor is negative, only the socket is polled, so index 0 means Stopped only
    // when the stop descriptor was included.
    const std::span<const int> fds = stop >= 0 ? std::span(both) : std::span(both).last(1);
    const int w = net::WaitReadable(fds, PollLimit(timeoutMs));
    if (w == -2) return Readiness::Failed;
    if (w < 0) return Readiness::TimeOver;
    return stop >= 0 && w == 0 ? Readiness::Stopped : Readiness::Ready;
}

long SocketStream::Receive(std::span<uint8_t> buffer) { return net::Receive(fd_, buffer); }

Connection::Start SocketConnection::Begin(uint32_t address, uint16_t port) {
    fd_ = net::OpenTcp();
    if (!fd_.valid() || !net::SetNonBlocking(fd_.get(), true)) return Start::Failed;
    switch (net::StartConnect(fd_.get(), address, port)) {
        case net::ConnectStart::Connected:
            return Start::Connected;
        case net::ConnectStart::InProgress:
            return Start::InProgress;
        case net::ConnectStart::Failed:
            break;
    }
    return Start::Failed;
}

Readiness SocketConnection::WaitDone(uint32_t timeoutMs) {
    return FromWritable(net::WaitWritable(fd_.get(), PollLimit(timeoutMs), StopDescriptor()));
}

bool SocketConnection::Succeeded() { return net::ConnectSucceeded(fd_.get()); }

net::Socket SocketConnection::Take() {
    // On failure to switch back to blocking mode, an empty socket is returned and fd_ keeps the
    // socket.
    if (!fd_.valid() || !net::SetNonBlocking(fd_.get(), false)) return {};
    return std::move(fd_);
}

}  // namespace ff::devlib
