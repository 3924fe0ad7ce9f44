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
};

struct TcpFaults {
    TcpFaultMode mode = TcpFaultMode::None;
    uint8_t status = 1;
    // Codes the fault touches: TCP codes 0..255, extended codes as 32-bit
    // values (0x80010001). Empty: every frame.
    std::vector<uint32_t> codes;

    bool AppliesTo(uint32_t code) const;
};

inline constexpr uint64_t kDefaultMaxUpload = 64ull << 20;

struct Options {
    bool help = false;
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
    uint64_t maxUpload = kDefaultMaxUpload;
    std::string logFile;
};

struct ParseResult {
    std::optional<Options> options;
    std::string error;  // set when options is empty
};

ParseResult ParseOptions(const std::vector<std::string>& args);
std::string HelpText();

}  // namespace ff::sim
