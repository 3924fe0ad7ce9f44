#pragma once
// The module's end of a test connection: a socketpair or a loopback listener
// whose accepted connections are served by a function on their own threads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net.h"
#include "platform/unique_fd.h"
#include "tcp_test_util.h"

namespace tcptest {

inline std::pair<ff::net::Socket, ff::net::Socket> SocketPair() {
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
    return {ff::net::Socket(fds[0]), ff::net::Socket(fds[1])};
}

// Up to n bytes, waiting at most timeoutMs in all; fewer when the other end
// closed or the time ran out.
inline std::vector<uint8_t> ReadUpTo(int fd, size_t n, int timeoutMs) {
    std::vector<uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) break;
        uint8_t buf[4096];
        const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (got <= 0) break;
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

// One request frame: the 4-byte head and the count of bytes it announces.
inline std::vector<uint8_t> ReadFrame(int fd, int timeoutMs) {
    auto head = ReadUpTo(fd, 4, timeoutMs);
    if (head.size() < 4) return head;
    auto rest = ReadUpTo(fd, size_t(head[2] << 8 | head[3]), timeoutMs);
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
}

inline void WriteBytes(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += size_t(n);
    }
}

// True when the other end closed within timeoutMs.
inline bool SeesClose(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    uint8_t b;
    return recv(fd, &b, 1, MSG_PEEK) == 0;
}

// A listener on 127.0.0.1 with an ephemeral port. Each accepted connection is
// handed to `serve` on its own thread.
class LoopbackModule {
public:
    using Serve = std::function<void(int fd, int index)>;
    explicit LoopbackModule(Serve serve) : serve_(std::move(serve)) {
        listen_ = ff::net::Listen(ff::net::LoopbackAddress(), 0, 8);
        port_ = ff::net::LocalPort(listen_.get());
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~LoopbackModule() {
        stop_ = true;
        acceptor_.join();
        for (auto& t : workers_) t.join();
    }
    uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }
    bool stopping() const { return stop_; }

private:
    void AcceptLoop() {
        while (!stop_) {
            pollfd p{listen_.get(), POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int fd = accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int index = accepted_++;
            workers_.emplace_back([this, fd, index] {
                ff::net::Socket conn(fd);
                serve_(conn.get(), index);
            });
        }
    }

    Serve serve_;
    ff::net::Socket listen_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

// A loopback address that accepts no connection: a listener whose accept
// queue is full, so the kernel drops every further SYN and a connect stays
// pending. The listener and the queued connections live as long as this.
class SilentAddress {
public:
    SilentAddress() {
        listen_ = ff::net::Listen(ff::net::LoopbackAddress(), 0, 0);
        port_ = ff::net::LocalPort(listen_.get());
        // Fill the queue until a connect no longer completes.
        for (int i = 0; i < 16; ++i) {
            ff::net::Socket c = ff::net::OpenTcp();
            ff::net::SetNonBlocking(c.get(), true);
            ff::net::StartConnect(c.get(), ff::net::LoopbackAddress(), port_);
            const bool done = ff::net::WaitWritable(c.get(), 100) > 0;
            fillers_.push_back(std::move(c));
            if (!done) break;
        }
    }
    uint16_t port() const { return port_; }

private:
    ff::net::Socket listen_;
    uint16_t port_ = 0;
    std::vector<ff::net::Socket> fillers_;
};

inline int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

}  // namespace tcptest
