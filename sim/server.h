#pragma once
// The simulator's one-thread loop: a poll over the UDP sockets, the TCP
// listener, the connections and the stop signal. All protocol decisions are
// made by UdpPeer and TcpSession; this file only moves bytes and time.
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "platform/socket.h"
#include "sim/http_server.h"
#include "sim/module_state.h"
#include "sim/options.h"
#include "sim/tcp_session.h"
#include "sim/udp_peer.h"

namespace ff::sim {

class Server {
public:
    explicit Server(Options options);
    ~Server();

    // Opens the sockets and the log; false with a message on failure.
    bool Open(std::string& error);
    // "listening udp=ADDR:PORT tcp=ADDR:PORT modules=N", then " http=ADDR:PORT"
    // when the pages are served.
    std::string ListeningLine() const;
    // Why the pages are not served on the default port; empty otherwise.
    const std::string& HttpWarning() const { return httpWarning_; }
    // Serves until stopFd becomes readable. 0 on a clean stop, 1 on failure.
    int Run(int stopFd, std::string& error);

private:
    struct Connection;
    struct PendingDatagram {
        uint32_t due;
        uint32_t to;
        uint16_t port;
        uint32_t source;  // 0: the socket's own address
        std::vector<uint8_t> bytes;
    };

    void ReadUdp(net::SocketHandle fd, bool broadcastSocket);
    void SendDatagram(uint32_t to, uint16_t port, uint32_t source,
                      const std::vector<uint8_t>& bytes);
    void AcceptConnections();
    void ReadConnection(Connection& c);
    void FlushConnection(Connection& c);
    bool Paused(const Connection& c) const;
    void Process(Connection& c, std::span<const uint8_t> bytes, uint32_t now);
    void Schedule(Connection& c, TcpOutput& out, uint32_t now);
    // Why the connection must go now ("idle", "slow sender"), or nullptr;
    // otherwise lowers `timeout` to when it would have to.
    const char* Expired(const Connection& c, uint32_t now, int& timeout) const;
    uint32_t LoginDelay(uint32_t source, uint32_t now);
    void Log(const std::string& line);
    bool AcceptsBroadcast(uint32_t destination, int interfaceIndex) const;
    bool OpenHttp(std::string& error);
    bool HoldImageFile(std::string& error);
    void PublishImage();

    Options options_;
    ModuleState state_;
    UdpPeer udp_;
    net::Socket unicast_;    // bound to the serving address; every reply leaves from it
    net::Socket broadcast_;  // bound to the wildcard address, takes broadcasts only
    net::Socket listener_;
    uint16_t udpPort_ = 0;
    uint16_t tcpPort_ = 0;
    int bindInterface_ = 0;
    uint32_t directedBroadcast_ = 0;
    std::deque<PendingDatagram> pending_;  // kept in due order
    std::vector<std::unique_ptr<Connection>> connections_;
    uint64_t nextConnectionId_ = 1;
    struct Failures {
        uint32_t count = 0;
        uint32_t lastMs = 0;
    };
    std::unordered_map<uint32_t, Failures> loginFailures_;  // by source address
    files::AppendFile log_;
    uint64_t logBytes_ = 0;
    bool logFull_ = false;
    uint32_t startMs_ = 0;
    std::unique_ptr<HttpServer> http_;  // last: stops before what it reads goes away
    uint64_t publishedImage_ = 0;       // imageVersion the pages show
    std::string httpWarning_;
    std::vector<uint8_t> receiveBuffer_;
};

}  // namespace ff::sim
