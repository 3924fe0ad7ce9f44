#pragma once
// The seam between the TCP session's waiting loops and its socket: a stream
// to send on and wait and receive from, and a connection that is being made.
// The loops run on these and on a Clock, so a test can drive them with fakes.
#include <cstdint>
#include <span>

#include "devlib/result.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace ff::devlib {

class StreamTransport {
public:
    virtual ~StreamTransport() = default;
    // One send without blocking: the count the peer's side took (0 when it
    // has no room now), negative when the peer is gone.
    virtual long SendSome(std::span<const uint8_t> bytes) = 0;
    // Blocks until a send may take bytes, or timeoutMs passed.
    virtual Readiness WaitWritable(uint32_t timeoutMs) = 0;
    // Blocks until bytes (or the end of the stream) may be read, or timeoutMs passed.
    virtual Readiness WaitReadable(uint32_t timeoutMs) = 0;
    // One receive of at most buffer.size() bytes: the count taken, 0 when the
    // peer closed, negative on failure.
    virtual long Receive(std::span<uint8_t> buffer) = 0;
    // The clock the waits above run on.
    virtual Clock& clock() = 0;
};

// The stream of a connected socket the caller keeps open. Its waits also end
// (Stopped) when the process is asked to stop.
class SocketStream final : public StreamTransport {
public:
    explicit SocketStream(net::SocketHandle fd) : fd_(fd) {}
    long SendSome(std::span<const uint8_t> bytes) override;
    Readiness WaitWritable(uint32_t timeoutMs) override;
    Readiness WaitReadable(uint32_t timeoutMs) override;
    long Receive(std::span<uint8_t> buffer) override;
    Clock& clock() override { return SteadyClock(); }

private:
    net::SocketHandle fd_;
};

// One connection attempt.
class Connection {
public:
    enum class Start { Connected, InProgress, Failed };
    virtual ~Connection() = default;
    virtual Start Begin(uint32_t address, uint16_t port) = 0;
    // After Begin said InProgress: waits up to timeoutMs for the attempt to end.
    virtual Readiness WaitDone(uint32_t timeoutMs) = 0;
    // After WaitDone said Ready: whether the attempt succeeded.
    virtual bool Succeeded() = 0;
};

// A TCP connection attempt of a new non-blocking socket; Take() hands the
// socket over in blocking mode once connected.
class SocketConnection final : public Connection {
public:
    Start Begin(uint32_t address, uint16_t port) override;
    Readiness WaitDone(uint32_t timeoutMs) override;
    bool Succeeded() override;
    net::Socket Take();

private:
    net::Socket fd_;
};

}  // namespace ff::devlib
