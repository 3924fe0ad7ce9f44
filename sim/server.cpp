#include "sim/server.h"

#include <algorithm>
#include <random>

#include "platform/clock.h"
#include "platform/interfaces.h"
#include "platform/net.h"
#include "platform/poll_set.h"
#include "sim/image_check.h"

namespace ff::sim {

namespace {

constexpr size_t kMaxDatagram = 65535;
// An upload in progress counts as moving on with every this many bytes.
constexpr size_t kProgressBytes = 64 * 1024;
// A source's failed logins are forgotten after this long without another.
constexpr uint32_t kFailureMemoryMs = 10 * 60 * 1000;
constexpr size_t kMaxRememberedSources = 4096;
constexpr size_t kReceiveChunk = 64 * 1024;
constexpr size_t kDatagramsPerWake = 256;  // then give the other descriptors a turn

bool IsLoopback(uint32_t address) { return (address & 0xFF) == 127; }  // network order: first octet

bool Due(uint32_t due, uint32_t now) { return static_cast<int32_t>(now - due) >= 0; }

int RemainingMs(uint32_t due, uint32_t now) {
    return Due(due, now) ? 0 : static_cast<int>(due - now);
}

std::string Endpoint(uint32_t address, uint16_t port) {
    return net::FormatIpv4(address) + ":" + std::to_string(port);
}

}  // namespace

struct Server::Connection {
    struct Timed {
        uint32_t due;
        std::vector<uint8_t> bytes;
    };
    net::Socket fd;
    uint64_t id = 0;
    uint32_t address = 0;
    std::string peer;
    uint32_t lastActivityMs = 0;  // a byte received or sent
    uint32_t progressMs = 0;      // the current frame began or moved on
    size_t progressBytes = 0;     // received since progressMs
    size_t queued = 0;            // answer bytes scheduled or not yet sent
    std::unique_ptr<TcpSession> session;
    std::deque<Timed> scheduled;
    std::vector<uint8_t> out;
    size_t outOff = 0;
    bool closeAfter = false;  // close once everything scheduled has gone out
    bool dead = false;
    const char* reason = nullptr;  // why the simulator closes it
};

Server::Server(Options options)
    : options_(std::move(options)),
      udp_(MakeIdentities(options_.identities), options_.udpFaults, options_.ports,
           options_.listEntries) {
    state_ = MakeModuleState(options_, udp_.Modules().front());
    udp_.SetFsSummary(state_.fs);
}

Server::~Server() = default;

bool Server::Open(std::string& error) {
    const uint32_t bind = options_.bindAddress;
    const bool wildcard = bind == net::kAnyAddress;
    const bool takeBroadcasts = !wildcard && !options_.noBroadcast && !IsLoopback(bind);

    unicast_ =
        net::OpenUdp(bind, options_.udpPort, net::Broadcast::On,
                     takeBroadcasts ? net::PortSharing::Shared : net::PortSharing::Exclusive);
    if (!unicast_.valid()) {
        error = "cannot open UDP " + Endpoint(bind, options_.udpPort) + ": " + net::LastErrorText();
        return false;
    }
    udpPort_ = net::LocalPort(unicast_.get());
    if (wildcard) net::EnablePacketInfo(unicast_.get());
    if (takeBroadcasts) {
        // A socket bound to a unicast address never sees broadcasts; a second
        // one on the wildcard address takes them, filtered by destination and
        // interface, and every reply leaves from the first.
        broadcast_ =
            net::OpenUdp(net::kAnyAddress, udpPort_, net::Broadcast::On, net::PortSharing::Shared);
        if (!broadcast_.valid() || !net::EnablePacketInfo(broadcast_.get())) {
            error = "cannot open UDP " + Endpoint(net::kAnyAddress, udpPort_) +
                    " for broadcasts: " + net::LastErrorText();
            return false;
        }
        for (const InterfaceAddress& a : ReadInterfaceTable()) {
            if (a.address != bind) continue;
            bindInterface_ = a.index;
            directedBroadcast_ = (a.address & a.mask) | ~a.mask;
        }
    }
    listener_ = net::Listen(bind, options_.tcpPort);
    if (!listener_.valid()) {
        error = "cannot listen on TCP " + Endpoint(bind, options_.tcpPort) + ": " +
                net::LastErrorText();
        return false;
    }
    // A host that resets its connection between poll and accept must not
    // leave the loop blocked in accept.
    net::SetNonBlocking(listener_.get(), true);
    tcpPort_ = net::LocalPort(listener_.get());
    if (!options_.logFile.empty()) {
        log_ = files::AppendFile::Open(options_.logFile);
        if (!log_.ok()) {
            error = "cannot open log file " + options_.logFile + ": " + net::LastErrorText();
            return false;
        }
        logBytes_ = log_.Size().value_or(0);
    }
    state_.describe = log_.ok();
    if (!HoldImageFile(error) || !OpenHttp(error)) return false;
    PublishImage();
    startMs_ = TickMs();
    return true;
}

bool Server::HoldImageFile(std::string& error) {
    if (options_.imageFile.empty()) return true;
    files::InputFile in = files::InputFile::Open(options_.imageFile);
    if (!in.ok()) {
        error = "cannot open --image " + options_.imageFile + ": " + net::LastErrorText();
        return false;
    }
    std::vector<uint8_t> image;
    // Read no further than an upload may go: the name could be a device.
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
        const ptrdiff_t got = in.Read(chunk);
        if (got < 0) {
            error = "cannot read --image " + options_.imageFile + ": " + net::LastErrorText();
            return false;
        }
        if (got == 0 || image.size() > options_.maxUpload) break;
        image.insert(image.end(), chunk.begin(), chunk.begin() + got);
    }
    ImageCheck check;
    if (image.size() > options_.maxUpload)
        check.reason = "larger than --max-upload";
    else
        check = CheckWebImage(image);
    if (check.status != kStatusAccepted) {
        error =
            "--image " + options_.imageFile + " is not an image a module accepts: " + check.reason;
        return false;
    }
    state_.fs.imageLength = uint32_t(image.size());
    state_.fs.entryCount = uint32_t(check.files.size());
    state_.fs.buildTime = check.buildTime;
    state_.fs.tableChecksum = check.tableSum;
    state_.fs.dataChecksum = check.dataSum;
    state_.image = std::move(image);
    ++state_.imageVersion;
    udp_.SetFsSummary(state_.fs);
    return true;
}

void Server::PublishImage() {
    if (!http_ || state_.imageVersion == publishedImage_) return;
    publishedImage_ = state_.imageVersion;
    http_->Publish(std::make_shared<const ImageSite>(state_.image));
}

bool Server::OpenHttp(std::string& error) {
    if (!options_.http) return true;
    // The pages are on by default where they can be; a build without them
    // says so only to someone who asked for a port.
    if (!HttpServer::Available() && !options_.httpPortGiven) return true;
    auto http = std::make_unique<HttpServer>();
    std::string why;
    if (!http->Open(options_.bindAddress, options_.httpPort, why)) {
        if (options_.httpPortGiven) {
            error = why;
            return false;
        }
        // The pages are an extra: the module itself still runs, as a second
        // simulator on the same address does.
        httpWarning_ = why + "; web pages not served (choose a port with --http)";
        return true;
    }
    http_ = std::move(http);
    return true;
}

std::string Server::ListeningLine() const {
    return "listening udp=" + Endpoint(options_.bindAddress, udpPort_) +
           " tcp=" + Endpoint(options_.bindAddress, tcpPort_) +
           " modules=" + std::to_string(udp_.Modules().size()) +
           (http_ ? " http=" + Endpoint(options_.bindAddress, http_->Port()) : "");
}

void Server::Log(const std::string& line) {
    if (!log_.ok() || logFull_) return;
    std::string text = line + '\n';
    if (!options_.logTag.empty() && text.front() == '{')
        text.insert(1, "\"sim\":\"" + options_.logTag + "\",");
    if (logBytes_ + text.size() > options_.limits.logMax) {
        // One note, then silence: a flood must not fill the disk.
        logFull_ = true;
        JsonLine note;
        note.Str("event", "log-full").Num("ms", ElapsedMs(startMs_, TickMs()));
        note.Num("maxBytes", int64_t(options_.limits.logMax));
        note.Str("note", "log size limit reached; nothing more is logged");
        text = note.Text() + '\n';
    }
    // Written at once, unbuffered: tests read the log while the simulator runs.
    if (log_.Write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}))
        logBytes_ += text.size();
}

bool Server::AcceptsBroadcast(uint32_t destination, int interfaceIndex) const {
    const bool broadcast = destination == net::kBroadcastAddress ||
                           (directedBroadcast_ != 0 && destination == directedBroadcast_);
    return broadcast && (bindInterface_ == 0 || interfaceIndex == bindInterface_);
}

void Server::SendDatagram(uint32_t to, uint16_t port, uint32_t source,
                          const std::vector<uint8_t>& bytes) {
    if (source == 0)
        net::SendTo(unicast_.get(), to, port, bytes);
    else
        net::SendToFrom(unicast_.get(), to, port, source, bytes);
}

void Server::ReadUdp(net::SocketHandle fd, bool broadcastSocket) {
    std::vector<uint8_t> buffer(kMaxDatagram);
    for (size_t n = 0; n < kDatagramsPerWake; ++n) {
        net::Datagram d;
        const auto status = net::ReceiveFrom(fd, buffer, kMaxDatagram, d);
        if (status == net::RecvStatus::Empty || status == net::RecvStatus::Failed) return;
        if (status == net::RecvStatus::TooLarge) continue;
        if (broadcastSocket && !AcceptsBroadcast(d.localAddress, d.interfaceIndex)) continue;
        const auto datagram = std::span<const uint8_t>(buffer).first(d.length);
        UdpAnswer answer = udp_.Answer(datagram);

        JsonLine line(log_.ok() && !logFull_);
        line.Str("event", "udp").Num("ms", ElapsedMs(startMs_, TickMs()));
        line.Str("from", Endpoint(d.from, d.fromPort));
        line.Str("to", net::FormatIpv4(broadcastSocket || d.localAddress ? d.localAddress
                                                                         : options_.bindAddress));
        line.Bool("broadcast", broadcastSocket);
        DescribeDatagram(datagram, line);
        line.Num("module", answer.target).Num("replies", int64_t(answer.replies.size()));
        if (answer.held) line.Num("held", int64_t(answer.held));
        if (answer.dropped) line.Num("dropped", int64_t(answer.dropped));
        if (answer.listedSilent) line.Num("listedSilent", int64_t(answer.listedSilent));
        if (!answer.ignored.empty()) line.Str("ignored", answer.ignored);
        Log(line.Text());

        // On the wildcard address, answer a datagram from the address it was
        // sent to; a broadcast is answered from whatever the route gives.
        const bool unicastToUs = options_.bindAddress == net::kAnyAddress && !broadcastSocket &&
                                 d.localAddress != net::kBroadcastAddress;
        const uint32_t source = unicastToUs ? d.localAddress : 0;
        const uint32_t now = TickMs();
        for (UdpReply& r : answer.replies) {
            if (r.delayMs == 0) {
                SendDatagram(d.from, d.fromPort, source, r.bytes);
                continue;
            }
            PendingDatagram p{now + r.delayMs, d.from, d.fromPort, source, std::move(r.bytes)};
            // Every reply has the same delay, so appending keeps the queue in due order.
            pending_.push_back(std::move(p));
        }
    }
}

void Server::AcceptConnections() {
    uint32_t peer = 0;
    net::Socket fd = net::Accept(listener_.get(), &peer);
    if (!fd.valid()) return;
    JsonLine line;
    const uint64_t id = nextConnectionId_++;
    line.Str("event", "connect").Num("ms", ElapsedMs(startMs_, TickMs())).Num("conn", int64_t(id));
    line.Str("from", net::FormatIpv4(peer));
    const size_t fromPeer = size_t(
        std::count_if(connections_.begin(), connections_.end(),
                      [&](const std::unique_ptr<Connection>& c) { return c->address == peer; }));
    if (connections_.size() >= options_.limits.maxConnections) {
        line.Str("refused", "too many connections");
        Log(line.Text());
        return;  // fd closes here
    }
    if (fromPeer >= options_.limits.maxPerSource) {
        line.Str("refused", "too many connections from this address");
        Log(line.Text());
        return;
    }
    auto c = std::make_unique<Connection>();
    c->fd = std::move(fd);
    c->id = id;
    c->address = peer;
    c->peer = net::FormatIpv4(peer);
    c->lastActivityMs = c->progressMs = TickMs();
    auto draw = [] {
        Challenge challenge{};
        std::random_device random;
        for (auto& b : challenge) b = uint8_t(random());
        return challenge;
    };
    const Challenge challenge = draw();
    c->session = std::make_unique<TcpSession>(state_, challenge, draw);
    line.HexBytes("challenge", challenge);
    Log(line.Text());
    connections_.push_back(std::move(c));
}

void Server::ReadConnection(Connection& c) {
    // One per server: several servers of one process run on threads of their own.
    std::vector<uint8_t>& buffer = receiveBuffer_;
    if (buffer.size() != kReceiveChunk) buffer.resize(kReceiveChunk);
    // Frames held back by the output cap come first; no new bytes until they are taken.
    if (c.session->Held()) {
        Process(c, {}, TickMs());
        return;
    }
    const long n = net::Receive(c.fd.get(), buffer);
    if (n <= 0) {
        JsonLine line;
        line.Str("event", "disconnect")
            .Num("ms", ElapsedMs(startMs_, TickMs()))
            .Num("conn", int64_t(c.id));
        Log(line.Text());
        c.dead = true;
        return;
    }
    const uint32_t now = TickMs();
    const bool wasMidFrame = c.session->MidFrame();
    Process(c, std::span<const uint8_t>(buffer).first(size_t(n)), now);
    c.lastActivityMs = now;
    c.progressBytes += size_t(n);
    // A frame that completed, or an upload that moved on far enough, starts
    // the slow-sender clock again.
    if (!wasMidFrame || !c.session->MidFrame() || c.progressBytes >= kProgressBytes) {
        c.progressMs = now;
        c.progressBytes = 0;
    }
}

void Server::Process(Connection& c, std::span<const uint8_t> bytes, uint32_t now) {
    const size_t budget =
        options_.limits.maxQueuedOutput - std::min(c.queued, options_.limits.maxQueuedOutput);
    TcpOutput out = c.session->Feed(bytes, budget);
    for (JsonLine& line : out.log) {
        line.Num("ms", ElapsedMs(startMs_, now)).Num("conn", int64_t(c.id));
        Log(line.Text());
    }
    if (out.loginFailed && !out.chunks.empty())
        out.chunks.front().delayMs += LoginDelay(c.address, now);
    else if (c.session->LoggedIn())
        loginFailures_.erase(c.address);
    Schedule(c, out, now);
    udp_.SetFsSummary(state_.fs);
    PublishImage();
}

void Server::Schedule(Connection& c, TcpOutput& out, uint32_t now) {
    uint32_t base = c.scheduled.empty() ? now : c.scheduled.back().due;
    for (TcpChunk& chunk : out.chunks) {
        base += chunk.delayMs;
        c.queued += chunk.bytes.size();
        c.scheduled.push_back({base, std::move(chunk.bytes)});
    }
    if (out.close) c.closeAfter = true;
}

uint32_t Server::LoginDelay(uint32_t source, uint32_t now) {
    if (loginFailures_.size() >= kMaxRememberedSources) {
        std::erase_if(loginFailures_, [&](const auto& entry) {
            return ElapsedMs(entry.second.lastMs, now) >= kFailureMemoryMs;
        });
        if (loginFailures_.size() >= kMaxRememberedSources) loginFailures_.clear();
    }
    Failures& f = loginFailures_[source];
    if (f.count > 0 && ElapsedMs(f.lastMs, now) >= kFailureMemoryMs) f.count = 0;
    f.lastMs = now;
    ++f.count;
    // A single typo costs nothing; a run of guesses from one address slows
    // down that address only, as its answers wait in its own queue.
    const ServerLimits& l = options_.limits;
    if (f.count < 2 || l.loginDelayMs == 0) return 0;
    uint64_t delay = l.loginDelayMs;
    for (uint32_t i = 2; i < f.count && delay < l.loginDelayMaxMs; ++i) delay *= 2;
    return uint32_t(std::min<uint64_t>(delay, l.loginDelayMaxMs));
}

const char* Server::Expired(const Connection& c, uint32_t now, int& timeout) const {
    // Answers still owed (a delayed one) are the simulator's wait, not the peer's.
    if (!c.scheduled.empty() || c.closeAfter) return nullptr;
    const ServerLimits& l = options_.limits;
    const bool paused = c.queued >= l.maxQueuedOutput;
    // Paused, the frame stays unfinished because we stopped reading; what
    // counts then is whether the peer takes its answers.
    const bool slow = !paused && c.session->MidFrame();
    const uint32_t since = slow ? c.progressMs : c.lastActivityMs;
    const uint32_t limit = slow ? l.frameTimeoutMs : l.idleTimeoutMs;
    // Activity stamped after this round's clock reading counts as no time.
    const uint32_t elapsed = Due(since, now) ? ElapsedMs(since, now) : 0;
    if (elapsed >= limit) return slow ? "slow sender" : "idle";
    const int left = int(limit - elapsed);
    timeout = timeout < 0 ? left : std::min(timeout, left);
    return nullptr;
}

bool Server::Paused(const Connection& c) const {
    return c.queued >= options_.limits.maxQueuedOutput;
}

void Server::FlushConnection(Connection& c) {
    while (c.outOff < c.out.size()) {
        const long n = net::SendSome(c.fd.get(), std::span<const uint8_t>(c.out).subspan(c.outOff));
        if (n < 0) {
            c.dead = true;
            return;
        }
        if (n == 0) return;
        c.outOff += size_t(n);
        c.queued -= size_t(n);
        c.lastActivityMs = TickMs();
    }
    c.out.clear();
    c.outOff = 0;
}

int Server::Run(int stopFd, std::string& error) {
    for (;;) {
        const uint32_t now = TickMs();
        while (!pending_.empty() && Due(pending_.front().due, now)) {
            const PendingDatagram& p = pending_.front();
            SendDatagram(p.to, p.port, p.source, p.bytes);
            pending_.pop_front();
        }
        int timeout = pending_.empty() ? -1 : RemainingMs(pending_.front().due, now);
        for (auto& c : connections_) {
            while (!c->scheduled.empty() && Due(c->scheduled.front().due, now)) {
                auto& bytes = c->scheduled.front().bytes;
                // A long answer is handed over, not copied, when nothing is waiting before it.
                if (c->out.empty() && c->outOff == 0)
                    c->out = std::move(bytes);
                else
                    c->out.insert(c->out.end(), bytes.begin(), bytes.end());
                c->scheduled.pop_front();
            }
            if (!c->out.empty()) FlushConnection(*c);
            if (!c->scheduled.empty()) {
                const int left = RemainingMs(c->scheduled.front().due, now);
                timeout = timeout < 0 ? left : std::min(timeout, left);
            }
            if (c->closeAfter && c->scheduled.empty() && c->out.empty()) c->dead = true;
            if (!c->dead) c->reason = Expired(*c, now, timeout);
            if (c->reason) c->dead = true;
        }
        std::erase_if(connections_, [&](const std::unique_ptr<Connection>& c) {
            if (c->dead) {
                JsonLine line;
                line.Str("event", "close")
                    .Num("ms", ElapsedMs(startMs_, now))
                    .Num("conn", int64_t(c->id));
                if (c->reason) line.Str("reason", c->reason);
                Log(line.Text());
            }
            return c->dead;
        });

        std::vector<net::PollEntry> entries;
        entries.push_back({stopFd, true});
        entries.push_back({unicast_.get(), true});
        entries.push_back({broadcast_.valid() ? broadcast_.get() : -1, broadcast_.valid()});
        entries.push_back({listener_.get(), true});
        // A peer that does not take its answers is not read from until it does.
        for (auto& c : connections_) {
            // Held frames are taken as soon as there is room, without waiting for input.
            if (c->session->Held() && !Paused(*c) && !c->closeAfter) timeout = 0;
            entries.push_back({c->fd.get(), !c->closeAfter && !Paused(*c), !c->out.empty()});
        }
        const int r = net::PollWait(entries, timeout);
        if (r < 0) {
            error = "poll failed: " + net::LastErrorText();
            return 1;
        }
        if (entries[0].readable) return 0;
        if (entries[1].readable) ReadUdp(unicast_.get(), false);
        if (entries[2].readable) ReadUdp(broadcast_.get(), true);
        if (entries[3].readable) AcceptConnections();
        // Connections accepted just now are not in this poll round.
        for (size_t i = 4; i < entries.size(); ++i) {
            Connection& c = *connections_[i - 4];
            if (c.session->Held() && !Paused(c) && !c.closeAfter)
                ReadConnection(c);
            else if (entries[i].readable || (entries[i].failed && !c.closeAfter && !Paused(c)))
                ReadConnection(c);
            else if (entries[i].failed)
                c.dead = true;
            if (entries[i].writable && !c.dead) FlushConnection(c);
        }
    }
}

}  // namespace ff::sim
