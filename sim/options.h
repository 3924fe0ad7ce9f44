#pragma once
// Command line of tavorsim. Parsing is pure: arguments in, options or a
// message out; main() prints and exits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/identity.h"
#include "sim/udp_peer.h"

namespace ff::sim {

enum class TcpFaultMode {
    None,
    NeverAnswer,  // take the frame, say nothing
    Close,        // close the connection instead of answering
    LateOther,    // first a stale answer to another code, then the real one
    Status,       // answer with a chosen status byte
    Cut,          // send the first half of the answer, then close the connection
};

struct TcpFaults {
    TcpFaultMode mode = TcpFaultMode::None;
    uint8_t status = 1;
    // Share of the touched frames the fault strikes, drawn with the seed of
    // --seed: a soak meets refusals and cut uploads among good answers.
    unsigned percent = 100;
    // Codes the fault touches: TCP codes 0..255, extended codes as 32-bit
    // values (0x80010001). Empty: every frame.
    std::vector<uint32_t> codes;

    bool AppliesTo(uint32_t code) const;
};

inline constexpr uint64_t kDefaultMaxUpload = 64ull << 20;
// The pages' port when none is given: above 1023, so no root is needed.
inline constexpr uint16_t kDefaultHttpPort = 8080;

// What one peer may take of a simulator that others can reach.
struct ServerLimits {
    size_t maxConnections = 64;
    size_t maxPerSource = 8;           // connections from one address
    uint32_t idleTimeoutMs = 60000;    // no byte either way, between frames
    uint32_t frameTimeoutMs = 20000;   // a frame begun must complete, or an upload move on
    size_t maxQueuedOutput = 1 << 20;  // answers not yet taken: stop reading beyond it
    uint32_t loginDelayMs = 250;       // after the second failed login from an address
    uint32_t loginDelayMaxMs = 10000;  // the delay doubles with each failure up to this
    uint64_t logMax = 64ull << 20;
};

struct Options {
    bool help = false;
    bool version = false;
    uint32_t bindAddress = 0;  // network byte order
    uint16_t udpPort = 4800;
    uint16_t tcpPort = 4900;
    bool noBroadcast = false;
    IdentityPlan identities;
    bool ipGiven = false;
    size_t ports = 4;
    size_t listEntries = 40;
    UdpFaults udpFaults;
    TcpFaults tcpFaults;
    std::string password;
    std::optional<std::string> key;
    std::string storeDir;
    uint32_t storeMs = 0;  // an accepted upload is answered this much later
    uint64_t maxUpload = kDefaultMaxUpload;
    std::string logFile;
    ServerLimits limits;
    std::string imageFile;  // held from the start, as if uploaded
    // The held image's files over HTTP. The default port is taken when it
    // is free; a port given with --http must be.
    bool http = true;
    uint16_t httpPort = kDefaultHttpPort;
    bool httpPortGiven = false;
    // Simulators at consecutive addresses from bindAddress, each a module
    // (or --modules modules) of its own.
    size_t count = 1;
    // Put into every log line, so that simulators sharing a log tell apart.
    std::string logTag;
};

struct ParseResult {
    std::optional<Options> options;
    std::string error;  // set when options is empty
};

ParseResult ParseOptions(const std::vector<std::string>& args);

inline constexpr size_t kMaxCount = 1024;
// The options of each of the `count` simulators: simulator i serves the bind
// address plus i, reports the first address plus i, has MACs following those
// of simulator i - 1, keeps its images in STORE/<its address> and serves no
// pages. With a count of 1, the options as they are.
std::vector<Options> SimulatorsOf(const Options& options);
std::string HelpText();
std::string VersionText();  // "tavorsim VERSION\n"

}  // namespace ff::sim
