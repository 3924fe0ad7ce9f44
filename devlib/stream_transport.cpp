#include "devlib/stream_transport.h"

#include <algorithm>

#include "platform/net.h"

namespace ff::devlib {

namespace {

int PollLimit(uint32_t ms) { return int(std::min<uint32_t>(ms, INT32_MAX)); }

}  // namespace

bool SocketStream::Send(std::span<const uint8_t> bytes, uint32_t stallMs) {
    return net::SendAll(fd_, bytes, PollLimit(stallMs));
}

Readiness SocketStream::WaitReadable(uint32_t timeoutMs) {
    const int fds[] = {fd_};
    const int w = net::WaitReadable(fds, PollLimit(timeoutMs));
    if (w == -2) return Readiness::Failed;
    return w < 0 ? Readiness::TimeOver : Readiness::Ready;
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
    const int w = net::WaitWritable(fd_.get(), PollLimit(timeoutMs));
    if (w < 0) return Readiness::Failed;
    return w > 0 ? Readiness::Ready : Readiness::TimeOver;
}

bool SocketConnection::Succeeded() { return net::ConnectSucceeded(fd_.get()); }

UniqueFd SocketConnection::Take() {
    if (!fd_.valid() || !net::SetNonBlocking(fd_.get(), false)) return {};
    return std::move(fd_);
}

}  // namespace ff::devlib
